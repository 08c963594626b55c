#pragma once

// Presentation rules of the session history. Stateless; callable from any thread.

#include "Platform/UUID/UUID.h"

#include <optional>

namespace orvek {

class HistoryPresentation {
public:
    HistoryPresentation() = delete;

    // Whether the history's detail pane shows the recording in progress: only while recording or
    // busy, and then when nothing is selected or the selected session is the active one.
    [[nodiscard]] static bool showsLive(bool recording, bool busy, const std::optional<platform::UUID>& activeID,
        const std::optional<platform::UUID>& selectedID);
};

} // namespace orvek

#pragma once

// The pasteboard of a process without a display (the Electron back end started without DISPLAY):
// nothing to read and every write refused, so a copy reports its failure instead of claiming a
// clipboard nobody can paste from. A clear still raises the change count, as on every back end.
//
// Executors: any thread.

#include "Platform/Pasteboard/Pasteboard.h"

#include <atomic>

namespace orvek::platform {

class RefusingPasteboard final : public Pasteboard {
public:
    [[nodiscard]] std::int64_t changeCount() const override { return m_changeCount; }
    [[nodiscard]] std::vector<PasteboardItem> items() const override { return {}; }
    [[nodiscard]] std::optional<std::string> string() const override { return std::nullopt; }
    std::int64_t clearContents() override { return ++m_changeCount; }
    [[nodiscard]] bool setString(const std::string&) override { return false; }
    [[nodiscard]] bool writeItem(const PasteboardItem&) override { return false; }

private:
    std::atomic<std::int64_t> m_changeCount = 0;
};

} // namespace orvek::platform

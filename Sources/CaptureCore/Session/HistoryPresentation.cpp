/*
 * Settles the choice by early returns; a selection without an active session gives false, even
 * while recording.
 */
#include "CaptureCore/Session/HistoryPresentation.h"

namespace orvek {

bool HistoryPresentation::showsLive(bool recording, bool busy, const std::optional<platform::UUID>& activeID,
    const std::optional<platform::UUID>& selectedID)
{
    if (!recording && !busy)
        return false;
    if (!selectedID)
        return true;
    return activeID && *activeID == *selectedID;
}

} // namespace orvek

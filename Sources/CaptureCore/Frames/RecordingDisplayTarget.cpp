/*
 * Keeps deciding apart from writing: candidate works out a display and leaves displayID as it was,
 * and commit is what overwrites it.
 */
#include "CaptureCore/Frames/RecordingDisplayTarget.h"

namespace orvek {

std::optional<std::uint32_t> RecordingDisplayTarget::candidate(std::uint32_t eventDisplayID, Input input) const
{
    switch (input) {
    case Input::start:
    case Input::click:
        return eventDisplayID;
    case Input::move:
        return displayID;
    }
    return displayID;
}

void RecordingDisplayTarget::commit(std::uint32_t newDisplayID)
{
    displayID = newDisplayID;
}

} // namespace orvek

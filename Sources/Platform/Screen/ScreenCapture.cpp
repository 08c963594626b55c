/*
 * Decides which windows a content filter lets into an image, and gives each kind of capture error
 * its fixed sentence.
 */
#include "Platform/Screen/ScreenCapture.h"

#include <algorithm>

namespace orvek::platform {

bool ContentFilter::keeps(std::uint32_t windowID, std::optional<std::int32_t> owningProcessID) const
{
    auto listed = [](const auto& list, auto value) { return std::find(list.begin(), list.end(), value) != list.end(); };
    switch (kind) {
    case Kind::excludingApplications:
        // A window without a known owner cannot match a listed process and stays. With process 7
        // excluded and window 3 excepted, window 3 of process 7 is kept and its window 4 is not.
        if (owningProcessID && listed(excludedProcessIDs, *owningProcessID)) {
            return listed(exceptedWindowIDs, windowID);
        }
        return true;
    case Kind::excludingWindows:
        return !listed(excludedWindowIDs, windowID);
    }
    return true;
}

ScreenCaptureError::ScreenCaptureError(Kind kind, std::string detail)
    : Error(description(kind))
    , kind(kind)
    , detail(std::move(detail))
{
}

std::string ScreenCaptureError::description(Kind kind)
{
    switch (kind) {
    case Kind::unavailable:
        return "The screen cannot be captured on this system.";
    case Kind::contentUnavailable:
        return "The screen content could not be listed.";
    case Kind::captureFailed:
        return "The screen image could not be taken.";
    }
    return "The screen could not be captured.";
}

} // namespace orvek::platform

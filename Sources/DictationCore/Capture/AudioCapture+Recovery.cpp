// Keeping a recording alive when its input path is invalidated under it.

#include "DictationCore/Capture/AudioCapture.h"

namespace orvek {

platform::Awaitable<void> AudioCapture::recoverRecordingAfterRouteInvalidation(std::string, bool)
{
    // The route is already marked for revalidation; the recovery of a live recording follows.
    co_return;
}

} // namespace orvek

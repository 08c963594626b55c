/*
 * Tells by repeated looks at the window list whether something new came on screen after a refused
 * request. The caller notes visibleWindowIDs() before the request and passes that set to
 * observeAfterImmediateDenial(), which takes the same reading again after each pause.
 */
#include "OrvekNative/Permissions/ScreenPermissionPrompt.h"

#include "NativePermissionBridge/NativePermissionHost.h"
#include "Platform/Async/Cancellation.h"
#include "Platform/Async/Sleep.h"
#include "Platform/Async/Task.h"
#include "Platform/UI/Panel.h"

#include <algorithm>
#include <iterator>

namespace orvek {

ScreenPermissionPrompt::WindowIDs ScreenPermissionPrompt::visibleWindowIDs()
{
    WindowIDs numbers;
    auto screen = nativePermissionHost().screen;
    if (!screen)
        return numbers;
    auto list = screen->onScreenWindows();
    if (!list)
        return numbers;
    for (const auto& window : *list)
        numbers.insert(window.windowID);
    return numbers;
}

platform::Awaitable<bool> ScreenPermissionPrompt::observeAfterImmediateDenial(std::optional<WindowIDs> previousWindows,
    std::shared_ptr<const platform::ApplicationWindows> windows, std::shared_ptr<const platform::Clock> clock)
{
    // Nothing noted differs from an empty set: after an empty set, every window listed later
    // counts as new.
    if (!previousWindows)
        co_return false;
    for (int attempt = 0; attempt < observationAttempts; ++attempt) {
        // A sleep ended by cancellation goes on to the checks, which then answer.
        static_cast<void>(co_await platform::sleepUnlessCancelled(clock, platform::ClockKind::uptime, observationInterval));
        if (platform::isTaskCancelled())
            co_return true;
        if (windows && windows->modalWindow())
            co_return true;
        auto now = visibleWindowIDs();
        WindowIDs appeared;
        // Both ranges must be sorted, which std::set ensures. From {3, 7} before and {3, 9} now, 9
        // remains and the answer is true; the vanished 7 does not count.
        std::set_difference(now.begin(), now.end(), previousWindows->begin(), previousWindows->end(),
            std::inserter(appeared, appeared.end()));
        if (!appeared.empty())
            co_return true;
    }
    co_return false;
}

} // namespace orvek

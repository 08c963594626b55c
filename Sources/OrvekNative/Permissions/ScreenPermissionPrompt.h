#pragma once

// Whether the system's screen-recording prompt really appeared when a request was refused very
// fast (under 0.3 s): a refusal that quick may mean the prompt never showed, and the user then has
// to be sent to the settings instead.
//
// visibleWindowIDs() reads the window list of the permission bridge's screen (the windows on
// screen, desktop windows left out, this application's panels included): the numbers of its
// windows, empty when there is no list. observeAfterImmediateDenial() compares later lists with
// the one noted before the request: up to 10 looks 100 ms apart (on the clock's uptime), true as
// soon as a window appeared, the application runs a modal panel or the task was cancelled; false
// after the tenth look, and at once when nothing was noted.
//
// No state. Executors: the main loop.

#include "Platform/Async/Forward.h"
#include "Platform/Time/Clock.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>

namespace orvek {

namespace platform {
class ApplicationWindows;
}

class ScreenPermissionPrompt {
public:
    ScreenPermissionPrompt() = delete;

    using WindowIDs = std::set<std::uint32_t>;

    static constexpr int observationAttempts = 10;
    static constexpr std::chrono::milliseconds observationInterval { 100 };

    [[nodiscard]] static WindowIDs visibleWindowIDs();
    // `windows`: the application's panels, whose modal panel counts as the prompt.
    static platform::Awaitable<bool> observeAfterImmediateDenial(std::optional<WindowIDs> previousWindows,
        std::shared_ptr<const platform::ApplicationWindows> windows, std::shared_ptr<const platform::Clock> clock);
};

} // namespace orvek

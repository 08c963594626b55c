/*
 * Polls until a process is gone or the deadline passes, then opens the application; time, sleep,
 * the existence test and the opening all go through the injected functions.
 */
#include "Kestrin/RelaunchWait.h"

#include "Platform/Workspace/Workspace.h"

#include <csignal>
#include <thread>

namespace orvek {

RelaunchWait::Dependencies RelaunchWait::system()
{
    return {
        .clock = platform::SystemClock::shared(),
        .sleep = [](std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); },
        .exists = [](std::int32_t processIdentifier) { return ::kill(processIdentifier, 0) == 0; },
        .open = [](const std::filesystem::path& application) {
            return platform::sharedWorkspace()->openApplication(application);
        },
    };
}

int RelaunchWait::run(
    std::int32_t processIdentifier, const std::filesystem::path& application, const Dependencies& dependencies)
{
    using platform::ClockKind;
    const auto deadline = dependencies.clock->now(ClockKind::wall) + waitLimit;
    while (dependencies.exists(processIdentifier)) {
        if (dependencies.clock->now(ClockKind::wall) >= deadline)
            break;
        dependencies.sleep(pollInterval);
    }
    // The loop may have ended by the deadline alone, so this test decides the outcome: a process
    // that ended just after the last poll still gets its application opened.
    if (dependencies.exists(processIdentifier))
        return 1;
    return dependencies.open(application) ? 0 : 1;
}

} // namespace orvek

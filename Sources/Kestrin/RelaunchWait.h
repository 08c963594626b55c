#pragma once

// The relaunch job of Kestrin: wait until a process has ended, then open an application as a new
// instance.
//
// run(P, A): the deadline is the wall clock plus 30 s. While the existence test of P succeeds
// (kill(P, 0) for the system: the process exists, whatever its state; any failure, EPERM too,
// counts as ended) and the clock reads earlier than the deadline, sleep 0.1 s and test again; a
// process already gone is not slept for. Then P is tested once more: still there gives status 1
// and nothing is opened. Otherwise A is opened (the workspace's openApplication(): relative paths
// from the current folder, a new instance in a session of its own): status 0 when it started, 1
// when it did not. P is never given any signal but 0, and gets no validation beyond its parsing: 0
// stands for the helper's own process group, which exists for the whole wait.
//
// The clock, the sleeper, the existence test and the opener are injected, so tests run the loop
// on virtual time. Executors: the calling thread, which the real sleeper blocks.

#include "Platform/Time/Clock.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

namespace orvek {

class RelaunchWait {
public:
    RelaunchWait() = delete;

    static constexpr std::chrono::seconds waitLimit { 30 };
    static constexpr std::chrono::milliseconds pollInterval { 100 };

    struct Dependencies {
        std::shared_ptr<const platform::Clock> clock;
        std::function<void(std::chrono::nanoseconds)> sleep;
        std::function<bool(std::int32_t processIdentifier)> exists;
        // Whether the application started.
        std::function<bool(const std::filesystem::path& application)> open;
    };

    // The system's: the system clock, a blocking sleep, kill(P, 0) and the shared workspace.
    [[nodiscard]] static Dependencies system();

    // The exit status of the job.
    [[nodiscard]] static int run(
        std::int32_t processIdentifier, const std::filesystem::path& application, const Dependencies& dependencies);
};

} // namespace orvek

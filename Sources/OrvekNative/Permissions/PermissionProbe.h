#pragma once

// The permission states of the three kinds: as this process reads them (current()), and as a
// newly started process sees them (fresh()), which may differ after a grant made while the
// application runs. Also the two command-line modes built on them: the snapshot a fresh process
// prints (runAndExit()) and the verification report of this process (verifyAndExit()).
//
// This process's readings come from the permission bridge's host (NativePermissionHost.h): the
// microphone as QZMicrophoneState() words it, screen recording and accessibility as the host's
// permission store answers their preflight. Tests install a host of their own.
//
// The fresh states come from a child process, the probe: Kestrin when the owner bundle holds it,
// else the application's own executable (AppIdentity::permissionExecutable(); the microphone
// always through AppIdentity::microphonePermissionExecutable()). Contract with the child:
//   - arguments: the kind word ("microphone", "screenRecording", "accessibility", or "all" for
//     every kind); a child whose file is not named "Kestrin" gets "--permission-snapshot" first;
//   - standard input and the environment inherited, standard error on the null device;
//   - standard output: one JSON object of kind words to Booleans (true: granted); a trailing line
//     feed and keys nobody asked for are ignored;
//   - exit status 0; a child still running 2.0 s after its launch is asked to end (SIGTERM).
// The output is read only after the child ended, so a child that writes more than the pipe holds
// blocks until the watchdog ends it. A fresh state is only ever granted or denied.
//
// Failures (nothing is retried here, nothing is kept between calls):
//   - the executable cannot be started: platform::ProcessLaunchError;
//   - a status other than 0, or a child ended by the watchdog or a signal: LocalError
//     "Permission check did not finish.";
//   - more than 16384 bytes of output: LocalError "Permission helper returned invalid output.";
//   - output that is not a JSON object of Booleans (empty output included): the JSON reader's
//     platform::JsonError, unchanged;
//   - an empty object, or a requested kind missing: LocalError "Permission helper returned an
//     incomplete result.".
//
// The verification (verify()) checks, inside this process, the fresh state and the real usability
// of every kind and writes a report to a file: one JSON object, pretty-printed with sorted keys,
// with "_runtime" (the seven identity texts of AppIdentity::diagnostics()) and per kind word an
// entry of "state" (the fresh state), "usable" (ExecutorPermissionProbe with fresh, default checks
// for that state), "requiresRestart" (granted but not usable), "directState" (current()) and, for
// screen recording granted to a fresh process only, "operation" (OrvekScreenshotAPI's dictionary).
// The kinds are checked one after the other. A fresh probe that fails, or a report that cannot be
// written (its folder missing, say; the file is created or replaced, not atomically), ends with
// "Permission verification failed" and a line feed on the error output and status 1, and no
// report; otherwise the status is 0. A usability check that fails or times out is no failure.
//
// Executors: current(), parseFresh() and snapshotLine() are pure apart from the readings and run
// on any thread. verify() runs on the main loop. probe() runs the child in a detached worker task (it blocks that task's thread
// while waiting) and resumes the caller on its own executor; fresh() awaits one or two probes.

#include "CaptureCore/Permissions/PermissionKind.h"
#include "OrvekNative/Permissions/ExecutorPermissionProbe.h"
#include "Platform/Async/Forward.h"
#include "Platform/Json/Json.h"
#include "Platform/Time/Clock.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvek {

using FreshPermissionStates = std::map<PermissionKind, PermissionState>;

class PermissionProbe {
public:
    PermissionProbe() = delete;

    static constexpr std::size_t maximumOutputSize = 16384;
    static constexpr std::chrono::milliseconds watchdogLimit { 2000 };

    // One probe of `kind` (nothing: all kinds) through `executable`.
    using Probe = std::function<platform::Awaitable<FreshPermissionStates>(
        std::filesystem::path executable, std::optional<PermissionKind> kind)>;

    // The kind's state read in this process: the microphone from the bridge's word
    // ("not-determined" is unknown, any word that is no state is unknown), screen recording and
    // accessibility granted or denied from their preflight.
    [[nodiscard]] static PermissionState current(PermissionKind kind);

    // The states a fresh process sees, of one kind or (nothing) of every kind, through the probe
    // executables of the main bundle's identity.
    static platform::Awaitable<FreshPermissionStates> fresh(std::optional<PermissionKind> kind);
    // The same with the executables and the probe given. For every kind with two different
    // executables, the two probes run at the same time: all kinds through `permissionExecutable`,
    // the microphone through `microphoneExecutable`, whose microphone entry replaces the first's.
    // The first probe is awaited first: its error wins, thrown once the second has ended too.
    static platform::Awaitable<FreshPermissionStates> fresh(std::optional<PermissionKind> kind,
        std::filesystem::path permissionExecutable, std::filesystem::path microphoneExecutable, Probe probe);

    // One child process (see the header comment) in a detached worker task.
    static platform::Awaitable<FreshPermissionStates> probe(
        std::filesystem::path executable, std::optional<PermissionKind> kind);
    // The same, blocking the calling thread. `watchdog`: the child's time before it is asked to
    // end (tests of slow children give more).
    [[nodiscard]] static FreshPermissionStates runProbe(const std::filesystem::path& executable,
        std::optional<PermissionKind> kind, std::chrono::nanoseconds watchdog = watchdogLimit);
    // The arguments a probe child gets.
    [[nodiscard]] static std::vector<std::string> probeArguments(
        const std::filesystem::path& executable, std::optional<PermissionKind> kind);

    // The child's output turned into states of the requested kinds (see Failures above).
    [[nodiscard]] static FreshPermissionStates parseFresh(
        std::span<const std::uint8_t> bytes, std::optional<PermissionKind> kind);

    // The snapshot for the word that followed "--permission-snapshot": one compact JSON object of
    // the requested kind words ("all": the three, otherwise the kind whose word equals it exactly,
    // or none) to whether this process reads them as granted, and a line feed.
    [[nodiscard]] static std::string snapshotLine(const std::string& word);
    // Prints snapshotLine(word) to standard output, flushes it and ends the process with status 0.
    [[noreturn]] static void runAndExit(const std::string& word);

    // What a verification works with; standard() is the process's own.
    class Verification {
    public:
        Verification() = default;

        // The fresh states of every kind.
        std::function<platform::Awaitable<FreshPermissionStates>()> fresh;
        // The checks of the verification's own ExecutorPermissionProbe.
        ExecutorPermissionProbe::Checks checks;
        // The screen-capture check's dictionary.
        std::function<platform::Awaitable<platform::Json>()> screenOperation;
        // The "_runtime" entry.
        std::function<platform::Json()> runtime;
        // Where the failure text goes.
        std::function<void(const std::string& text)> writeError;
        std::shared_ptr<const platform::Clock> clock = platform::SystemClock::shared();

        [[nodiscard]] static Verification standard();
    };

    // Writes the report to `path` (absolute, or relative to the current folder); the exit status.
    static platform::Awaitable<int> verify(std::filesystem::path path, Verification verification);
    // verify() on the main loop, with the standard verification, then the end of the process with
    // its status (1 should the main loop ever return without it).
    [[noreturn]] static void verifyAndExit(const std::string& path);
};

} // namespace orvek

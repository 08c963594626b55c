#pragma once

// Whether this process can really use a permission now, which after a grant made while the
// application runs it may not yet be able to: the `usable` of PermissionDetail.
//
// usability(kind, appState), with appState the kind's state as the caller knows it:
//   - not granted: false; the kind's cached answer is dropped and no check runs;
//   - screen recording: the preflight, read anew on every call, never cached, no time limit;
//   - microphone: false (cached answer dropped) unless the microphone is authorised; then a cached
//     true, else the check: authorised and the default input opens and closes again;
//   - accessibility: a cached true, else the check: the "usable" of the accessibility query.
// The microphone and accessibility checks race a limit of 15 s (PermissionDeadline). Only a true
// answer is cached; false, or no answer by the limit, caches nothing, so the next call checks
// again. A check that outlives the limit runs to its end; its late result is dropped.
// invalidate() forgets the cached answers of the given kinds.
//
// The checks are given at construction (Checks::standard() by default: the permission bridge's
// readings, MicrophoneOpenCheck::processDefaultInputOpens() on a worker thread, and
// DictationAPI::probeAccessibilityUsability()). The microphone is opened on a worker, never on
// the main loop, so an open that hangs cannot stop the loop, and the limit still answers; the
// accessibility query is quick and runs on the main loop.
//
// Executors: the main loop only; the cache needs no lock. The object must outlive a usability()
// it awaits; the checks it started may outlive it.

#include "CaptureCore/Permissions/PermissionKind.h"
#include "Platform/Async/Forward.h"
#include "Platform/Json/Json.h"
#include "Platform/Time/Clock.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>

namespace orvek {

class ExecutorPermissionProbe {
public:
    static constexpr std::chrono::seconds checkLimit { 15 };

    struct Checks {
        // The screen-capture preflight (never prompts).
        std::function<bool()> screenAuthorized;
        // Whether the bridge's microphone word is "granted".
        std::function<bool()> microphoneAuthorized;
        // Opens and closes the default input; true when it opened. Awaited on the main loop.
        std::function<platform::Awaitable<bool>()> probeMicrophone;
        // The accessibility check's dictionary ({"usable", "axError", ...}).
        std::function<platform::Json()> probeAccessibility;

        [[nodiscard]] static Checks standard();
    };

    explicit ExecutorPermissionProbe(
        Checks checks = Checks::standard(), std::shared_ptr<const platform::Clock> clock = platform::SystemClock::shared());

    platform::Awaitable<bool> usability(PermissionKind kind, PermissionState appState);
    void invalidate(const std::set<PermissionKind>& kinds);

    // The cached answers (only true is ever stored).
    [[nodiscard]] const std::map<PermissionKind, bool>& cached() const { return m_cached; }

private:
    Checks m_checks;
    std::shared_ptr<const platform::Clock> m_clock;
    std::map<PermissionKind, bool> m_cached;
};

} // namespace orvek

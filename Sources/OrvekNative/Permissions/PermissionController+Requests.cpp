// Permission requests of the controller: the native request under its deadline, reading from the
// outcome whether the system showed a dialog, the settings hand-off, and the outcome of requests
// that a front end made itself.

#include "OrvekNative/Permissions/PermissionController.h"

#include "CaptureCore/Permissions/PermissionPolicy.h"
#include "NativePermissionBridge/NativePermissionHost.h"
#include "OrvekNative/Permissions/PermissionDeadline.h"
#include "Platform/Async/Continuation.h"
#include "Platform/Async/Sleep.h"

namespace orvek {

using platform::Awaitable;
using platform::StoredPermission;

namespace {

// Asks the permission bridge's store for the kind: an undecided kind gets the store's scripted
// answer (possibly later, possibly never), a decided one whether it is granted, at once.
Awaitable<bool> askPermissionStore(StoredPermission stored)
{
    auto store = nativePermissionHost().store;
    auto park = [store, stored](platform::Continuation<bool> continuation) {
        store->request(stored, [continuation](bool granted) mutable { continuation.resume(granted); });
    };
    co_return co_await platform::withContinuation<bool>(park);
}

// The system's request of the kind. The microphone is asked only while undecided; otherwise its
// answer is whether it was granted before.
Awaitable<bool> nativePermissionRequest(PermissionKind kind, PermissionState before)
{
    switch (kind) {
    case PermissionKind::microphone:
        if (before != PermissionState::unknown)
            co_return before == PermissionState::granted;
        co_return co_await askPermissionStore(StoredPermission::microphone);
    case PermissionKind::screenRecording:
        co_return co_await askPermissionStore(StoredPermission::screenRecording);
    case PermissionKind::accessibility:
        co_return co_await askPermissionStore(StoredPermission::accessibility);
    }
    co_return false;
}

} // namespace

void PermissionController::request(PermissionKind kind)
{
    if (m_fixture || m_requesting.contains(kind))
        return;
    m_requesting.insert(kind);
    m_requestResults.erase(kind);
    changed();
    auto self = shared_from_this();
    platform::Task<void>::spawn(platform::mainExecutor(), [self, kind]() -> Awaitable<void> {
        co_await self->performRequest(kind);
    });
}

Awaitable<void> PermissionController::performRequest(PermissionKind kind)
{
    const PermissionState appState = m_probes.current(kind);
    const auto freshBefore = co_await freshState(kind);
    const PermissionState before = kind == PermissionKind::microphone ? appState : freshBefore.value_or(appState);
    ScreenPermissionPrompt::WindowIDs windows;
    if (kind == PermissionKind::screenRecording)
        windows = ScreenPermissionPrompt::visibleWindowIDs();

    const Instant start = now();
    auto deadline = PermissionDeadline<bool>::create(m_clock);
    PermissionDeadline<bool>::Operation operation = [kind, before] { return nativePermissionRequest(kind, before); };
    const std::optional<bool> result = co_await deadline->run(requestTimeout, operation);
    const double elapsed = secondsSince(start);
    const bool timedOut = !result;

    bool dialogPresented = PermissionPolicy::nativeDialogPresented(kind, before, timedOut);
    if (PermissionPolicy::shouldCheckForMissingScreenPrompt(kind, result, elapsed)) {
        std::optional<ScreenPermissionPrompt::WindowIDs> previous = windows;
        dialogPresented = co_await ScreenPermissionPrompt::observeAfterImmediateDenial(previous, m_windows, m_clock);
    }

    const PermissionState after = co_await stateAfterRequest(kind);

    const bool openedSettings = settingsHandoff(kind, after, timedOut, dialogPresented);
    m_requestResults[kind] = { openedSettings, timedOut };
    changed();

    auto self = shared_from_this();
    platform::Task<void>::spawn(platform::mainExecutor(), [self, kind]() -> Awaitable<void> {
        // Accessibility stays a second longer; an interrupted wait counts as over.
        if (kind == PermissionKind::accessibility)
            static_cast<void>(co_await platform::sleepUnlessCancelled(
                self->m_clock, platform::ClockKind::uptime, accessibilityRequestHold));
        self->m_requesting.erase(kind);
        self->changed();
    });
    refresh(Force::yes);
}

Awaitable<std::optional<PermissionState>> PermissionController::freshState(PermissionKind kind)
{
    std::optional<PermissionState> state;
    try {
        auto states = co_await m_probes.fresh(kind);
        if (auto found = states.find(kind); found != states.end())
            state = found->second;
    } catch (...) {
        // A failed probe gives no answer; the caller falls back to this process's state.
    }
    co_return state;
}

Awaitable<PermissionState> PermissionController::stateAfterRequest(PermissionKind kind)
{
    if (kind == PermissionKind::microphone)
        co_return m_probes.current(kind);
    const auto fresh = co_await freshState(kind);
    co_return fresh ? *fresh : m_probes.current(kind);
}

bool PermissionController::settingsHandoff(PermissionKind kind, PermissionState after, bool timedOut, bool dialogPresented)
{
    if (!PermissionPolicy::shouldOpenSettings(after, timedOut, dialogPresented)) {
        // The system's own dialog showed: the guide waits until the user goes from it to the
        // settings. A refused microphone dialog gets no guide.
        if (after != PermissionState::granted && !timedOut && dialogPresented && kind != PermissionKind::microphone)
            beginGuide(kind, WaitForSettings::yes);
        return false;
    }
    return openSettings(kind);
}

void PermissionController::prepareAppRequest(PermissionKind kind)
{
    if (kind == PermissionKind::screenRecording)
        m_appScreenRequestWindows = ScreenPermissionPrompt::visibleWindowIDs();
}

Awaitable<PermissionController::RequestResult> PermissionController::finishAppRequest(
    PermissionKind kind, PermissionState before, PermissionState appAfter, bool granted, bool timedOut, double elapsed)
{
    auto self = shared_from_this();
    const auto windows = std::exchange(m_appScreenRequestWindows, std::nullopt);
    bool dialogPresented = PermissionPolicy::nativeDialogPresented(kind, before, timedOut);
    if (!timedOut && PermissionPolicy::shouldCheckForMissingScreenPrompt(kind, granted, elapsed))
        dialogPresented = co_await ScreenPermissionPrompt::observeAfterImmediateDenial(windows, m_windows, m_clock);

    const PermissionState freshProbeState = co_await stateAfterRequest(kind);
    const PermissionState after = PermissionPolicy::stateForSettingsHandoff(kind, appAfter, freshProbeState);

    const bool openedSettings = settingsHandoff(kind, after, timedOut, dialogPresented);
    refresh(Force::yes);
    RequestResult outcome { openedSettings, timedOut };
    m_requestResults[kind] = outcome;
    changed();
    co_return outcome;
}

} // namespace orvek

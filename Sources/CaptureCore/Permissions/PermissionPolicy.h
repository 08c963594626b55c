#pragma once

// The pure permission rules: which kinds the capture options need, when setup may finish, when a
// recording may start, when the application must restart before a grant works, how a native
// request's outcome is read, and where the guide strip goes inside the settings window.
//
// A kind counts as ready when the details hold an entry for it that is granted and usable. A kind
// missing from the details is never ready and never needs a restart. Accessibility is asked for by
// setup but never required to record.
//
// No state, no input or output: any thread.

#include "CaptureCore/Permissions/PermissionKind.h"
#include "CaptureCore/Session/CaptureOptions.h"
#include "CaptureCore/Session/Geometry.h"

#include <optional>
#include <set>

namespace orvek {

class PermissionPolicy {
public:
    PermissionPolicy() = delete;

    // The microphone, and screen recording when any capture switch is on.
    [[nodiscard]] static std::set<PermissionKind> required(const CaptureOptions& options);
    // required() and accessibility.
    [[nodiscard]] static std::set<PermissionKind> requiredForSetup(const CaptureOptions& options);

    [[nodiscard]] static bool canFinishSetup(const PermissionDetails& details, const CaptureOptions& options);
    // Whether a recording may start.
    [[nodiscard]] static bool canContinue(const PermissionDetails& details, const CaptureOptions& options);
    // Whether a required kind is granted but not usable.
    [[nodiscard]] static bool needsRestart(const PermissionDetails& details, const CaptureOptions& options);

    // Whether the system showed its own dialog for a request: always for screen recording and
    // accessibility, for the microphone only when it was undecided before.
    [[nodiscard]] static bool nativeDialogPresented(PermissionKind kind, PermissionState before, bool timedOut);
    // No time-out, no grant and no dialog seen: the user has to be sent to the settings.
    [[nodiscard]] static bool shouldOpenSettings(PermissionState state, bool timedOut, bool dialogPresented);
    // The state the settings hand-off goes by: this process's for the microphone, a fresh
    // process's for the other kinds.
    [[nodiscard]] static PermissionState stateForSettingsHandoff(
        PermissionKind kind, PermissionState appState, PermissionState freshProbeState);
    // A screen-recording refusal that came back in under 0.3 s may mean the prompt never showed.
    [[nodiscard]] static bool shouldCheckForMissingScreenPrompt(
        PermissionKind kind, std::optional<bool> nativeResult, double elapsed);

    // The guide may go once the permission is granted.
    [[nodiscard]] static bool guideCanDismiss(const PermissionDetail& detail, bool dragCompleted);
    // The guide strip (132 points high) across the content area of the settings window `settings`,
    // right of its estimated sidebar, 14 points in from its minY edge; in the coordinates of
    // `settings`. `workArea` does not change the answer.
    [[nodiscard]] static PlaneRect guideBounds(const PlaneRect& settings, const PlaneRect& workArea);
};

} // namespace orvek

/*
 * Turns permission details, capture options and the outcome of a native request into yes-or-no
 * answers, plus one rectangle, remembering nothing between calls. The set of required kinds is the
 * shared starting point: setup widens it by one kind, and the readiness checks then demand every
 * kind in the set. The outcome of a request is read in small steps, where one answer, such as
 * whether a dialog appeared, is an input to the next.
 */
#include "CaptureCore/Permissions/PermissionPolicy.h"

#include <algorithm>
#include <cmath>

namespace orvek {

namespace {

bool isReady(const PermissionDetails& details, PermissionKind kind)
{
    auto found = details.find(kind);
    return found != details.end() && found->second.state == PermissionState::granted && found->second.usable;
}

bool allReady(const PermissionDetails& details, const std::set<PermissionKind>& kinds)
{
    return std::all_of(kinds.begin(), kinds.end(), [&](PermissionKind kind) { return isReady(details, kind); });
}

} // namespace

std::set<PermissionKind> PermissionPolicy::required(const CaptureOptions& options)
{
    // The microphone is in from the start, so the set is never empty and allReady() cannot pass
    // for want of kinds to check. With empty details both readiness checks therefore answer false.
    std::set<PermissionKind> kinds { PermissionKind::microphone };
    if (options.automatic || options.manual || options.gestures)
        kinds.insert(PermissionKind::screenRecording);
    return kinds;
}

std::set<PermissionKind> PermissionPolicy::requiredForSetup(const CaptureOptions& options)
{
    auto kinds = required(options);
    kinds.insert(PermissionKind::accessibility);
    return kinds;
}

bool PermissionPolicy::canFinishSetup(const PermissionDetails& details, const CaptureOptions& options)
{
    return allReady(details, requiredForSetup(options));
}

bool PermissionPolicy::canContinue(const PermissionDetails& details, const CaptureOptions& options)
{
    return allReady(details, required(options));
}

bool PermissionPolicy::needsRestart(const PermissionDetails& details, const CaptureOptions& options)
{
    // Goes by required(), not requiredForSetup(), so an accessibility grant that still needs a
    // restart does not count here.
    auto kinds = required(options);
    return std::any_of(kinds.begin(), kinds.end(), [&](PermissionKind kind) {
        auto found = details.find(kind);
        return found != details.end() && found->second.requiresRestart();
    });
}

bool PermissionPolicy::nativeDialogPresented(PermissionKind kind, PermissionState before, bool)
{
    return kind != PermissionKind::microphone || before == PermissionState::unknown;
}

bool PermissionPolicy::shouldOpenSettings(PermissionState state, bool timedOut, bool dialogPresented)
{
    return !timedOut && state != PermissionState::granted && !dialogPresented;
}

PermissionState PermissionPolicy::stateForSettingsHandoff(
    PermissionKind kind, PermissionState appState, PermissionState freshProbeState)
{
    return kind == PermissionKind::microphone ? appState : freshProbeState;
}

bool PermissionPolicy::shouldCheckForMissingScreenPrompt(
    PermissionKind kind, std::optional<bool> nativeResult, double elapsed)
{
    // An empty nativeResult compares unequal to false, so a request without an answer yields
    // false. Writing !nativeResult instead would test for emptiness, which is a different case.
    return kind == PermissionKind::screenRecording && nativeResult == false && elapsed < 0.3;
}

bool PermissionPolicy::guideCanDismiss(const PermissionDetail& detail, bool)
{
    return detail.state == PermissionState::granted;
}

PlaneRect PermissionPolicy::guideBounds(const PlaneRect& settings, const PlaneRect&)
{
    // std::round rounds halves away from zero.
    const double width = settings.size.width;
    // A width of 1000 gives a sidebar of 305, a strip starting 321 right of the window's origin
    // and 663 wide. A width of 600 gives 183, raised to 200, and a strip 368 wide.
    double sidebar = std::round(width * 0.305);
    // NaN needs its own test: it is not below 200, and std::min would hand it back unchanged,
    // which would spoil the x origin.
    sidebar = (std::isnan(sidebar) || sidebar < 200) ? 200 : std::min(sidebar, 360.0);
    PlaneRect bounds;
    bounds.origin.x = std::round(settings.origin.x + sidebar + 16);
    bounds.origin.y = std::round(settings.origin.y + 14);
    // fmax, not std::max: a width that is not a number gives an empty strip, not a NaN one.
    bounds.size.width = std::round(std::fmax(width - sidebar - 32, 0));
    bounds.size.height = 132;
    return bounds;
}

} // namespace orvek

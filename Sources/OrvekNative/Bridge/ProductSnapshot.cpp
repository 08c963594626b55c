/*
 * Builds the JSON state a front-end surface draws from, out of the application model and, when
 * given, one session. make() answers four small surfaces with just their own fields and returns
 * early; everything else gets the full state, for which the helpers supply speech, shortcuts, save
 * folder and the selected session. row() shapes both the list entries and the selected session, so
 * the two have the same fields. The result holds values as they were at the call and does not
 * follow later changes of the model.
 */
#include "OrvekNative/Bridge/ProductSnapshot.h"

#include "CaptureCore/Session/Output.h"
#include "CaptureCore/Session/SessionExports.h"
#include "OrvekNative/App/AppModel.h"
#include "OrvekNative/Shell/AppIdentity.h"
#include "OrvekNative/Shortcuts/ShortcutController.h"
#include "Platform/Bundle/Bundle.h"
#include "Platform/Time/ISO8601.h"

namespace orvek::ProductSnapshot {

namespace {

using platform::Json;

// Seconds since 1970, or null.
Json productSnapshotSeconds(const std::optional<platform::Date>& date)
{
    return date ? Json(date->timeIntervalSince1970()) : Json(nullptr);
}

// Each passage gives its start twice, as a number and as formatted text. Without a session the
// answer is an empty array rather than null.
Json productSnapshotSpeech(const std::optional<Session>& session)
{
    Json speech = Json::array();
    if (!session) {
        return speech;
    }
    for (const auto& passage : session->presentedSpeech()) {
        speech.push_back(Json {
            { "start", passage.start },
            { "timestamp", Output::timestamp(passage.start) },
            { "text", passage.text },
        });
    }
    return speech;
}

// Asks the store for the selected session instead of searching model.sessions, so the selection
// need not be in that list. The answer is null without a selection, without a store, when the
// store has no such session, and when reading it throws.
Json productSnapshotSelectedSession(AppModel& model)
{
    const auto& selection = model.selection.get();
    if (!selection || !model.store()) {
        return nullptr;
    }
    try {
        if (auto summary = model.store()->summary(*selection)) {
            return row(*summary, model);
        }
    } catch (const std::exception&) {
        // A store that cannot be read counts as one without the session.
    }
    return nullptr;
}

Json productSnapshotShortcuts(const AppModel& model)
{
    // With the fixture argument a fixed binding stands in for the persisted ones, so the result
    // does not depend on what is saved on the machine.
    if (model.hasArgument(reviewFixtureArgument)) {
        return Json { { "record", { { "keyLabel", "Control Left" }, { "modifierLabels", Json::array() } } } };
    }
    return model.shortcutController ? model.shortcutController->persisted() : Json::object();
}

// Tries the places in order: no store gives an empty text, a store with exports gives their
// preferred root, and any other store gives its own root.
std::string productSnapshotSaveFolder(const AppModel& model)
{
    const auto& store = model.store();
    if (!store) {
        return "";
    }
    if (const auto& exports = store->exports()) {
        return exports->preferredRoot().string();
    }
    return store->root().string();
}

} // namespace

Json row(const SessionSummary& summary, const AppModel& model)
{
    std::int64_t keyframes = summary.keyframeCount;
    // A reviewed count in the model wins over the stored one: with keyframeCount 12 and an entry
    // of 9 for this id, the row says 9. An entry of 0 counts too, because the test is for presence
    // and not for the value.
    if (auto reviewed = model.reviewedKeyframeCounts->find(summary.id); reviewed != model.reviewedKeyframeCounts->end()) {
        keyframes = reviewed->second;
    }
    // Stays empty when the model holds no state for this session.
    std::string processingState;
    if (auto state = model.processingStates->find(summary.id); state != model.processingStates->end()) {
        processingState = state->second;
    }
    // Missing titles become empty texts, so those keys are always there and never null. The
    // duration is sent as formatted text, not as a number of seconds.
    return Json {
        { "id", summary.id.uuidString() },
        { "title", summary.title },
        { "customTitle", summary.customTitle.value_or("") },
        { "aiTitle", summary.aiTitle.value_or("") },
        { "createdAt", platform::iso8601String(summary.createdAt) },
        { "duration", Output::timestamp(summary.duration) },
        { "screenshots", summary.screenshotCount },
        { "keyframes", keyframes },
        { "processingState", processingState },
    };
}

Json make(AppModel& model, const std::optional<Session>& session, const std::optional<std::string>& surface,
    const std::string& appearance)
{
    // An empty optional equals none of these names, so a call without a surface goes on to the
    // full state, as does one with any other name.
    if (surface == "copyToast") {
        return Json {
            { "surface", "copyToast" },
            { "appearance", appearance },
            { "message", model.copyToast.get() },
            { "revision", model.copyToastRevision->uuidString() },
        };
    }
    if (surface == "sidebarToggle") {
        return Json { { "surface", "sidebarToggle" }, { "appearance", appearance }, { "sidebarOpen", model.sidebarOpen.get() } };
    }
    if (surface == "captureBeam") {
        return Json {
            { "surface", "captureBeam" },
            { "appearance", appearance },
            { "captureBeamStartedAt", productSnapshotSeconds(model.captureBeamStartedAt) },
        };
    }
    if (surface == "glow") {
        return Json {
            { "surface", "glow" },
            { "appearance", appearance },
            { "snapshotBackground", model.hasArgument(glowCompositeArgument) },
            { "captureMistStartedAt", productSnapshotSeconds(model.captureMistStartedAt) },
        };
    }

    // Read once because two fields depend on it: "applicationBlocked" must be true whenever
    // "policyAccessBlocked" is, and a required update can set it as well.
    const bool policyAccessBlocked = model.policyAccessBlocked();
    const auto& shortcuts = model.shortcutController;
    Json sessions = Json::array();
    for (const auto& summary : model.sessions.get()) {
        sessions.push_back(row(summary, model));
    }
    const auto active = model.activeSessionID();
    // Null means that there is no fallback; a fallback without entries becomes an empty object, so
    // the two stay distinct.
    Json deletionFallback = nullptr;
    if (const auto& fallback = model.deletionFallback.get()) {
        deletionFallback = Json::object();
        for (const auto& [key, value] : *fallback) {
            deletionFallback[key] = value;
        }
    }
    // Needs both the session and a store to render it; if either is missing the text stays empty.
    std::string text;
    if (session && model.store()) {
        text = model.store()->resultText(*session, Output::Preparation::complete);
    }

    // A given surface name is echoed; without one it is "result" with a session and "settings"
    // otherwise. The busy flags differ in reach: once recording and the busy flag have ended but
    // one movie task remains, "busy" is false and "updateBusy" still true.
    // "modifierShortcutsReady" needs a controller that can monitor and both of its monitors, and
    // the order of its tests keeps a null controller from being used. The locals built above are
    // moved in, so they must not be read afterwards.
    return Json {
        { "surface", surface.value_or(session ? "result" : "settings") },
        { "policyAccessBlocked", policyAccessBlocked },
        { "applicationBlocked", policyAccessBlocked || model.updateRequired },
        { "updateAvailable", model.updateAvailable },
        { "updateTargetVersion", model.updateTargetVersion },
        { "automaticUpdatesEnabled", model.automaticUpdatesEnabled },
        { "legalVersion", legalVersion },
        { "appName", AppIdentity::from(platform::Bundle::main()).displayName },
        // The admission rule, not the model's published flag of the same name.
        { "recordingBlocked", !model.canStartRecording() },
        { "updatesConfigured", model.updatesConfigured.get() },
        { "serviceStatus", model.serviceStatus.get() },
        { "updateBusy", model.recording || model.busy || !model.movieTasks.empty() || !model.processingTasks.empty() },
        { "audioDevices", model.audioDevices.get() },
        { "audioDevicesLoading", model.audioDevicesLoading.get() },
        { "modelLoading", model.modelLoading.get() },
        { "modelError", model.modelError.get() },
        { "resultCopied", model.resultCopied.get() },
        { "aiIncomplete", session && session->ai && !session->ai->failures.empty() },
        { "modifierShortcutsReady",
            shortcuts && shortcuts->canMonitor() && shortcuts->monitor() && shortcuts->doubleTapMonitor() },
        { "needsModifierMonitor", shortcuts && shortcuts->needsModifierMonitor() },
        { "deletionFallback", std::move(deletionFallback) },
        { "sidebarOpen", model.sidebarOpen.get() },
        { "shortcuts", productSnapshotShortcuts(model) },
        { "shortcutRevision", model.shortcutRevision.get() },
        { "shortcutSettingsRequest", model.shortcutSettingsRequest.get() },
        { "drawAllowsHold", true },
        { "sessionPage", model.sessionPage.get() },
        { "sessionPageSize", 50 },
        { "sessionCount", model.sessionCount.get() },
        { "sessions", std::move(sessions) },
        { "selectedSession", productSnapshotSelectedSession(model) },
        { "speech", productSnapshotSpeech(session) },
        { "activeSessionID", active ? active->uuidString() : "" },
        { "recording", model.recording.get() },
        { "starting", model.starting.get() },
        { "cancelling", model.cancelling.get() },
        { "ready", model.ready.get() },
        // "finishing" is the busy flag alone; "busy" below also covers a running recording.
        { "finishing", model.busy.get() },
        { "phase", model.phase.get() },
        { "liveText", model.liveText.get() },
        { "elapsed", Output::timestamp(model.elapsed) },
        { "appearance", appearance },
        { "text", std::move(text) },
        { "automatic", model.options().automatic },
        { "manual", model.options().manual },
        { "aiCleanup", model.aiOptions().cleanup },
        { "aiSummary", model.aiOptions().summary },
        { "aiAvailable", model.aiAvailable() },
        { "saveFolder", productSnapshotSaveFolder(model) },
        { "choosingSaveFolder", model.choosingSaveFolder.get() },
        { "storageRevision", model.storageRevision.get() },
        { "gestures", model.options().gestures },
        { "showStrokeNumbers", model.showStrokeNumbers() },
        { "retentionDays", model.retentionDays() },
        { "busy", model.recording || model.busy },
    };
}

} // namespace orvek::ProductSnapshot

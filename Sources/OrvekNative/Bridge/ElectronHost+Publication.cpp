// The Electron host's state publication: the snapshot object and its change detection, and the
// realtime meter and playback events.

#include "OrvekNative/Bridge/ElectronHost.h"
#include "OrvekNative/Bridge/ProductSnapshot.h"
#include "OrvekNative/Permissions/PermissionController.h"

#include "Platform/UI/Panel.h"

namespace orvek {

namespace {

using platform::Json;

// Milliseconds since 1970 with their fraction; the key is left out when there is no time.
void electronPublicationSetMilliseconds(Json& object, const char* key, const std::optional<platform::Date>& date)
{
    if (date) {
        // The factor turns seconds into milliseconds without rounding: 1.2345 seconds after 1970
        // becomes 1234.5.
        object[key] = date->timeIntervalSince1970() * 1000;
    }
}

} // namespace

// Only the three exact words pass. Anything else in the preferences, such as "Dark" or no value at
// all, reads as "system"; the stored value is left as it is.
std::string ElectronHost::appearance() const
{
    auto stored = m_environment.defaults->string("appearance");
    if (stored && (*stored == "dark" || *stored == "light" || *stored == "system")) {
        return *stored;
    }
    return "system";
}

// Gives one entry for every kind in allPermissionKinds, even one that details does not hold, so
// the front end can look up a kind without testing for it first.
Json ElectronHost::permissionEntries(const PermissionDetails& details, PermissionState configuredMicrophone)
{
    Json entries = Json::object();
    for (auto kind : allPermissionKinds) {
        PermissionDetail detail; // unknown and not usable
        if (auto found = details.find(kind); found != details.end()) {
            detail = found->second;
        }
        // "state" and "appState" carry the same value. "executorState" has just two values and
        // follows usable, not the state. "canRequest" is false for a restricted permission alone,
        // so it stays true for one already granted.
        Json entry {
            { "kind", toString(kind) },
            { "state", toString(detail.state) },
            { "appState", toString(detail.state) },
            { "executorState", detail.usable ? "granted" : "denied" },
            { "owner", "app" },
            { "canRequest", detail.state != PermissionState::restricted },
            { "requiresRestart", detail.requiresRestart() },
            { "diagnostic", nullptr },
        };
        // The other kinds have no "settingsState" key at all, not a null one.
        if (kind == PermissionKind::microphone) {
            entry["settingsState"] = toString(configuredMicrophone);
        }
        entries[toString(kind)] = std::move(entry);
    }
    return entries;
}

Json ElectronHost::permissionSnapshot() const
{
    const auto& permissions = m_model->permissions;
    if (!permissions) {
        // Before the permission controller exists every kind is reported as unknown, with
        // "executorState" "denied" and "canRequest" true.
        return permissionEntries({}, PermissionState::unknown);
    }
    return permissionEntries(permissions->details(), permissions->configuredMicrophoneState());
}

// Builds the whole state afresh on each call and does not touch m_lastSnapshot, so a reply made
// from it has no influence on what publish() sends. Although const, it has one effect outside the
// host: it updates the windows model's reduce-motion setting. That must come first, as
// "reduceMotion" is read back from there below.
Json ElectronHost::snapshot() const
{
    auto& model = *m_model;
    const auto& windows = m_environment.windows;
    if (windows && m_environment.readReduceMotion) {
        windows->setReducesMotion(m_environment.readReduceMotion());
    }

    // This is the base object; the assignments below add to it and replace a key of the same name.
    Json state = ProductSnapshot::make(model, std::nullopt, std::string("sessions"), appearance());

    const auto& permissions = model.permissions;
    const auto& tutorialSession = model.tutorialSessionID.get();
    bool tutorialSessionAvailable = false;
    // The store is read only while the tutorial is required and has a session, so an ordinary
    // snapshot does without this lookup.
    if (model.tutorialRequired && tutorialSession && model.store()) {
        try {
            tutorialSessionAvailable = model.store()->summary(*tutorialSession).has_value();
        } catch (const std::exception&) {
            // A store that cannot be read counts as one without the session.
        }
    }
    Json processingStates = Json::object();
    for (const auto& [sessionID, text] : model.processingStates.get()) {
        processingStates[sessionID.uuidString()] = text;
    }
    const auto& selection = model.selection.get();

    state["legalAccepted"] = model.legalAccepted.get();
    state["fixtureMode"] = m_fixtureMode;
    state["reduceMotion"] = windows && windows->reducesMotion();
    state["permissionsVisible"] = permissions && permissions->visible();
    state["permissionsChecking"] = permissions && permissions->checking();
    // Negated as a whole: with no controller, setup counts as unfinished and onboarding is true,
    // while the two flags above are false.
    state["permissionsOnboarding"] = !(permissions && permissions->completedSetup());
    state["themeSetupRequired"] = model.themeSetupRequired.get();
    state["tutorialRequired"] = model.tutorialRequired.get();
    state["tutorialSessionID"] = tutorialSession ? tutorialSession->uuidString() : "";
    state["tutorialSessionAvailable"] = tutorialSessionAvailable;
    state["tutorialMessage"] = model.message();
    state["tutorialResultMessage"] = model.tutorialResultMessage.get();
    state["permissions"] = permissionSnapshot();
    state["captureUndoRevision"] = model.captureUndoRevision.get();
    // No selection is sent as empty text, not null, as with the tutorial session and the recording
    // presentation.
    state["selection"] = selection ? selection->uuidString() : "";
    state["showingSettings"] = model.showingSettings.get();
    state["noticeMessage"] = model.noticeMessage.get();
    state["serviceNotice"] = model.serviceNotice.get();
    state["updateRequired"] = model.updateRequired.get();
    state["updateMinimumVersion"] = model.updateMinimumVersion;
    state["updateDownloadAvailable"] = model.updateDownloadAvailable.get();
    state["finishingMovies"] = !model.movieTasks.empty();
    state["processing"] = !model.processingTasks.empty();
    state["processingStates"] = std::move(processingStates);
    state["drawingActive"] = model.drawingActive.get();
    state["drawingUsesHold"] = model.holdOwnsDrawing;
    state["rawFrameCount"] = model.rawFrameCount.get();
    state["localKeyframeCount"] = model.localKeyframeCount.get();
    state["includedCaptureCount"] = model.includedCaptureCount.get();
    electronPublicationSetMilliseconds(state, "captureMistStartedAt", model.captureMistStartedAt);
    electronPublicationSetMilliseconds(state, "captureBeamStartedAt", model.captureBeamStartedAt);
    state["recordingPresentationID"] = model.recordingPresentationID->value_or("");
    state["elapsedSeconds"] = model.elapsedSecond.get();
    // null when a capture holds a number JSON cannot carry, so the rest of the state still goes out.
    state["liveCaptures"] = encoded(model.liveCaptures.get());
    state["copyToast"] = model.copyToast.get();
    state["copyToastRevision"] = model.copyToastRevision->uuidString();
    return state;
}

// Detects a change by comparing the written JSON with that of the last publication. With force the
// comparison is skipped but the text is still stored, so an unforced call right after it with the
// same state sends nothing.
void ElectronHost::publish(bool force)
{
    auto state = snapshot();
    std::string bytes;
    try {
        bytes = platform::writeJson(state);
    } catch (const platform::JsonError&) {
        // Nothing was stored, so the next call compares with the last state that could be written.
        return;
    }
    if (!force && m_lastSnapshot == bytes) {
        return;
    }
    m_lastSnapshot = std::move(bytes);
    emit("snapshot", std::move(state));
}

// Keeps the fast-changing values out of the snapshot and sends each as a small event only when it
// has changed. Without a microphone meter the first part is skipped and playback is still
// reported.
void ElectronHost::publishRealtime()
{
    if (const auto& meter = m_model->microphoneMeter) {
        const float level = meter->level.get();
        if (level != m_lastMeter) {
            m_lastMeter = level;
            // float to double is exact, so an unchanged level always writes the same number.
            emit("meter", Json { { "rms", static_cast<double>(level) } });
        }
    }
    // The playback clock must be set before this is called; runAndExit() sets it before it creates
    // the host.
    const auto& playback = *m_environment.playback;
    const double time = playback.time();
    const bool playing = playback.playing();
    // Either change is enough: pausing at 3.0 seconds sends one event with the time unchanged, and
    // further calls at 3.0 send none. The session and "audioUnavailable" travel with an event but
    // do not cause one.
    if (time == m_lastPlaybackTime && playing == m_lastPlaying) {
        return;
    }
    m_lastPlaybackTime = time;
    m_lastPlaying = playing;
    emit("playback",
        Json {
            { "sessionID", m_playbackSession ? m_playbackSession->uuidString() : "" },
            { "time", time },
            { "playing", playing },
            { "audioUnavailable", playback.audioUnavailable() },
        });
}

} // namespace orvek

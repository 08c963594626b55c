// The Electron host's recording, permission and onboarding methods: the first-run steps (legal
// terms, permissions, theme, tutorial), the recording controls, the screenshots of the running
// recording and the microphone recovery surface. A refusal is the reply false, never an error.

#include "OrvekNative/App/AppModel.h"
#include "OrvekNative/Bridge/ElectronHost.h"
#include "OrvekNative/Permissions/PermissionController.h"
#include "OrvekNative/Shell/MicrophoneRecoveryController.h"
#include "OrvekNative/Shell/TutorialPreferences.h"

#include "CaptureCore/Permissions/PermissionPolicy.h"
#include "Platform/Async/Sleep.h"

#include <exception>
#include <map>

namespace orvek {

using platform::Json;

namespace {

// handleCompleteTutorial picks this text when resultCopied is true at the moment the user chooses
// to review, and the next one otherwise, so the message claims a copy only when the model records
// one.
constexpr const char* recordingMethodsReviewWithCopy
    = "This is your result. Your prompt is already copied to the clipboard, ready to paste wherever you need it. "
      "Come back here whenever you want to review what Orvek captured. You\u2019re all set!";
constexpr const char* recordingMethodsReviewWithoutCopy
    = "This is your result. Use Copy Prompt to copy it, then paste wherever you need it. "
      "Come back here whenever you want to review what Orvek captured. You\u2019re all set!";

// The screenshot of the running recording whose upper-case identifier is exactly `text`.
std::optional<Capture> recordingMethodsLiveCapture(const AppModel& model, const std::optional<std::string>& text)
{
    if (!text) {
        return std::nullopt;
    }
    for (const auto& capture : model.liveCaptures.get()) {
        if (capture.id.uuidString() == *text) {
            // The caller gets its own copy of the capture, not a reference into the list, so
            // handleLiveRemove can hand it to the model while the list changes.
            return capture;
        }
    }
    return std::nullopt;
}

} // namespace

// Forces a fresh permission check and returns once the controller has no refresh task left. The
// permission methods here await this before they read details, so their answers don't rest on a
// state from before the user's last change.
platform::Awaitable<void> ElectronHost::refreshPermissionsAndWait()
{
    // The local copy keeps the whole wait on one controller, even if the model's member changes
    // while the coroutine is suspended.
    auto controller = m_model->permissions;
    if (!controller) {
        co_return;
    }
    controller->refresh(PermissionController::Force::yes);
    // A run that was overtaken starts a follow-up run when it ends: wait for that one too.
    while (auto refreshing = controller->refreshTask()) {
        try {
            co_await refreshing.value();
        } catch (const std::exception&) {
            // A failed run keeps the details it had; the next look decides.
        }
    }
}

// Builds the common reply of the two permission request methods and tracks one result event per
// call. It doesn't refresh anything itself, so callers await refreshPermissionsAndWait first.
Json ElectronHost::permissionReply(PermissionKind kind, bool openedSettings, bool timedOut)
{
    auto entries = permissionSnapshot();
    const auto word = toString(kind);
    // Without a controller, or without details for this kind, the permission counts as not usable
    // and is tracked as "not_granted". The contains test must come before at, which throws for a
    // missing key.
    const bool usable = m_model->permissions && m_model->permissions->details().contains(kind)
        && m_model->permissions->details().at(kind).usable;
    m_model->track(ProductEvent::permissionResult,
        { { "permission", word }, { "permission_state", usable ? "granted" : "not_granted" } });
    return Json {
        { "detail", entries.contains(word) ? entries[word] : Json(nullptr) },
        { "openedSettings", openedSettings },
        { "timedOut", timedOut },
    };
}

Json ElectronHost::handleRecordingSurfacePresented(const ElectronRequest& request)
{
    // A stale or malformed report changes nothing; the model checks the presentation.
    auto id = request.string("id");
    auto surface = request.string("surface");
    // The reply is true even when this test fails, so the front end can't tell from it whether the
    // report was used.
    if (id && surface && m_model->recordingPresentationID.get()) {
        m_model->recordingSurfacePresented(*id, *surface);
    }
    return true;
}

Json ElectronHost::handleAnalyticsActivity(const ElectronRequest& request)
{
    auto source = request.string();
    // Any other word is dropped without an event, and the reply stays true.
    if (source && (*source == "foreground" || *source == "interaction")) {
        m_model->trackActivity(*source);
    }
    return true;
}

platform::Awaitable<Json> ElectronHost::handlePermissionSnapshot(ElectronRequest)
{
    // The coroutine frame holds only a bare this pointer. This shared pointer keeps the host alive
    // while the method is suspended; the other coroutines here hold one for the same reason.
    auto self = shared_from_this();
    co_await refreshPermissionsAndWait();
    co_return permissionSnapshot();
}

// Used when the front end makes the permission request itself: this prepares the controller, and
// handlePermissionRequestResolved later reports the outcome. An unknown kind or a missing
// controller gives false.
Json ElectronHost::handlePermissionRequestStarted(const ElectronRequest& request)
{
    auto word = request.string();
    auto kind = word ? fromString<PermissionKind>(*word) : std::nullopt;
    if (!kind || !m_model->permissions) {
        return false;
    }
    m_model->permissions->prepareAppRequest(*kind);
    return true;
}

// Has the controller make the request, waits until the kind leaves its requesting set, refreshes,
// and then builds the reply from the recorded result. The request is taken by value because a
// reference could dangle once the coroutine suspends.
platform::Awaitable<Json> ElectronHost::handlePermissionRequest(ElectronRequest request)
{
    auto self = shared_from_this();
    auto word = request.string();
    auto kind = word ? fromString<PermissionKind>(*word) : std::nullopt;
    auto controller = m_model->permissions;
    if (!kind || !controller) {
        co_return false;
    }
    controller->request(*kind);
    // The controller ends the request itself, at its own deadline at the latest. A cancelled
    // sleep ends the method with the cancellation error.
    while (controller->requesting().contains(*kind)) {
        co_await platform::sleep(m_environment.clock, platform::ClockKind::uptime, permissionRequestPoll);
    }
    co_await refreshPermissionsAndWait();
    // Keeps its default values when the controller recorded no result for this kind.
    PermissionController::RequestResult recorded;
    if (auto found = controller->requestResults().find(*kind); found != controller->requestResults().end()) {
        recorded = found->second;
    }
    co_return permissionReply(*kind, recorded.openedSettings, recorded.timedOut);
}

// Takes the outcome of a request the front end made itself. Each field is checked before the
// controller hears of it, so a malformed report changes nothing.
platform::Awaitable<Json> ElectronHost::handlePermissionRequestResolved(ElectronRequest request)
{
    auto self = shared_from_this();
    auto kindWord = request.string("kind");
    auto kind = kindWord ? fromString<PermissionKind>(*kindWord) : std::nullopt;
    if (!kind) {
        co_return false;
    }
    auto beforeWord = request.string("before");
    auto before = beforeWord ? fromString<PermissionState>(*beforeWord) : std::nullopt;
    if (!before) {
        co_return false;
    }
    auto afterWord = request.string("after");
    auto after = afterWord ? fromString<PermissionState>(*afterWord) : std::nullopt;
    if (!after) {
        co_return false;
    }
    auto timedOut = request.boolean("timedOut");
    auto granted = request.boolean("granted");
    auto elapsed = request.number("elapsed");
    auto controller = m_model->permissions;
    // These test for missing values, not for false or zero: a report with granted false, timedOut
    // false and elapsed 0 passes and is handed on.
    if (!timedOut || !granted || !elapsed || !controller) {
        co_return false;
    }
    const auto finished = co_await controller->finishAppRequest(*kind, *before, *after, *granted, *timedOut, *elapsed);
    co_await refreshPermissionsAndWait();
    // The front end's own "timedOut" is the answer, whatever the controller concluded.
    co_return permissionReply(*kind, finished.openedSettings, *timedOut);
}

platform::Awaitable<Json> ElectronHost::handlePermissionContinue(ElectronRequest)
{
    auto self = shared_from_this();
    // The user may have changed a permission since the last check, so the policy below is asked
    // only after a refresh.
    co_await refreshPermissionsAndWait();
    auto controller = m_model->permissions;
    if (!controller) {
        co_return false;
    }
    const auto options = m_model->effectiveCaptureOptions();
    // Both policies must hold for the current capture options. handleCompleteThemeSetup later asks
    // only canContinue.
    if (!PermissionPolicy::canContinue(controller->details(), options)
        || !PermissionPolicy::canFinishSetup(controller->details(), options)) {
        co_return false;
    }
    if (m_model->shortcutController) {
        m_model->shortcutController->retryMonitors();
    }
    controller->finishSetup(options);
    co_return true;
}

platform::Awaitable<Json> ElectronHost::handleCompleteThemeSetup(ElectronRequest request)
{
    auto self = shared_from_this();
    // The theme step comes after the legal terms and the permission step, so it is refused while
    // either is open. This runs before the refresh, which spares the wait for a call that comes
    // too early.
    if (!m_model->legalAccepted.get() || !m_model->permissions || m_model->permissions->visible()) {
        co_return false;
    }
    co_await refreshPermissionsAndWait();
    // Read again because the model's controller may have changed during the wait.
    auto controller = m_model->permissions;
    if (!controller || !PermissionPolicy::canContinue(controller->details(), m_model->effectiveCaptureOptions())) {
        co_return false;
    }
    auto appearance = request.string();
    if (!appearance || (*appearance != "dark" && *appearance != "light" && *appearance != "system")) {
        co_return false;
    }
    m_model->setAppearance(*appearance, true);
    // handleCompleteTutorial refuses as long as this flag is set, so clearing it opens the way to
    // the last onboarding step.
    m_model->themeSetupRequired = false;
    m_model->trackOnboardingCompleted();
    co_return true;
}

// Ends the tutorial in one of two ways: "skip" leaves no session selected and opens the sidebar,
// "review" selects the tutorial's session. The refusals for a missing or unknown session come
// before any of the navigation state is written.
platform::Awaitable<Json> ElectronHost::handleCompleteTutorial(ElectronRequest request)
{
    auto self = shared_from_this();
    auto& model = *m_model;
    const auto onboarded = [&model] {
        return model.tutorialRequired.get() && !model.themeSetupRequired.get() && model.legalAccepted.get()
            && !(model.permissions && model.permissions->visible());
    };
    if (!onboarded()) {
        co_return false;
    }
    auto choice = request.string();
    if (!choice || (*choice != "review" && *choice != "skip")) {
        co_return false;
    }
    // Only "skip" stops a running recording. A "review" sent during one is refused by the next
    // test, as is either choice while the model is busy.
    if (*choice == "skip" && model.recording.get() && !model.busy.get()) {
        co_await model.stop();
    }
    // Read again after the stop.
    if (model.recording.get() || model.busy.get()) {
        // After a skip the recording may already have been stopped here while the model is still
        // busy. The tutorial then stays required, and the front end has to send its choice again.
        co_return false;
    }
    if (*choice == "skip") {
        model.selection = std::nullopt;
        model.showingSettings = false;
        model.sidebarOpen = true;
        model.tutorialResultMessage = std::string();
    } else {
        const auto sessionID = model.tutorialSessionID.get();
        if (!sessionID) {
            co_return false;
        }
        std::optional<SessionSummary> summary;
        try {
            // The summary serves only to prove that the session still exists; nothing is read from
            // it.
            summary = model.store()->summary(*sessionID);
        } catch (const std::exception&) {
            // A lookup that fails counts as no session.
        }
        if (!summary) {
            co_return false;
        }
        model.selection = *sessionID;
        model.showingSettings = false;
        model.sidebarOpen = false;
        model.tutorialResultMessage = std::string(
            model.resultCopied.get() ? recordingMethodsReviewWithCopy : recordingMethodsReviewWithoutCopy);
    }
    // Without a defaults store the completion isn't saved through TutorialPreferences, but the
    // tutorial still ends in the model.
    if (m_environment.defaults) {
        TutorialPreferences(m_environment.defaults).complete();
    }
    // From here on a second completion is refused, and so are further transcription traces.
    model.tutorialRequired = false;
    model.dismissResult();
    co_return true;
}

Json ElectronHost::handleTutorialTranscriptionTrace(const ElectronRequest& request)
{
    // Traces count only while a recording runs within the tutorial.
    if (!m_model->tutorialRequired.get() || !m_model->recording.get()) {
        return false;
    }
    auto event = request.string("event");
    const auto* metrics = request.member("metrics");
    if (!event || !metrics || !metrics->is_object()) {
        return false;
    }
    std::map<std::string, double> fields;
    // Metrics become plain numbers: words 12 and final true give 12.0 and 1.0. A single text, null
    // or nested value refuses the whole event, while an empty object passes with no fields.
    for (const auto& [name, value] : metrics->items()) {
        if (value.is_boolean()) {
            fields[name] = value.get<bool>() ? 1 : 0;
        } else if (value.is_number()) {
            fields[name] = value.get<double>();
        } else {
            return false;
        }
    }
    m_model->recordTutorialTranscriptionEvent(*event, fields);
    return true;
}

Json ElectronHost::handleDismissTutorialResult(const ElectronRequest&)
{
    m_model->tutorialResultMessage = std::string();
    return true;
}

Json ElectronHost::handleAcceptLegal(const ElectronRequest& request)
{
    // The reply is true whatever the model makes of the text; legalAccepted is what the later
    // steps test.
    m_model->acceptLegal(request.string().value_or(""));
    return true;
}

Json ElectronHost::handleToggle(const ElectronRequest&)
{
    m_model->toggle();
    return true;
}

platform::Awaitable<Json> ElectronHost::handleStop(ElectronRequest)
{
    auto self = shared_from_this();
    auto model = m_model;
    // The reply is sent only after the stop has finished, so the front end can take it as the end
    // of that call.
    co_await model->stop();
    co_return true;
}

platform::Awaitable<Json> ElectronHost::handleCancel(ElectronRequest)
{
    auto self = shared_from_this();
    auto model = m_model;
    co_await model->cancelRecording();
    co_return true;
}

platform::Awaitable<Json> ElectronHost::handlePrepareModels(ElectronRequest)
{
    auto self = shared_from_this();
    auto model = m_model;
    co_await model->prepareAfterPermissions();
    co_return true;
}

Json ElectronHost::handleCapture(const ElectronRequest&)
{
    // Shares captureManual with handleDraw; the flag is the only difference between the two.
    m_model->captureManual(false);
    return true;
}

Json ElectronHost::handleDraw(const ElectronRequest&)
{
    m_model->captureManual(true);
    return true;
}

Json ElectronHost::handleLiveRemove(const ElectronRequest& request)
{
    auto capture = recordingMethodsLiveCapture(*m_model, request.string());
    // An identifier that is no longer in the live list, such as one removed a moment ago, gives
    // false and leaves the model untouched.
    if (!capture) {
        return false;
    }
    m_model->removeLiveCapture(*capture);
    return true;
}

Json ElectronHost::handleLivePreview(const ElectronRequest& request)
{
    auto capture = recordingMethodsLiveCapture(*m_model, request.string());
    if (!capture) {
        return false;
    }
    m_model->previewLiveCapture(*capture);
    return true;
}

Json ElectronHost::handleClosePreview(const ElectronRequest&)
{
    m_model->closeCapturePreview();
    return true;
}

Json ElectronHost::handleSelectMicrophoneTapped(const ElectronRequest&)
{
    // A model without a recovery controller shows nothing, yet the reply is still true.
    if (m_model->microphoneRecovery) {
        m_model->microphoneRecovery->show(*m_model, true, false);
    }
    return true;
}

Json ElectronHost::handleMicrophoneRecoveryDismissed(const ElectronRequest&)
{
    if (m_model->microphoneRecovery) {
        m_model->microphoneRecovery->dismiss();
    }
    return true;
}

Json ElectronHost::handleSelectAudioDevice(const ElectronRequest& request)
{
    auto uid = request.string();
    // A missing identifier or controller selects nothing, and the reply doesn't reveal it.
    if (uid && m_model->microphoneRecovery) {
        m_model->microphoneRecovery->select(*uid, *m_model);
    }
    return true;
}

} // namespace orvek

// The Electron host's method dispatch: the policy gate, the table of method names, the session
// argument, and the methods answered here.

#include "OrvekNative/Bridge/ElectronHost.h"
#include "OrvekNative/Shell/LocalError.h"

#include "Platform/Core/DomainError.h"

namespace orvek {

using platform::Json;

// command() consults this set only while the model reports the application blocked; otherwise it
// has no effect. A name here must match its entry in methods() letter for letter, since passing
// the gate does not create a method: a name missing from that table would go on to the unknown
// operation error. While blocked, "snapshot" is answered, but "detail" is refused before any
// session is loaded.
const std::set<std::string, std::less<>>& ElectronHost::recoveryCommands()
{
    // What a blocked user still needs: the state, ending a recording, leaving, and getting the
    // update that lifts the block.
    static const std::set<std::string, std::less<>> names {
        "snapshot",
        "productReady",
        "stop",
        "cancel",
        "shutdown",
        "pause",
        "closePreview",
        "recordingSurfacePresented",
        "analyticsActivity",
        "refreshServices",
        "refreshShortcuts",
        "checkForUpdates",
        "openUpdateDownload",
        "prepareForInstall",
        "trackUpdateRequested",
        "trackUpdateFailed",
    };
    return names;
}

// The table that command() searches. Each entry fills exactly one of the two member pointers and
// leaves the other null: .run for a handler that gives its Json at once, .runAsync for one that
// has to be awaited. Two names may share a handler, as "copySession" and "copyToClipboard" do, and
// the handler is not told which name was used. A new method that must work for a blocked user also
// needs its name in recoveryCommands().
const std::vector<ElectronHost::Method>& ElectronHost::methods()
{
    // One entry per name, in dispatch order.
    static const std::vector<Method> table {
        { .name = "recordingSurfacePresented", .run = &ElectronHost::handleRecordingSurfacePresented },
        { .name = "snapshot", .run = &ElectronHost::handleSnapshot },
        { .name = "productReady", .run = &ElectronHost::handleProductReady },
        { .name = "analyticsActivity", .run = &ElectronHost::handleAnalyticsActivity },
        { .name = "permissionSnapshot", .runAsync = &ElectronHost::handlePermissionSnapshot },
        { .name = "permissionRequestStarted", .run = &ElectronHost::handlePermissionRequestStarted },
        { .name = "permissionRequest", .runAsync = &ElectronHost::handlePermissionRequest },
        { .name = "permissionRequestResolved", .runAsync = &ElectronHost::handlePermissionRequestResolved },
        { .name = "permissionContinue", .runAsync = &ElectronHost::handlePermissionContinue },
        { .name = "completeThemeSetup", .runAsync = &ElectronHost::handleCompleteThemeSetup },
        { .name = "completeTutorial", .runAsync = &ElectronHost::handleCompleteTutorial },
        { .name = "tutorialTranscriptionTrace", .run = &ElectronHost::handleTutorialTranscriptionTrace },
        { .name = "dismissTutorialResult", .run = &ElectronHost::handleDismissTutorialResult },
        { .name = "acceptLegal", .run = &ElectronHost::handleAcceptLegal },
        { .name = "toggle", .run = &ElectronHost::handleToggle },
        { .name = "stop", .runAsync = &ElectronHost::handleStop },
        { .name = "cancel", .runAsync = &ElectronHost::handleCancel },
        { .name = "prepareModels", .runAsync = &ElectronHost::handlePrepareModels },
        { .name = "capture", .run = &ElectronHost::handleCapture },
        { .name = "draw", .run = &ElectronHost::handleDraw },
        { .name = "select", .run = &ElectronHost::handleSelect },
        { .name = "sessionPage", .run = &ElectronHost::handleSessionPage },
        { .name = "sessions", .run = &ElectronHost::handleSessions },
        { .name = "settings", .run = &ElectronHost::handleSettings },
        { .name = "showRecordingShortcutSettings", .run = &ElectronHost::handleShowRecordingShortcutSettings },
        { .name = "toggleSidebar", .run = &ElectronHost::handleToggleSidebar },
        { .name = "detail", .run = &ElectronHost::handleDetail },
        { .name = "editReviewText", .runAsync = &ElectronHost::handleEditReviewText },
        { .name = "renameSession", .run = &ElectronHost::handleRenameSession },
        { .name = "copySession", .run = &ElectronHost::handleCopySession },
        { .name = "copyToClipboard", .run = &ElectronHost::handleCopySession },
        { .name = "copyImages", .run = &ElectronHost::handleCopyImages },
        { .name = "deleteSession", .run = &ElectronHost::handleDeleteSession },
        { .name = "removeSessionFromApp", .run = &ElectronHost::handleRemoveSessionFromApp },
        { .name = "cancelSessionDeletion", .run = &ElectronHost::handleCancelSessionDeletion },
        { .name = "revealDeletionFolder", .run = &ElectronHost::handleRevealDeletionFolder },
        { .name = "retryAI", .run = &ElectronHost::handleRetryAI },
        { .name = "retryTranscription", .run = &ElectronHost::handleRetryTranscription },
        { .name = "openFolder", .run = &ElectronHost::handleOpenFolder },
        { .name = "createMovie", .run = &ElectronHost::handleCreateMovie },
        { .name = "removeCapture", .run = &ElectronHost::handleRemoveCapture },
        { .name = "annotateCapture", .run = &ElectronHost::handleAnnotateCapture },
        { .name = "undoCapture", .run = &ElectronHost::handleUndoCapture },
        { .name = "includeKeyframe", .run = &ElectronHost::handleIncludeKeyframe },
        { .name = "insertFrame", .run = &ElectronHost::handleInsertFrame },
        { .name = "playback", .run = &ElectronHost::handlePlayback },
        { .name = "pause", .run = &ElectronHost::handlePause },
        { .name = "liveRemove", .run = &ElectronHost::handleLiveRemove },
        { .name = "livePreview", .run = &ElectronHost::handleLivePreview },
        { .name = "closePreview", .run = &ElectronHost::handleClosePreview },
        { .name = "onSelectMicrophoneTapped", .run = &ElectronHost::handleSelectMicrophoneTapped },
        { .name = "onDictationFailDismissed", .run = &ElectronHost::handleMicrophoneRecoveryDismissed },
        { .name = "onAudioDeviceSelectDismissed", .run = &ElectronHost::handleMicrophoneRecoveryDismissed },
        { .name = "selectAudioDevice", .run = &ElectronHost::handleSelectAudioDevice },
        { .name = "shortcutEditing", .run = &ElectronHost::handleShortcutEditing },
        { .name = "shortcut", .run = &ElectronHost::handleShortcut },
        { .name = "chooseSaveFolder", .run = &ElectronHost::handleChooseSaveFolder },
        { .name = "setting", .run = &ElectronHost::handleSetting },
        { .name = "aiAvailable", .run = &ElectronHost::handleAIAvailable },
        { .name = "dismissNotice", .run = &ElectronHost::handleDismissNotice },
        { .name = "openResult", .run = &ElectronHost::handleOpenResult },
        { .name = "dismiss", .run = &ElectronHost::handleDismiss },
        { .name = "checkForUpdates", .run = &ElectronHost::handleCheckForUpdates },
        { .name = "openUpdateDownload", .run = &ElectronHost::handleOpenUpdateDownload },
        { .name = "refreshShortcuts", .run = &ElectronHost::handleRefreshShortcuts },
        { .name = "enableModifierShortcuts", .run = &ElectronHost::handleEnableModifierShortcuts },
        { .name = "refreshServices", .runAsync = &ElectronHost::handleRefreshServices },
        { .name = "trackUpdateRequested", .run = &ElectronHost::handleTrackUpdateRequested },
        { .name = "trackUpdateFailed", .run = &ElectronHost::handleTrackUpdateFailed },
        { .name = "asset", .run = &ElectronHost::handleAsset },
        { .name = "prepareForInstall", .run = &ElectronHost::handlePrepareForInstall },
        { .name = "shutdown", .runAsync = &ElectronHost::handleShutdown },
    };
    return table;
}

// Lists the names in table order, shared handlers included once per name. The views refer to text
// that lives as long as the static table, so they stay valid after the return. Going through the
// entries by reference keeps it so, as no view can then point into a temporary copy.
std::vector<std::string_view> ElectronHost::methodNames()
{
    std::vector<std::string_view> names;
    for (const auto& method : methods()) {
        names.push_back(method.name);
    }
    return names;
}

// Runs one method by name for receive(), which turns the result into a "result" reply and an
// exception into an "error" reply holding its text. The order is gate, lookup, call. The arguments
// are taken by value because this is a coroutine: they are kept in its frame and outlive a
// suspension, where a reference to the caller's string might not.
platform::Awaitable<Json> ElectronHost::command(std::string method, std::optional<Json> value)
{
    // The host stays alive while an awaiting method runs, whatever the caller holds.
    auto self = shared_from_this();
    ElectronRequest request(std::move(value));
    // The gate comes before the lookup, so an unknown name also gets the policy error.
    if (m_model->applicationBlocked() && !recoveryCommands().contains(method)) {
        // Both reasons for a block share one domain and code and differ only in the description.
        // The unverified policy is looked at first, so it wins when an update is required as well.
        throw platform::DomainError(policyErrorDomain, policyErrorCode,
            std::string(m_model->policyAccessBlocked() ? policyUnverifiedDescription : updateRequiredDescription));
    }
    // The first match wins, so a second entry with the same name would never run. The pointer
    // refers to the static table and therefore stays valid across the co_await below.
    const Method* found = nullptr;
    for (const auto& entry : methods()) {
        if (entry.name == method) {
            found = &entry;
            break;
        }
    }
    // A plain handler finishes without suspending, so it can borrow the request from this frame.
    if (found && found->run) {
        co_return (this->*found->run)(request);
    }
    // An awaited handler is given the request by move; nothing here reads it afterwards.
    if (found && found->runAsync) {
        co_return co_await (this->*found->runAsync)(std::move(request));
    }
    // Reached when no entry has the name. The comparison is exact, so "Snapshot" ends here
    // although "snapshot" is a method.
    throw LocalError(unknownOperationMessage);
}

// Turns a request into a session that may be used now, or throws. A missing id, text that is no
// UUID, an unknown session and an expired one all give the same message, so the front end cannot
// tell them apart. A caller such as handleDetail() needs no check of its own.
Session ElectronHost::resolveSession(const ElectronRequest& request)
{
    // The id may be the request's own text or stand under "sessionID"; the second is tried only
    // when the first is absent.
    auto text = request.string();
    if (!text) {
        text = request.string("sessionID");
    }
    if (!text) {
        throw LocalError(unavailableSessionMessage);
    }
    // Text that does not parse is refused here, before the store is asked for anything.
    auto id = platform::UUID::fromString(*text);
    if (!id) {
        throw LocalError(unavailableSessionMessage);
    }
    // The load's own errors (a store that cannot be read) reach the front end as they are.
    auto session = m_model->sessionDetail(*id);
    // A well-formed id with no session behind it is an ordinary case, for instance when the front
    // end still shows one that has been deleted.
    if (!session) {
        throw LocalError(unavailableSessionMessage);
    }
    // Retention 0 keeps a session for good, however old.
    if (session->retentionDays > 0 && session->expiresAt() <= m_model->clock()->date()) {
        // The limit itself counts as expired: with an expiry of 12:00:00, a request at 11:59:59
        // gets the session and one at 12:00:00 is refused. The time comes from the model's clock,
        // not directly from the system, so both sides follow the same clock when it is replaced.
        throw LocalError(unavailableSessionMessage);
    }
    // The explicit move is needed because *session is not a local variable by name; a plain return
    // would copy the whole session with its captures and speech.
    return std::move(*session);
}

// The state goes out as the reply, and receive() then publishes it once more as a "snapshot"
// event, because it forces a publication after this method.
Json ElectronHost::handleSnapshot(const ElectronRequest&) { return snapshot(); }

// Gives the same answer as "snapshot" and records nothing about the front end being ready.
Json ElectronHost::handleProductReady(const ElectronRequest&) { return snapshot(); }

// resolveSession() throws before detail() starts, so no part of an expired or unknown session is
// read for the reply.
Json ElectronHost::handleDetail(const ElectronRequest& request) { return detail(resolveSession(request)); }

} // namespace orvek

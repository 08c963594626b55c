// Actions on stored sessions: copy the pointer prompt or the screenshots, undo a review edit,
// delete a session and settle a deletion that failed (see the block comment in AppModel.h).

#include "OrvekNative/App/AppModel.h"

#include "OrvekNative/Shell/ClipboardExport.h"
#include "OrvekNative/Shell/LocalError.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/Sleep.h"
#include "Platform/Core/CancellationError.h"
#include "Platform/Pasteboard/Pasteboard.h"
#include "Platform/Workspace/Workspace.h"

namespace orvek {

// Carries out the user's actions on stored sessions and reports their outcome through messages,
// the toast or a reloaded list. Deletion can take two steps: delete_() cancels the session's work
// and asks the store, and if the store fails it leaves the id and path in deletionFallback.
// resolveDeletion() and revealDeletionFolder() then act only for the id held there. The busy flag
// blocks undo and deletion, but not copying.
bool AppModel::copy(const Session& session, bool notify)
{
    if (!writePointerPrompt(session, notify ? "manual" : "automatic")) {
        logger().error("Could not copy the result to the clipboard.");
        setMessage(copyFailedMessage);
        return false;
    }
    setMessage(copiedMessage);
    // An automatic copy changes only the message; the toast is kept for a copy that asks for
    // notice.
    if (notify) {
        showCopyToast(copyToastText);
    }
    return true;
}

void AppModel::showCopyToast(const std::string& text)
{
    // The earlier timer has to go first, or it would wake up and blank the new text before its own
    // time is over.
    copyToastTask.cancel();
    copyToast = text;
    // A fresh value for each toast tells two showings of the same text apart.
    copyToastRevision = platform::UUID::generate();
    // Only a weak reference is held, so a sleeping timer does not keep the model alive.
    copyToastTask = platform::Task<void>::spawn(
        platform::mainExecutor(), [weak = weak_from_this()]() -> platform::Awaitable<void> {
            try {
                co_await platform::sleep(platform::ClockKind::continuous, copyToastDuration);
            } catch (const platform::CancellationError&) {
                co_return; // a newer notice replaced this one
            }
            if (auto model = weak.lock()) {
                model->copyToast = "";
            }
        });
}

void AppModel::copyImages(const Session& session)
{
    const auto& store = m_dependencies.store;
    try {
        const Session published = store->resultSession(session);
        std::vector<platform::PasteboardItem> items
            = ClipboardExport::items(published, store->resultDirectory(session.id));
        // The items are built and checked before the pasteboard is cleared, so a session without
        // screenshots leaves the user's clipboard as it was.
        if (items.empty()) {
            throw LocalError(copyImagesFailedMessage);
        }
        resultPasteboard->clearContents();
        for (const auto& item : items) {
            if (!resultPasteboard->writeItem(item)) {
                throw LocalError(copyImagesFailedMessage);
            }
        }
        track(ProductEvent::imagesCopied);
        const std::size_t count = items.size();
        setMessage("Copied " + std::to_string(count) + " screenshot" + (count == 1 ? "" : "s")
            + ". Check that they all appear after pasting.");
    } catch (const std::exception&) {
        logger().error("Could not copy the screenshots to the clipboard.");
        setMessage(copyImagesFailedMessage);
    }
}

void AppModel::undoReviewCapture(const platform::UUID& sessionID)
{
    if (busy) {
        return;
    }
    bool undone = true;
    try {
        (void)captureUndoHistory.undo(sessionID, *m_dependencies.store);
    } catch (const std::exception&) {
        undone = false;
    }
    // Raised after a failed undo too, while the list is reloaded only after one that did not
    // throw.
    captureUndoRevision = captureUndoRevision.get() + 1;
    if (undone) {
        reload();
    } else {
        setMessage(undoFailedMessage);
    }
}

void AppModel::delete_(const Session& session)
{
    const platform::UUID sessionID = session.id;
    if ((active && active->id == sessionID) || busy) {
        return;
    }
    if (auto movie = movieTasks.find(sessionID); movie != movieTasks.end()) {
        // The handle is copied out because erasing the entry destroys the map's own; the task is
        // cancelled once the map no longer lists it.
        platform::Task<void> task = movie->second;
        movieTasks.erase(movie);
        task.cancel();
    }
    movieStates.mutate([&](auto& states) { states.erase(sessionID); });
    cancelProcessing(sessionID);
    // Looked up before the deletion, so that the fallback can still name the folder if the store
    // fails.
    const std::filesystem::path path = m_dependencies.store->resultDirectory(sessionID);
    dismissResult();
    try {
        m_dependencies.store->delete_(sessionID);
    } catch (const std::exception&) {
        // Selection and list stay untouched here, as the session is not confirmed as deleted. Its
        // movie and processing tasks are already cancelled.
        deletionFallback = std::map<std::string, std::string> { { "id", sessionID.uuidString() },
            { "path", path.string() } };
        return;
    }
    track(ProductEvent::sessionDeleted);
    if (selection.get() == sessionID) {
        selection = std::nullopt;
    }
    reload();
}

bool AppModel::resolveDeletion(const std::string& id, bool remove)
{
    const auto& fallback = deletionFallback.get();
    if (!fallback || !fallback->contains("id") || fallback->at("id") != id) {
        return false;
    }
    // Declining the removal just drops the pending question; the session itself is not touched.
    if (!remove) {
        deletionFallback = std::nullopt;
        return true;
    }
    const std::optional<platform::UUID> sessionID = platform::UUID::fromString(id);
    if (!sessionID || (active && active->id == *sessionID) || busy) {
        return false;
    }
    try {
        // Unlike in delete_(), the store goes first: if it throws, running tasks, the selection
        // and the pending fallback all remain, and the same id can be resolved again.
        m_dependencies.store->removeFromApp(*sessionID);
    } catch (const std::exception&) {
        return false;
    }
    if (auto movie = movieTasks.find(*sessionID); movie != movieTasks.end()) {
        platform::Task<void> task = movie->second;
        movieTasks.erase(movie);
        task.cancel();
    }
    movieStates.mutate([&](auto& states) { states.erase(*sessionID); });
    cancelProcessing(*sessionID);
    dismissResult();
    if (selection.get() == *sessionID) {
        selection = std::nullopt;
    }
    deletionFallback = std::nullopt;
    track(ProductEvent::sessionDeleted);
    reload();
    return true;
}

void AppModel::revealDeletionFolder(const std::string& id)
{
    const auto& fallback = deletionFallback.get();
    // Both keys are checked first because at() throws for a missing one.
    if (!fallback || !fallback->contains("id") || fallback->at("id") != id || !fallback->contains("path")) {
        return;
    }
    (void)workspace->reveal(fallback->at("path"));
}

} // namespace orvek

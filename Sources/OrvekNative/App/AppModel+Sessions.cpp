// The session list (one page of 50, newest first), the detail of one session with a one-entry
// cache keyed by the store's revision, and review edits of a stored session's captures with their
// undo record.

#include "OrvekNative/App/AppModel.h"

#include <algorithm>

namespace orvek {

std::int64_t AppModel::lastSessionPage(std::int64_t count) const
{
    return count <= 0 ? 0 : (count - 1) / sessionPageSize;
}

void AppModel::reloadSessionList()
{
    auto& store = *m_dependencies.store;
    // Each value is assigned as soon as it is read: a failure of the page read keeps the new count
    // and page with the list shown before.
    try {
        sessionCount = store.count();
        sessionPage = std::min(sessionPage.get(), lastSessionPage(sessionCount.get()));
        sessions = store.summaries(sessionPageSize, sessionPage.get() * sessionPageSize);
    } catch (const std::exception&) {
        logger().error("Could not load your sessions. Try reopening Orvek.");
        setMessage(loadFailedMessage);
    }
}

void AppModel::changeSessionPage(std::int64_t page)
{
    sessionPage = std::clamp<std::int64_t>(page, 0, lastSessionPage(sessionCount.get()));
    reloadSessionList();
}

std::optional<Session> AppModel::sessionDetail(const platform::UUID& id)
{
    auto& store = *m_dependencies.store;
    std::optional<std::int64_t> revision;
    if (store.contains(id)) {
        revision = store.revision(id);
    }
    if (!revision) {
        if (detailCache && detailCache->session.id == id) {
            detailCache.reset();
        }
        return std::nullopt;
    }
    if (detailCache && detailCache->session.id == id && detailCache->revision == *revision) {
        return detailCache->session;
    }
    auto loaded = store.load(id);
    if (loaded) {
        detailCache = DetailCache { *revision, *loaded };
    }
    return loaded;
}

bool AppModel::editReviewCaptures(const platform::UUID& sessionID, const ReviewEdit& edit)
{
    // A session still being processed is about to be saved again: the edit is refused, not queued.
    if (busy || processingTasks.contains(sessionID)) {
        return false;
    }
    std::optional<Session> before;
    try {
        before = m_dependencies.store->load(sessionID);
    } catch (const std::exception&) {
        return false;
    }
    if (!before) {
        return false;
    }
    try {
        Session after = edit(*before);
        captureUndoHistory.record(*before, after);
    } catch (const std::exception&) {
        // The edit may already have saved its change; it stays, without an undo entry.
        logger().error("Could not save the screenshot edit. Try again.");
        setMessage(editFailedMessage);
        return false;
    }
    captureUndoRevision = captureUndoRevision.get() + 1;
    reload();
    return true;
}

} // namespace orvek

#pragma once

// Undo of the capture edits made in the review of a stored session (removing a screenshot,
// drawing on one, adding a keyframe as a screenshot).
//
// Each edit is recorded as the session's capture list before and after it. Undoing puts the
// "before" list back, but only while the stored captures are still exactly the recorded "after"
// list, so an undo never throws away what changed since (processing that finished later, say).
// Lists count as equal when their canonical JSON encodings (sorted keys) are identical byte for
// byte: order and every field count. At most 100 edits are kept per session; recording one more
// drops the oldest. The history lives in memory only and is lost when the application quits.
//
// Errors: UndoError (changed) when the captures changed since the edit, CocoaError 4 when the
// session is gone (both drop the session's history), CocoaError 260 when an image of the earlier
// list is missing or lies outside the session folder (the history stays); errors of the store and
// of JSON encoding pass through unchanged.
//
// Threads: a plain class without locks, for the application's main thread only.

#include "CaptureCore/Session/Capture.h"
#include "CaptureCore/Session/Session.h"
#include "Platform/Core/Error.h"
#include "Platform/UUID/UUID.h"

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <set>

namespace orvek {

class SessionStore;

class CaptureUndoHistory {
public:
    // The undo that would discard newer captures.
    class UndoError : public platform::Error {
    public:
        enum class Case { changed };

        explicit UndoError(Case errorCase);

        [[nodiscard]] static std::string description(Case errorCase);

        Case errorCase;
    };

    static constexpr std::size_t limit = 100;

    CaptureUndoHistory() = default;

    // Whether the session has an edit to undo.
    [[nodiscard]] bool canUndo(const platform::UUID& id) const;

    // Records an edit of one session. Nothing is recorded for two different sessions or when both
    // capture lists encode identically. Throws JSON encoding errors; then nothing is recorded.
    void record(const Session& before, const Session& after);

    // Undoes the newest edit of the session: checks that the stored captures are the edit's
    // "after" list and that every image of the "before" list exists inside the session folder,
    // puts the "before" list back, saves and publishes through the store, and forgets the edit.
    // Nothing (and no store access) when there is nothing to undo. The edit stays recorded when
    // loading, the image check, saving or publishing fails.
    [[nodiscard]] std::optional<Session> undo(const platform::UUID& id, SessionStore& store);

    // Forgets the edits of every session the store no longer holds. An error of the store ends
    // the pass; what was forgotten until then stays forgotten.
    void retainExisting(SessionStore& store);

    // Forgets the edits of one session.
    void discard(const platform::UUID& id);

    // Forgets the edits of every session not in `ids`.
    void retain(const std::set<platform::UUID>& ids);

private:
    struct Entry {
        std::vector<Capture> before;
        std::vector<Capture> after;
    };

    // Oldest first.
    std::map<platform::UUID, std::deque<Entry>> m_entries;
};

} // namespace orvek

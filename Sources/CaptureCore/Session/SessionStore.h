#pragma once

// Keeps every recording session on disk.
//
// The store owns the session root: one private folder per session, named by the session's id in
// upper-case UUID text, beside the SQLite index "sessions.sqlite" (SessionDatabase) that holds
// each session's record and list row. Every other part of the application reaches stored
// sessions through this class: it creates a session's folder and first record, saves and reloads
// records, writes the internal prompt "prompt.txt", keeps the processing marker
// "processing.json" that lets interrupted post-recording work resume after a restart, answers
// where a session's result lives (its export folder or its own folder), and deletes sessions one
// by one or once their retention has passed. With an export writer attached (setExports), every
// creation, save and deletion keeps the session's user-visible export folder in step.
//
// Owned folders: the store reads, writes or removes inside a session folder only while it is
// "owned": a real folder (not a symbolic link) directly inside the root whose name parses as a
// UUID. A link named like a session, a plain file or a folder elsewhere is never treated as a
// session folder. This, the index and the export writer's folder identities are the guard
// against folders replaced behind the store's back; nothing is locked.
//
// Files the store writes ("processing.json", "prompt.txt") are written atomically (a temporary
// file in the same folder, then a rename), so a reader never sees a partial file.
//
// Errors are platform::CocoaError by code (4 fileNoSuchFile where a session folder is not owned,
// 257 fileReadNoPermission where something not owned would be removed), or the errors of the file
// system, the index (SessionDatabase::Failure and the decoding errors it passes on) and the export
// writer, passed through unchanged. Nothing is logged here; callers present errors.
//
// Threads: the store has no lock and no thread of its own. Operations are synchronous and run on
// the caller's thread; the application calls them from the main thread only, so calls on one
// store never overlap. Every answer is read from disk or the index at the time of the call.

#include "CaptureCore/Frames/FrameSample.h"
#include "CaptureCore/Session/Output.h"
#include "CaptureCore/Session/Session.h"
#include "CaptureCore/Session/SessionExports.h"
#include "CaptureCore/Session/SessionSummary.h"
#include "Platform/Async/Forward.h"
#include "Platform/Core/Error.h"
#include "Platform/Time/Clock.h"
#include "Platform/Time/Date.h"
#include "Platform/UUID/UUID.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace orvek {

class SessionDatabase;

class SessionStore {
public:
    using Path = std::filesystem::path;
    // The bytes of a processing request as the application model encodes it. The store writes,
    // returns and removes them unchanged and never looks inside.
    using ProcessingPayload = std::vector<std::uint8_t>;

    // The name of the processing marker in a session folder.
    static constexpr const char* processingMarker = "processing.json";
    // The name of the index in the root.
    static constexpr const char* databaseName = "sessions.sqlite";
    // The internal prompt in a session folder.
    static constexpr const char* internalPromptName = "prompt.txt";

    // Opens the store at `root`: creates the folder (with missing parents) with permissions 0700
    // when it does not exist, an existing one is accepted as it is; resolves symbolic links in
    // the path; opens (creating when missing) the index in it. Throws the file system's or the
    // index's error; then no store exists. Nothing else happens: no folder is scanned and no
    // pending deletion is carried out (the next sweep does that). `clock` gives the current date
    // where an edit depends on it (the expiry guard of editingReviewText); by default the
    // process-wide clock.
    explicit SessionStore(const Path& root, std::shared_ptr<platform::Clock> clock = nullptr);
    ~SessionStore();
    SessionStore(const SessionStore&) = delete;
    SessionStore& operator=(const SessionStore&) = delete;

    // The root: standardized, with symbolic links resolved.
    [[nodiscard]] const Path& root() const { return m_root; }
    // root() + "sessions.sqlite".
    [[nodiscard]] Path databaseURL() const;
    // The folder of a session: root() + the id's upper-case UUID text. Touches no file.
    [[nodiscard]] Path directory(const platform::UUID& id) const;

    // The export writer; none by default, and then the store manages session folders only.
    [[nodiscard]] const std::shared_ptr<SessionExports>& exports() const { return m_exports; }
    void setExports(std::shared_ptr<SessionExports> exports) { m_exports = std::move(exports); }

    // Stores a new session: makes its folder (0700) and an empty "frames/" in it; then, stopping
    // at the first error, the export folder and its marker (with an export writer), the first
    // record (revision 1) and the first publication. A folder that already exists fails with the
    // file system's error and nothing else happens. When a step after the folders fails and an
    // export writer is attached, what was made is taken back (export folder, session folder,
    // index row) before the error is rethrown; when the export folder cannot be taken back, the
    // rest stays too, so the session can still be deleted as a whole.
    void create(const Session& session);

    // Writes the record and list row to the index, raising the revision by one. Throws 4 when the
    // session folder is not owned.
    void saveMetadata(const Session& session);

    // Brings the export folder up to date with the session folder (a full publication), first
    // removing what killed operations left there (as the export preparation does). Throws 4 when
    // the session folder is not owned; does nothing more without an export writer.
    void publish(const Session& session);

    // saveMetadata(), then publish().
    void save(const Session& session);

    // The stored record, refreshed from the frame log once the recording has ended: the keyframe
    // count from a current cluster index that covers every frame, and the end times of captures
    // that have none from the keyframe intervals. An unreadable log or index leaves the stored
    // values. The refreshed values are not written back. Nothing when the folder is not owned or
    // the index has no record; throws the index's errors.
    [[nodiscard]] std::optional<Session> load(const platform::UUID& id);

    // Every stored session, newest first, as load(id) gives them (sessions it finds nothing for
    // are left out). The first error ends the loop and is thrown.
    [[nodiscard]] std::vector<Session> load();

    // Whether the index has a record of the session and its folder is owned.
    [[nodiscard]] bool contains(const platform::UUID& id);

    // The index's list row, list page, revision and row count.
    [[nodiscard]] std::optional<SessionSummary> summary(const platform::UUID& id);
    [[nodiscard]] std::vector<SessionSummary> summaries(std::int64_t limit, std::int64_t offset);
    [[nodiscard]] std::optional<std::int64_t> revision(const platform::UUID& id);
    [[nodiscard]] std::int64_t count();

    // Deletes a session: marks the deletion as pending in the index, removes the export folder
    // (a failure there is ignored), removes the session folder, then the index row. A session
    // folder that is already gone only loses its index row (the export folder is left alone).
    // Throws 257 and removes nothing when something not owned sits at the folder's path. When the
    // folder cannot be removed, its error is thrown and the pending mark stays, so the next
    // sweep() finishes the deletion.
    void delete_(const platform::UUID& id);

    // Takes a session out of the application but leaves its export folder for the user: removes
    // the session folder, then the index row. Throws 257 when the folder is not owned (missing
    // too).
    void removeFromApp(const platform::UUID& id);

    // Deletes every session whose expiry is not later than `now` and every session marked as
    // pending deletion, except those in `excluding`. A failure does not stop the sweep; the first
    // one is thrown after every session was tried. The index's errors in listing are thrown before
    // anything is deleted.
    void sweep(platform::Date now, const std::set<platform::UUID>& excluding);

    // Where the session's result lives: the export folder named by its marker when an export
    // writer is attached and the marker reads and decodes, otherwise the session folder. Whether
    // the export folder exists is not tested. Never fails.
    [[nodiscard]] Path resultDirectory(const platform::UUID& id) const;

    // The session as published: capture file names pointing into the export folder (unchanged
    // without an export writer or a readable marker).
    [[nodiscard]] Session resultSession(const Session& session) const;

    // "walkthrough.mp4" when the result lives in the session folder, else "Recording.mp4".
    [[nodiscard]] std::string movieName(const Session& session) const;

    // The prompt text of the session for its result folder and the given preparation.
    [[nodiscard]] std::string resultText(const Session& session, const Output::Preparation& preparation) const;

    // The prompt file of the result: "prompt.txt" in the session folder, or "Prompt.html" in the
    // export folder.
    [[nodiscard]] Path resultPromptURL(const platform::UUID& id) const;

    // The short clipboard text that names resultPromptURL().
    [[nodiscard]] std::string pointerPrompt(const Session& session) const;

    // Writes resultText() as UTF-8 to "prompt.txt" in the session folder (also when the result
    // lives in an export folder). Throws 4 when the folder is not owned, or the write's error.
    void writeInternalPrompt(const Session& session, const Output::Preparation& preparation);

    // Writes the payload as "processing.json" in the session folder, replacing an earlier one.
    // Throws 4 when the folder is not owned, or the write's error.
    void markProcessing(const platform::UUID& id, const ProcessingPayload& payload);
    // The payload written by markProcessing(); nothing when the folder is not owned or the marker
    // cannot be read. Never fails.
    [[nodiscard]] std::optional<ProcessingPayload> processingPayload(const platform::UUID& id) const;
    // Removes the marker when the folder is owned. Never fails; a missing marker is fine.
    void clearProcessing(const platform::UUID& id);
    // The sessions, newest first, whose owned folder holds a processing marker (any kind of item).
    // An index that cannot be read gives an empty list. Never fails.
    [[nodiscard]] std::vector<platform::UUID> unfinishedProcessing() const;

    // Review edits of a stored session. Each loads the current record, refuses an edit that no
    // longer fits it and returns the edited session. All throw 4 when the session folder is not
    // owned or the index has no record.

    // Sets or clears the custom title: the title trimmed of white space and line breaks, absent
    // when that is empty. Throws 514 for more than 200 characters or an inner line break. Saves
    // the record only; the export folder follows with the caller's next publication.
    void rename(const platform::UUID& id, const std::string& title);

    // One edit of the presented transcript or summary, applied to a copy of the record that is
    // returned unsaved. `field` is "transcript" (passage `index`), "nugget" (`expected` and `text`
    // are whole summaries in JSON), "title", "summary" or "point" (point `index`). The edit is
    // made only while the stored text equals `expected` (canonically), so an editor showing an
    // older state cannot overwrite a newer one. Throws 512 for a stale expected text, an index out
    // of range, an expired session, a text over 100,000 characters, no summary to edit or an
    // unknown field; JSON decoding errors of "nugget" pass through.
    [[nodiscard]] Session editingReviewText(const platform::UUID& id, const std::string& field, std::int64_t index,
        const std::string& expected, const std::string& text);

    // Removes every capture with the given id (none is fine), saves and publishes. The image file
    // stays.
    Session removeCapture(const platform::UUID& captureID, const platform::UUID& sessionID);

    // Writes the drawn-on image as "drawing-<UUID>.jpg" in the session folder and makes it the
    // capture's image: kind drawing, the strokes appended, and with `numberStrokes` the count of
    // numbered strokes raised by the given strokes that hold a point. Saves and publishes. Throws
    // 4 for a capture id not in the session; a failed image write changes nothing.
    Session annotateCapture(const platform::UUID& captureID, const platform::UUID& sessionID,
        std::span<const std::uint8_t> jpeg, const std::vector<std::vector<Point>>& strokes, bool numberStrokes);

    // Turns a keyframe of the review timeline into a manual capture of its frame file, kept in
    // time order; saves, publishes and rewrites "prompt.txt". A frame already used as a capture
    // returns the session unchanged. Throws 260 unless the frame file is an existing item under
    // "frames/" whose path, links resolved, stays inside the session folder.
    Session include(const KeyframeInterval& keyframe, const platform::UUID& sessionID);

    // Export preparation: brings the session's export folder up to date without copying on the
    // main loop and without ever publishing a copy of a session that changed meanwhile.
    //
    // The checks run on the main loop: the folder is owned, the record is saved (savePreparing
    // only) and its revision read, the folder's identity taken, and an unusable export moved to
    // the fallback root. The copying (SessionExports::prepare) runs in a detached task; a
    // cancellation of the calling task is passed on to it while the call waits. Back on the main
    // loop the folder must still be owned, with the same identity and revision (else the
    // PublicationFailure stale), before the publication is committed. A failure other than
    // cancellation or staleness asks the export writer to relocate the export (forced after a
    // failure on the export side) and, when it moved, tries exactly once more.
    //
    // Every failure is recorded in "export-failure.json" in the session folder (only while that
    // folder is owned) and thrown; the record is removed just before the commit begins (a failed
    // commit records again), so a success leaves none. After the checks, what killed operations
    // left in the session folder and its export folder is removed (removeLeftovers()). Thrown: CocoaError 4 (folder not
    // owned, no record), platform::CancellationError, PublicationFailure, the errors of the
    // index, the file system and the export writer. After the first attempt a failure on the
    // export side is thrown as its underlying error; after the second as PublicationFailure
    // destination.
    //
    // Main loop only; the caller keeps the store alive until the call completes. Calls for one
    // session may overlap: the revalidation and the commit's own checks decide which publishes.
    //
    // savePreparingExports: saves the record first, then a full publication.
    [[nodiscard]] platform::Awaitable<void> savePreparingExports(Session session, Output::Preparation preparation);
    // A full publication of the stored record's session.
    [[nodiscard]] platform::Awaitable<void> publishPreparingExports(Session session, Output::Preparation preparation);
    // Only "Recording.mp4", with every stage ready.
    [[nodiscard]] platform::Awaitable<void> publishMoviePreparingExports(Session session);
    // Screenshots, movie and prompt page; published keyframes stay.
    [[nodiscard]] platform::Awaitable<void> publishPromptPreparingExports(Session session, Output::Preparation preparation);

    // The name prefix of the drawn-over capture images that annotateCapture() writes.
    static constexpr const char* drawingPrefix = "drawing-";

    // The failure record of the last failed export preparation, in the session folder.
    static constexpr const char* exportFailureName = "export-failure.json";

    // A failed export preparation that is not an error of the session itself.
    class PublicationFailure : public platform::Error {
    public:
        enum class Case {
            // The export side failed: the commit, or the preparation for a reason other than a
            // missing or unreadable source file. `underlying` holds that error.
            destination,
            // The session changed while the copy was made: its folder is no longer owned or was
            // replaced, or its record was saved again.
            stale,
        };

        [[nodiscard]] static PublicationFailure destination(std::exception_ptr underlying);
        [[nodiscard]] static PublicationFailure stale();

        Case failureCase;
        // The export side's error (destination only).
        std::exception_ptr underlying;

    private:
        PublicationFailure(Case failureCase, std::exception_ptr underlying, const std::string& message);
    };

private:
    struct AttemptFailure;

    [[nodiscard]] platform::Awaitable<void> prepareExports(
        Session session, bool saving, SessionExports::Scope scope, Output::Preparation preparation);
    [[nodiscard]] platform::Awaitable<std::optional<AttemptFailure>> publishOnce(Session session,
        std::string identity, std::int64_t revision, bool withExports, SessionExports::Scope scope,
        Output::Preparation preparation);
    void recordExportFailure(const platform::UUID& id, std::exception_ptr error, const std::string& stage) noexcept;
    // Removes what killed writes and publications left in the owned session folder and its export
    // folder (SessionExports::removeLeftovers, with the files this store writes).
    static void removeLeftovers(const Path& folder) noexcept;

    [[nodiscard]] bool isOwnedDirectory(const Path& url) const;
    // The session's folder; throws 4 when it is not owned.
    Path requireOwned(const platform::UUID& id) const;
    // The index's record of a session with an owned folder; throws 4 when there is none.
    [[nodiscard]] Session storedRecord(const platform::UUID& id);
    // load(id); throws 4 when it finds nothing.
    [[nodiscard]] Session loadedSession(const platform::UUID& id);
    void undoCreate(const Session& session) noexcept;

    Path m_root;
    std::shared_ptr<platform::Clock> m_clock;
    std::shared_ptr<SessionExports> m_exports;
    std::unique_ptr<SessionDatabase> m_database;
};

} // namespace orvek

#pragma once

// The SQLite index of all stored sessions: one file, "sessions.sqlite", in the session root.
//
// For every session it keeps the list row (SessionSummary, so that listing never decodes whole
// sessions), the whole Session record with a revision number, and an optional mark that a
// deletion of the session has begun. SessionStore is its only owner and caller.
//
// Tables (created by create() when missing; PRAGMA user_version is 1 for this schema):
//   sessions          id TEXT PRIMARY KEY (upper-case UUID text), created_at REAL (seconds since
//                     1970), expires_at REAL (seconds since 1970; NULL when kept without expiry),
//                     summary BLOB
//   session_details   id (deleted with its sessions row), payload BLOB, revision INTEGER (1 when
//                     first written, raised by one by every later save)
//   pending_deletions id (deleted with its sessions row)
// Both blobs are binary property lists of the record's keyed form, with dates stored as
// property-list dates (DateCoding::propertyListDates) and absent optionals left out.
//
// Errors: SQLite failures, an unsafe file and an unknown schema throw Failure; encoding and
// decoding errors of the blobs (platform::PropertyListError, platform::JsonError) pass through
// unchanged. A failed save is rolled back, so a session's list row and record always change
// together and the revision is raised only by a committed save. The one exception to "decoding
// errors pass through" is summaries(): a row whose summary cannot be decoded is skipped and
// logged, so that one damaged row does not empty the whole session list.
//
// Threads: every operation is synchronous and holds one recursive lock from its first statement
// to its last (save(): from BEGIN to COMMIT or ROLLBACK; both blobs are encoded before that lock
// is taken, under a lock of their own, into two buffers the object keeps for the next save: the
// record of a long recording is megabytes, and new memory for it at every save is paged in and
// zeroed again each time, which costs more than writing the record; buffers grown beyond 16 MiB
// are given back after the save), and the connection is opened in SQLite's serialized mode, so the object may be
// called from any thread. Other connections to the same file are waited for up to 5 s. Statements
// are prepared for each call and finalized before it returns. The connection stays open for the
// life of the object.

#include "CaptureCore/Session/Session.h"
#include "CaptureCore/Session/SessionSummary.h"
#include "Platform/Core/Error.h"
#include "Platform/Time/Date.h"
#include "Platform/UUID/UUID.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace orvek {

class SessionDatabase {
public:
    // The errors of the index. They carry no text of their own: callers turn them into their own
    // messages. what() is the generic "The operation couldn’t be completed. (…)" form.
    class Failure : public platform::Error {
    public:
        enum class Kind {
            database, // a statement failed to prepare, bind, step or commit, or the file is unsafe
            corruptMetadata, // a NULL or empty value where one is needed, an id that is not a UUID, or
                             // a record whose id differs from the one asked for
            unsupportedVersion, // the file's user_version is above 1
        };

        explicit Failure(Kind kind, int resultCode = 0);

        Kind kind;
        // SQLite's extended result code of a database failure (0 when none applies); for the log.
        int resultCode = 0;
    };

    // Which identifiers ids() lists.
    enum class PendingDeletion {
        ignored, // all sessions, or the expired ones when a date is given
        only, // the sessions whose deletion has begun and not finished (the date plays no part)
    };

    // The largest schema version this code reads and writes.
    static constexpr std::int64_t schemaVersion = 1;

    // Opens (creating when missing) the database at `url`:
    //   1. refuses with Failure::database when the file, or the same path with "-wal" or "-shm"
    //      appended, is a symbolic link (nothing is opened);
    //   2. opens read-write with create in serialized mode (Failure::database on failure);
    //   3. sets the file's permissions to 0600 (the file operation's CocoaError is thrown);
    //   4. waits up to 5,000 ms for locks of other connections;
    //   5. refuses with Failure::unsupportedVersion a user_version above 1, before anything could
    //      change the file;
    //   6. turns on foreign keys, write-ahead logging, synchronous=FULL and secure_delete, and sets
    //      a page cache of 16 MiB (Failure::database on failure);
    //   7. creates the schema in one immediate transaction (a no-op for an existing version-1
    //      file; Failure::database after a rollback on failure).
    // On any failure no connection stays open.
    [[nodiscard]] static std::unique_ptr<SessionDatabase> create(const std::filesystem::path& url);

    ~SessionDatabase();
    SessionDatabase(const SessionDatabase&) = delete;
    SessionDatabase& operator=(const SessionDatabase&) = delete;

    // Writes the session's list row and record in one BEGIN IMMEDIATE transaction: inserts them,
    // or updates them in place (a pending-deletion mark survives) and raises the revision by one.
    // expires_at is Session::expiresAt() in seconds since 1970, or NULL when retentionDays is 0.
    void save(const Session& session);

    // The record of the session; nothing when there is no row. Failure::corruptMetadata for an
    // empty blob or a record that carries another id.
    [[nodiscard]] std::optional<Session> load(const platform::UUID& id);

    // The revision of the session's record; nothing when there is no row.
    [[nodiscard]] std::optional<std::int64_t> revision(const platform::UUID& id);

    // The stored list row of the session; nothing when there is no row. Failure::corruptMetadata
    // for an empty blob. The row's own id is not compared with `id`.
    [[nodiscard]] std::optional<SessionSummary> summary(const platform::UUID& id);

    // A page of list rows, newest created_at first, ties by id text descending. A negative limit
    // or offset counts as 0. Rows whose summary cannot be decoded are skipped (and logged). A page
    // asked for at the offset where the previous one ended is found by key, not by re-reading the
    // rows before it; the result is the same.
    [[nodiscard]] std::vector<SessionSummary> summaries(std::int64_t limit, std::int64_t offset);

    // Session identifiers:
    //   PendingDeletion::only: those marked by beginDeletion() and not yet deleted;
    //   PendingDeletion::ignored, no date: all sessions, newest first;
    //   PendingDeletion::ignored, a date: the sessions with an expiry not later than the date
    //   (sessions kept without expiry never appear).
    // Failure::corruptMetadata for an id that is NULL or not a UUID.
    [[nodiscard]] std::vector<platform::UUID> ids(
        std::optional<platform::Date> expiredAt, PendingDeletion pendingDeletion);

    // Marks that the deletion of the session has begun. An id without a row marks nothing;
    // marking twice keeps one mark.
    void beginDeletion(const platform::UUID& id);

    // Deletes the session's row and with it its record and its pending-deletion mark. An id
    // without a row changes nothing.
    void delete_(const platform::UUID& id);

    // Runs a query given as literal SQL text and returns the first column of its first row as an
    // integer (Failure::database when there is no row). Never pass text that holds values.
    [[nodiscard]] std::int64_t scalar(std::string_view sql);

private:
    SessionDatabase() = default;
    void open(const std::filesystem::path& url);
    void close();
    void execute(const char* sql);
    void createSchema();

    // Where the last page of summaries() ended, so that the next page is found by key.
    struct PageCursor {
        std::int64_t nextOffset = 0;
        double createdAt = 0;
        std::string id;
        std::int64_t dataVersion = 0;
    };

    sqlite3* m_handle = nullptr;
    std::recursive_mutex m_lock;
    // The blobs of the last save, whose storage the next one reuses; taken before m_lock.
    std::mutex m_blobLock;
    std::vector<std::uint8_t> m_summaryBlob;
    std::vector<std::uint8_t> m_payloadBlob;
    std::optional<PageCursor> m_pageCursor;
};

} // namespace orvek

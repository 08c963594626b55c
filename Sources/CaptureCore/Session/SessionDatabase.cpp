#include "CaptureCore/Session/SessionDatabase.h"

#include "CaptureCore/Session/StoredRecords.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/PropertyList/PropertyList.h"
#include "SupportCore/OrvekDiagnosticLogger.h"

#include <algorithm>
#include <limits>
#include <span>
#include <sqlite3.h>
#include <string>

namespace orvek {

namespace {

using Failure = SessionDatabase::Failure;

// SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX.
constexpr int openFlags = 0x10006;
static_assert(openFlags == (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX));
constexpr int busyTimeoutMilliseconds = 5000;
constexpr unsigned filePermissions = 0600;
// The most memory save() keeps for the blobs of the next save.
constexpr std::size_t retainedBlobBytes = 16 << 20;

constexpr const char* schemaStatements[] = {
    "CREATE TABLE IF NOT EXISTS sessions (id TEXT PRIMARY KEY, created_at REAL NOT NULL, expires_at REAL, "
    "summary BLOB NOT NULL)",
    "CREATE INDEX IF NOT EXISTS sessions_created ON sessions(created_at DESC, id DESC)",
    "CREATE INDEX IF NOT EXISTS sessions_expiry ON sessions(expires_at) WHERE expires_at IS NOT NULL",
    "CREATE TABLE IF NOT EXISTS session_details (id TEXT PRIMARY KEY REFERENCES sessions(id) ON DELETE "
    "CASCADE, payload BLOB NOT NULL, revision INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS pending_deletions (id TEXT PRIMARY KEY REFERENCES sessions(id) ON DELETE "
    "CASCADE)",
    "PRAGMA user_version=1",
};

constexpr const char* connectionPragmas[] = {
    "PRAGMA foreign_keys=ON",
    "PRAGMA journal_mode=WAL",
    "PRAGMA synchronous=FULL",
    "PRAGMA secure_delete=ON",
    // A page cache of up to 16 MiB (SQLite's default is 2 MiB): the record of a long recording
    // (a few MiB of overflow pages) is then read from the cache at every load, instead of from
    // the file again because it does not fit.
    "PRAGMA cache_size=-16384",
};

constexpr std::string_view upsertSession = "INSERT INTO sessions VALUES (?, ?, ?, ?) ON CONFLICT(id) DO "
                                           "UPDATE SET created_at=excluded.created_at, "
                                           "expires_at=excluded.expires_at, summary=excluded.summary";
constexpr std::string_view upsertDetails = "INSERT INTO session_details VALUES (?, ?, 1) ON CONFLICT(id) DO "
                                           "UPDATE SET payload=excluded.payload, revision=revision+1";
constexpr std::string_view selectPayload = "SELECT payload FROM session_details WHERE id=?";
constexpr std::string_view selectRevision = "SELECT revision FROM session_details WHERE id=?";
constexpr std::string_view selectSummary = "SELECT summary FROM sessions WHERE id=?";
constexpr std::string_view selectSummaries
    = "SELECT summary, created_at, id FROM sessions ORDER BY created_at DESC, id DESC LIMIT ? OFFSET ?";
// The page after a known row, found through the sessions_created index instead of re-reading
// every row before it.
constexpr std::string_view selectSummariesAfter = "SELECT summary, created_at, id FROM sessions "
                                                  "WHERE (created_at, id) < (?, ?) ORDER BY created_at DESC, id DESC LIMIT ?";
constexpr std::string_view selectPendingIds = "SELECT id FROM pending_deletions";
constexpr std::string_view selectAllIds = "SELECT id FROM sessions ORDER BY created_at DESC, id DESC";
constexpr std::string_view selectExpiredIds
    = "SELECT id FROM sessions WHERE expires_at IS NOT NULL AND expires_at<=?";
constexpr std::string_view insertPendingDeletion
    = "INSERT OR IGNORE INTO pending_deletions SELECT id FROM sessions WHERE id=?";
constexpr std::string_view deleteSession = "DELETE FROM sessions WHERE id=?";

const OrvekDiagnosticLogger& logger()
{
    static const OrvekDiagnosticLogger instance("ai.orvek.diagnostics", "SessionDatabase");
    return instance;
}

// One prepared statement, finalized when it goes out of scope. Every value is bound as a
// parameter; text is copied by SQLite before the bind call returns, blobs are read in place and
// must outlive the statement.
class Statement {
public:
    Statement(sqlite3* handle, std::string_view sql)
        : m_handle(handle)
    {
        if (sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
            throw Failure(Failure::Kind::database, SQLITE_TOOBIG);
        int result
            = sqlite3_prepare_v2(handle, sql.data(), static_cast<int>(sql.size()), &m_statement, nullptr);
        if (result != SQLITE_OK)
            throw Failure(Failure::Kind::database, sqlite3_extended_errcode(handle));
        // Text without a statement (empty, or only a comment) prepares to nothing.
        if (!m_statement)
            throw Failure(Failure::Kind::database, SQLITE_MISUSE);
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void bindText(int index, const std::string& text)
    {
        check(sqlite3_bind_text(
            m_statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
    }
    void bindBlob(int index, const std::vector<std::uint8_t>& bytes)
    {
        if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
            throw Failure(Failure::Kind::database, SQLITE_TOOBIG);
        check(sqlite3_bind_blob(m_statement, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC));
    }
    void bindDouble(int index, double value) { check(sqlite3_bind_double(m_statement, index, value)); }
    void bindInt64(int index, std::int64_t value) { check(sqlite3_bind_int64(m_statement, index, value)); }
    void bindNull(int index) { check(sqlite3_bind_null(m_statement, index)); }

    // SQLITE_ROW or SQLITE_DONE; anything else is Failure::database.
    [[nodiscard]] int step()
    {
        int result = sqlite3_step(m_statement);
        if (result != SQLITE_ROW && result != SQLITE_DONE)
            throw Failure(Failure::Kind::database, sqlite3_extended_errcode(m_handle));
        return result;
    }
    void stepToDone()
    {
        if (step() != SQLITE_DONE)
            throw Failure(Failure::Kind::database, SQLITE_ROW);
    }

    // Column 0 as bytes; empty for NULL and for an empty blob.
    [[nodiscard]] std::span<const std::uint8_t> blob() const
    {
        const void* data = sqlite3_column_blob(m_statement, 0);
        int size = sqlite3_column_bytes(m_statement, 0);
        if (!data || size <= 0)
            return {};
        return { static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size) };
    }
    [[nodiscard]] double realColumn(int column) const { return sqlite3_column_double(m_statement, column); }
    [[nodiscard]] std::string textColumn(int column) const
    {
        const unsigned char* data = sqlite3_column_text(m_statement, column);
        return data ? std::string(reinterpret_cast<const char*>(data),
                          static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column)))
                    : std::string();
    }
    // Column 0 as text; nothing for NULL.
    [[nodiscard]] std::optional<std::string> text() const
    {
        const unsigned char* data = sqlite3_column_text(m_statement, 0);
        if (!data)
            return std::nullopt;
        return std::string(reinterpret_cast<const char*>(data),
            static_cast<std::size_t>(sqlite3_column_bytes(m_statement, 0)));
    }
    [[nodiscard]] std::int64_t int64() const { return sqlite3_column_int64(m_statement, 0); }

private:
    void check(int result) const
    {
        if (result != SQLITE_OK)
            throw Failure(Failure::Kind::database, result);
    }

    sqlite3* m_handle;
    sqlite3_stmt* m_statement = nullptr;
};

// Decodes a record from a stored blob. A property-list error or a decoding error is thrown as the
// codec and the record's decoder throw it.
template <typename Record> Record decodeBlob(std::span<const std::uint8_t> blob)
{
    Record record;
    decodeStored(blob, record);
    return record;
}

// The record in the blob of the one row that `sql` selects for the id; nothing when there is no
// row. An empty or NULL blob is Failure::corruptMetadata.
template <typename Record>
std::optional<Record> readRecord(sqlite3* handle, std::string_view sql, const platform::UUID& id)
{
    Statement select(handle, sql);
    select.bindText(1, id.uuidString());
    if (select.step() == SQLITE_DONE)
        return std::nullopt;
    auto blob = select.blob();
    if (blob.empty())
        throw Failure(Failure::Kind::corruptMetadata);
    return decodeBlob<Record>(blob);
}

// The error number is the kind's position in the enumeration.
std::string describeFailure(Failure::Kind kind)
{
    return "The operation couldn’t be completed. (CaptureCore.SessionDatabase.Failure error "
        + std::to_string(static_cast<int>(kind)) + ".)";
}

// Whether the item at the path is a symbolic link. An item that cannot be examined (most often
// one that does not exist yet) is not.
bool isSymbolicLink(const std::filesystem::path& path)
{
    try {
        return platform::files::isSymbolicLink(path);
    } catch (const platform::CocoaError&) {
        return false;
    }
}

} // namespace

SessionDatabase::Failure::Failure(Kind kind, int resultCode)
    : Error(describeFailure(kind))
    , kind(kind)
    , resultCode(resultCode)
{
}

std::unique_ptr<SessionDatabase> SessionDatabase::create(const std::filesystem::path& url)
{
    std::unique_ptr<SessionDatabase> database(new SessionDatabase());
    database->open(url);
    return database;
}

SessionDatabase::~SessionDatabase()
{
    close();
}

void SessionDatabase::close()
{
    if (m_handle) {
        sqlite3_close(m_handle);
        m_handle = nullptr;
    }
}

void SessionDatabase::execute(const char* sql)
{
    int result = sqlite3_exec(m_handle, sql, nullptr, nullptr, nullptr);
    if (result != SQLITE_OK)
        throw Failure(Failure::Kind::database, sqlite3_extended_errcode(m_handle));
}

void SessionDatabase::open(const std::filesystem::path& url)
{
    // SQLite keeps its write-ahead log and shared memory beside the database under these names; a
    // link at any of them would let another file be written in their place.
    for (const char* suffix : { "", "-wal", "-shm" }) {
        if (isSymbolicLink(url.string() + suffix))
            throw Failure(Failure::Kind::database);
    }

    int result = sqlite3_open_v2(url.c_str(), &m_handle, openFlags, nullptr);
    if (result != SQLITE_OK) {
        int code = m_handle ? sqlite3_extended_errcode(m_handle) : result;
        close();
        throw Failure(Failure::Kind::database, code);
    }

    try {
        platform::files::setPosixPermissions(url, filePermissions);
        sqlite3_busy_timeout(m_handle, busyTimeoutMilliseconds);
        // The version is read before write-ahead logging is turned on: switching the journal mode
        // rewrites the file header, and a file of a newer schema must be left as it is.
        if (scalar("PRAGMA user_version") > schemaVersion)
            throw Failure(Failure::Kind::unsupportedVersion);
        for (const char* pragma : connectionPragmas)
            execute(pragma);
        createSchema();
    } catch (...) {
        close();
        throw;
    }
}

void SessionDatabase::createSchema()
{
    std::lock_guard guard(m_lock);
    execute("BEGIN IMMEDIATE");
    try {
        for (const char* statement : schemaStatements)
            execute(statement);
        execute("COMMIT");
    } catch (...) {
        sqlite3_exec(m_handle, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void SessionDatabase::save(const Session& session)
{
    std::lock_guard blobGuard(m_blobLock);
    // Buffers grown beyond this are given back once the save is over.
    struct Release {
        std::vector<std::uint8_t>& summary;
        std::vector<std::uint8_t>& payload;
        ~Release()
        {
            if (summary.capacity() + payload.capacity() > retainedBlobBytes) {
                summary = {};
                payload = {};
            }
        }
    } release { m_summaryBlob, m_payloadBlob };
    storedBytes(SessionSummary(session), m_summaryBlob);
    storedBytes(session, m_payloadBlob);
    const std::vector<std::uint8_t>& summaryBlob = m_summaryBlob;
    const std::vector<std::uint8_t>& payloadBlob = m_payloadBlob;
    std::string id = session.id.uuidString();

    std::lock_guard guard(m_lock);
    m_pageCursor.reset();
    execute("BEGIN IMMEDIATE");
    try {
        {
            Statement upsert(m_handle, upsertSession);
            upsert.bindText(1, id);
            upsert.bindDouble(2, session.createdAt.timeIntervalSince1970());
            if (session.retentionDays == 0)
                upsert.bindNull(3);
            else
                upsert.bindDouble(3, session.expiresAt().timeIntervalSince1970());
            upsert.bindBlob(4, summaryBlob);
            upsert.stepToDone();
        }
        {
            Statement upsert(m_handle, upsertDetails);
            upsert.bindText(1, id);
            upsert.bindBlob(2, payloadBlob);
            upsert.stepToDone();
        }
    } catch (...) {
        sqlite3_exec(m_handle, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    int result = sqlite3_exec(m_handle, "COMMIT", nullptr, nullptr, nullptr);
    if (result != SQLITE_OK) {
        int code = sqlite3_extended_errcode(m_handle);
        sqlite3_exec(m_handle, "ROLLBACK", nullptr, nullptr, nullptr);
        throw Failure(Failure::Kind::database, code);
    }
}

std::optional<Session> SessionDatabase::load(const platform::UUID& id)
{
    std::lock_guard guard(m_lock);
    auto session = readRecord<Session>(m_handle, selectPayload, id);
    if (session && session->id != id)
        throw Failure(Failure::Kind::corruptMetadata);
    return session;
}

std::optional<std::int64_t> SessionDatabase::revision(const platform::UUID& id)
{
    std::lock_guard guard(m_lock);
    Statement select(m_handle, selectRevision);
    select.bindText(1, id.uuidString());
    if (select.step() == SQLITE_DONE)
        return std::nullopt;
    return select.int64();
}

std::optional<SessionSummary> SessionDatabase::summary(const platform::UUID& id)
{
    std::lock_guard guard(m_lock);
    return readRecord<SessionSummary>(m_handle, selectSummary, id);
}

std::vector<SessionSummary> SessionDatabase::summaries(std::int64_t limit, std::int64_t offset)
{
    std::lock_guard guard(m_lock);
    limit = std::max<std::int64_t>(limit, 0);
    offset = std::max<std::int64_t>(offset, 0);
    // A caller reading the list page after page asks for the offset where the last page ended:
    // that page continues after the last row read, unless the table changed since (through this
    // connection, which clears the cursor, or another one, which changes data_version).
    std::int64_t dataVersion = 0;
    {
        Statement version(m_handle, "PRAGMA data_version");
        if (version.step() == SQLITE_ROW)
            dataVersion = version.int64();
    }
    const bool resume = m_pageCursor && offset > 0 && m_pageCursor->nextOffset == offset
        && m_pageCursor->dataVersion == dataVersion;
    Statement select(m_handle, resume ? selectSummariesAfter : selectSummaries);
    if (resume) {
        select.bindDouble(1, m_pageCursor->createdAt);
        select.bindText(2, m_pageCursor->id);
        select.bindInt64(3, limit);
    } else {
        select.bindInt64(1, limit);
        select.bindInt64(2, offset);
    }
    m_pageCursor.reset();
    PageCursor cursor { offset, 0, {}, dataVersion };
    std::vector<SessionSummary> result;
    while (select.step() == SQLITE_ROW) {
        ++cursor.nextOffset;
        cursor.createdAt = select.realColumn(1);
        cursor.id = select.textColumn(2);
        // One damaged row must not hide every other session from the list: it is left out.
        auto blob = select.blob();
        if (blob.empty()) {
            logger().error("[SessionDatabase] Skipped a session row without a summary");
            continue;
        }
        try {
            result.push_back(decodeBlob<SessionSummary>(blob));
        } catch (const platform::PropertyListError&) {
            logger().error("[SessionDatabase] Skipped a session summary that is not a property list");
        } catch (const platform::JsonError&) {
            logger().error("[SessionDatabase] Skipped a session summary that could not be decoded");
        }
    }
    if (cursor.nextOffset > offset)
        m_pageCursor = std::move(cursor);
    return result;
}

std::vector<platform::UUID> SessionDatabase::ids(
    std::optional<platform::Date> expiredAt, PendingDeletion pendingDeletion)
{
    std::lock_guard guard(m_lock);
    bool expired = pendingDeletion == PendingDeletion::ignored && expiredAt;
    std::string_view sql = selectAllIds;
    if (pendingDeletion == PendingDeletion::only)
        sql = selectPendingIds;
    else if (expired)
        sql = selectExpiredIds;
    Statement select(m_handle, sql);
    if (expired)
        select.bindDouble(1, expiredAt->timeIntervalSince1970());
    std::vector<platform::UUID> result;
    while (select.step() == SQLITE_ROW) {
        std::optional<std::string> text = select.text();
        std::optional<platform::UUID> id = text ? platform::UUID::fromString(*text) : std::nullopt;
        if (!id)
            throw Failure(Failure::Kind::corruptMetadata);
        result.push_back(*id);
    }
    return result;
}

void SessionDatabase::beginDeletion(const platform::UUID& id)
{
    std::lock_guard guard(m_lock);
    m_pageCursor.reset();
    Statement insert(m_handle, insertPendingDeletion);
    insert.bindText(1, id.uuidString());
    insert.stepToDone();
}

void SessionDatabase::delete_(const platform::UUID& id)
{
    std::lock_guard guard(m_lock);
    m_pageCursor.reset();
    Statement remove(m_handle, deleteSession);
    remove.bindText(1, id.uuidString());
    remove.stepToDone();
}

std::int64_t SessionDatabase::scalar(std::string_view sql)
{
    std::lock_guard guard(m_lock);
    m_pageCursor.reset();
    Statement select(m_handle, sql);
    if (select.step() != SQLITE_ROW)
        throw Failure(Failure::Kind::database, SQLITE_DONE);
    return select.int64();
}

} // namespace orvek

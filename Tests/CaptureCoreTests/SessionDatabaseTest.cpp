/*
 * Tests the session store from two sides. SessionDatabase saves, loads, lists and deletes
 * sessions, while a plain SQLite connection to the same file reads what was written or plants
 * damage. Tests of the first fixture share a temporary folder and open the database themselves, so
 * a test can prepare the file or its mode beforehand. Records are compared in coded form, and
 * stored blobs against an independent property list writer. At the end a table of cases replays
 * saves, marks and deletions on a fresh database and compares one resulting list with the expected
 * sessions.
 */
#include "CaptureCore/Session/SessionDatabase.h"

#include "CaptureCore/Session/StoredRecords.h"

#include "Platform/Files/FileSystem.h"
#include "Platform/Json/Json.h"
#include "Platform/Log/LogRecorder.h"
#include "Platform/PropertyList/PropertyList.h"
#include "Platform/Time/Clock.h"
#include "TestSupport/ExpectError.h"
#include "TestSupport/Plistlib.h"
#include "TestSupport/TemporaryDirectory.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>
#include <variant>

using namespace orvek;
using orvek::platform::Date;
using orvek::platform::Json;
using orvek::platform::JsonError;
using orvek::platform::PropertyListError;
using orvek::platform::UUID;
using Failure = orvek::SessionDatabase::Failure;
using PendingDeletion = orvek::SessionDatabase::PendingDeletion;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A second, plain connection to the database file, for looking at and damaging what the database
// wrote. Values are bound as parameters.
class RawDatabase {
public:
    using Value = std::variant<std::string, Bytes, double, std::nullptr_t>;

    explicit RawDatabase(const fs::path& path)
    {
        // The create flag lets a test lay down its own file before SessionDatabase sees it, as the
        // newer schema test does.
        if (sqlite3_open_v2(path.c_str(), &m_handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
            != SQLITE_OK)
            ADD_FAILURE() << "cannot open " << path;
    }
    // SQLite refuses to close a connection that still has open statements, so run and blob
    // finalize theirs before they return. A temporary such as RawDatabase(url).run(...) therefore
    // closes at the end of its full expression.
    ~RawDatabase() { sqlite3_close(m_handle); }
    RawDatabase(const RawDatabase&) = delete;
    RawDatabase& operator=(const RawDatabase&) = delete;

    // Runs a statement and returns the first column of every row as text ("NULL" for NULL).
    std::vector<std::string> run(const std::string& sql, const std::vector<Value>& values = {})
    {
        // Stays null when the SQL does not compile, so the early return below has nothing to
        // finalize.
        sqlite3_stmt* statement = nullptr;
        std::vector<std::string> rows;
        if (sqlite3_prepare_v2(m_handle, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(m_handle);
            return rows;
        }
        // SQLite numbers parameters from 1, so values[0] goes to the first question mark.
        for (std::size_t index = 0; index < values.size(); ++index)
            bind(statement, static_cast<int>(index + 1), values[index]);
        int result = SQLITE_ROW;
        while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
            // SQLite converts numbers to text here, which is why callers compare a version with
            // "1" and a time with "1738307200.25". A null pointer means an SQL NULL.
            const unsigned char* text = sqlite3_column_text(statement, 0);
            rows.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
        }
        // The loop ends on any result other than a row. Anything but SQLITE_DONE, such as a
        // constraint error or a locked file, fails the test, yet the rows read so far are still
        // returned.
        if (result != SQLITE_DONE)
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(m_handle);
        sqlite3_finalize(statement);
        return rows;
    }

    // The blob in the first column of the first row.
    Bytes blob(const std::string& sql, const std::string& id)
    {
        // Unlike run, this reports no failure itself: a missing row comes back as empty bytes and
        // shows up in the caller's comparison.
        sqlite3_stmt* statement = nullptr;
        Bytes bytes;
        sqlite3_prepare_v2(m_handle, sql.c_str(), -1, &statement, nullptr);
        sqlite3_bind_text(statement, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(statement) == SQLITE_ROW) {
            // For a blob of length zero SQLite returns a null pointer and a size of 0, so the
            // range is empty and so is the result.
            auto data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, 0));
            bytes.assign(data, data + sqlite3_column_bytes(statement, 0));
        }
        sqlite3_finalize(statement);
        return bytes;
    }

private:
    // Picks the SQLite call by the type held in the variant. The bytes pointer from the second
    // condition stays in scope for the branches after it, so the third one handles non-empty
    // blobs. The empty case needs its own call because a null data pointer would bind NULL, which
    // the NOT NULL columns refuse. SQLITE_TRANSIENT makes SQLite copy the data, so the value need
    // not outlive the call.
    static void bind(sqlite3_stmt* statement, int index, const Value& value)
    {
        if (auto text = std::get_if<std::string>(&value))
            sqlite3_bind_text(statement, index, text->c_str(), -1, SQLITE_TRANSIENT);
        else if (auto bytes = std::get_if<Bytes>(&value); bytes && bytes->empty())
            sqlite3_bind_zeroblob(statement, index, 0); // an empty blob, which is not NULL
        else if (bytes)
            sqlite3_bind_blob(
                statement, index, bytes->data(), static_cast<int>(bytes->size()), SQLITE_TRANSIENT);
        else if (auto number = std::get_if<double>(&value))
            sqlite3_bind_double(statement, index, *number);
        else
            sqlite3_bind_null(statement, index);
    }

    sqlite3* m_handle = nullptr;
};

// Returns the permission bits, with the file type masked off. If stat fails, the test fails and
// the zeroed struct gives 0.
unsigned modeOf(const fs::path& path)
{
    struct stat info { };
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Appends to the file name as text, because the path operator / would add a separator. An empty
// suffix gives back the same path, which the symbolic link test uses for the database file itself.
fs::path withSuffix(const fs::path& path, const char* suffix)
{
    return path.string() + suffix;
}

// The session of the golden file: every field set, every nested record present.
Session databaseFullSession()
{
    Session session(Date { 0 });
    auto fixture = platform::files::readFile(fs::path(ORVEK_FIXTURES_DIR) / "FullSession.json");
    fromJSON(platform::parseJson(fixture), session);
    return session;
}

// Builds a small session whose speech text contains its id, so two sessions with different ids
// also differ in their payload. The id must be a valid UUID string, since the optional is
// dereferenced unchecked. createdAt counts seconds since 2001, and retentionDays of 0 means the
// session does not expire.
Session sessionWith(const char* id, double createdAt, std::int64_t retentionDays)
{
    Session session(Date { createdAt });
    session.id = *UUID::fromString(id);
    session.retentionDays = retentionDays;
    session.speech = { { 0, 1, std::string(" Session ") + id } };
    return session;
}

// Records compare through their coded form: neither Session nor SessionSummary has equality.
Json databaseCoded(const Session& session)
{
    return toJSON(session);
}
Json databaseCoded(const SessionSummary& summary)
{
    return toJSON(summary);
}

// Gives each test its own folder and the path of a database that does not exist yet. Nothing is
// created until the test calls open. A database held by the test body is destroyed before the
// fixture removes the folder.
class SessionDatabaseTest : public ::testing::Test {
protected:
    // Can be called repeatedly on the same path; the second call then opens the existing file.
    std::unique_ptr<SessionDatabase> open() { return SessionDatabase::create(url); }

    // Must be declared before url, whose initializer uses it.
    orvek::testing::TemporaryDirectory folder;
    fs::path url = folder / "sessions.sqlite";
};

TEST_F(SessionDatabaseTest, CreatesANewFileWithItsSchemaAndSettings)
{
    auto database = open();
    EXPECT_EQ(modeOf(url), 0600u);

    RawDatabase raw(url);
    // The filter drops the indexes SQLite makes by itself for the TEXT primary keys, which have no
    // SQL text. Ordering by rowid gives the order of creation.
    EXPECT_EQ(raw.run("SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid"),
        (std::vector<std::string> {
            "CREATE TABLE sessions (id TEXT PRIMARY KEY, created_at REAL NOT NULL, expires_at REAL, summary "
            "BLOB "
            "NOT NULL)",
            "CREATE INDEX sessions_created ON sessions(created_at DESC, id DESC)",
            "CREATE INDEX sessions_expiry ON sessions(expires_at) WHERE expires_at IS NOT NULL",
            "CREATE TABLE session_details (id TEXT PRIMARY KEY REFERENCES sessions(id) ON DELETE CASCADE, "
            "payload "
            "BLOB NOT NULL, revision INTEGER NOT NULL)",
            "CREATE TABLE pending_deletions (id TEXT PRIMARY KEY REFERENCES sessions(id) ON DELETE CASCADE)",
        }));
    // The schema version and WAL mode are stored in the file, so a second connection can see them.
    EXPECT_EQ(raw.run("PRAGMA user_version"), std::vector<std::string> { "1" });
    EXPECT_EQ(raw.run("PRAGMA journal_mode"), std::vector<std::string> { "wal" });

    // These settings belong to one connection, so they are asked of the database's own connection
    // through scalar. The raw connection would report its own values.
    EXPECT_EQ(database->scalar("PRAGMA foreign_keys"), 1);
    EXPECT_EQ(database->scalar("PRAGMA synchronous"), 2); // FULL
    EXPECT_EQ(database->scalar("PRAGMA secure_delete"), 1);
    EXPECT_EQ(database->scalar("PRAGMA busy_timeout"), 5000);

    // SQLite gives its journal files the database file's mode.
    database->save(sessionWith("00000000-0000-4000-8000-000000000001", 1000, 1));
    // The journals exist while a connection is open, so their modes are read before database goes
    // out of scope.
    EXPECT_EQ(modeOf(withSuffix(url, "-wal")), 0600u);
    EXPECT_EQ(modeOf(withSuffix(url, "-shm")), 0600u);
}

TEST_F(SessionDatabaseTest, OpeningAgainKeepsEverythingAndNarrowsTheMode)
{
    Session session = databaseFullSession();
    // The temporary database is destroyed at the end of this statement, so the later open starts
    // from the file alone.
    open()->save(session);
    // Without a filter on sql, the automatic indexes appear as "NULL" entries. The comparison
    // after reopening therefore covers their number and position too.
    std::vector<std::string> schema = RawDatabase(url).run("SELECT sql FROM sqlite_master ORDER BY rowid");
    ::chmod(url.c_str(), 0644);

    auto database = open();
    EXPECT_EQ(modeOf(url), 0600u);
    EXPECT_EQ(RawDatabase(url).run("SELECT sql FROM sqlite_master ORDER BY rowid"), schema);
    EXPECT_EQ(database->scalar("PRAGMA user_version"), 1);
    // Still 1, so opening did not save the record again; each save would raise the revision.
    EXPECT_EQ(database->revision(session.id), 1);
    EXPECT_EQ(databaseCoded(*database->load(session.id)), databaseCoded(session));
}

TEST_F(SessionDatabaseTest, RefusesANewerSchemaAndLeavesTheFileAlone)
{
    {
        // The block closes this connection before the bytes are read, so the file is at rest when
        // the snapshot is taken.
        RawDatabase raw(url);
        raw.run("CREATE TABLE sessions (id TEXT PRIMARY KEY, future BLOB)");
        raw.run("INSERT INTO sessions VALUES ('A', X'01')");
        // One above the version 1 that a new database gets.
        raw.run("PRAGMA user_version=2");
    }
    Bytes before = platform::files::readFile(url);

    EXPECT_THROW_CASE(open(), Failure, kind, Failure::Kind::unsupportedVersion);
    // Comparing whole files also catches a switch to WAL mode, which changes bytes in the file
    // header. The version check therefore has to come before the settings are applied.
    EXPECT_EQ(platform::files::readFile(url), before);
    EXPECT_FALSE(fs::exists(withSuffix(url, "-wal")));
    EXPECT_EQ(RawDatabase(url).run("PRAGMA user_version"), std::vector<std::string> { "2" });
}

TEST_F(SessionDatabaseTest, RefusesSymbolicLinksAtTheDatabaseAndItsJournals)
{
    struct Case {
        const char* name;
        const char* suffix;
        bool databaseExists;
    };
    for (const auto& c : std::vector<Case> {
             { "database file", "", false },
             { "write-ahead log beside a regular database", "-wal", true },
             { "shared memory beside a regular database", "-shm", true },
         }) {
        SCOPED_TRACE(c.name);
        orvek::testing::TemporaryDirectory place;
        fs::path database = place / "sessions.sqlite";
        // Creates a real database and closes it at once. SQLite removes its journals when the last
        // connection closes, which leaves their names free for the link.
        if (c.databaseExists)
            SessionDatabase::create(database).reset();
        // The target does not exist, so finding it afterwards means that something was created
        // through the link.
        fs::path target = place / "elsewhere";
        fs::create_symlink(target, withSuffix(database, c.suffix));

        EXPECT_THROW_CASE(SessionDatabase::create(database), Failure, kind, Failure::Kind::database);
        EXPECT_FALSE(fs::exists(target)) << "the link was followed";
    }
}

TEST_F(SessionDatabaseTest, FailsOnWhatIsNotADatabase)
{
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // open reads it.
    std::ofstream(url) << "this is not a database, only a text that is long enough to have a header";
    EXPECT_THROW_CASE(open(), Failure, kind, Failure::Kind::database);
    // The parent folder does not exist here, and create reports that instead of making it.
    EXPECT_THROW_CASE(SessionDatabase::create(folder / "missing" / "sessions.sqlite"), Failure, kind,
        Failure::Kind::database);
}

TEST_F(SessionDatabaseTest, SavesAndLoadsWholeRecordsWithRevisions)
{
    auto database = open();
    Session session = databaseFullSession();
    // Reading an unknown id gives an empty optional from all three calls, not an exception.
    EXPECT_FALSE(database->revision(session.id));
    EXPECT_FALSE(database->load(session.id));
    EXPECT_FALSE(database->summary(session.id));

    database->save(session);
    EXPECT_EQ(database->revision(session.id), 1);
    EXPECT_EQ(databaseCoded(*database->load(session.id)), databaseCoded(session));
    EXPECT_EQ(databaseCoded(*database->summary(session.id)), databaseCoded(SessionSummary(session)));

    session.customTitle = "Renamed";
    session.retentionDays = 0;
    database->save(session);
    database->save(session);
    // One save before the change and two after it make 3. The last save stores an unchanged record
    // and still counts, so the revision counts saves, not differences.
    EXPECT_EQ(database->revision(session.id), 3);
    EXPECT_EQ(database->load(session.id)->customTitle, "Renamed");
    EXPECT_EQ(database->summary(session.id)->title, "Renamed");
    // Saving an existing id updates its row in place and adds no second one.
    EXPECT_EQ(database->scalar("SELECT count(*) FROM sessions"), 1);
}

TEST_F(SessionDatabaseTest, TimeColumnsCountSecondsSince1970)
{
    auto database = open();
    // Dates count from 2001, which is 978307200 seconds after 1970, so 760000000.25 is stored as
    // 1738307200.25. Seven days add 7 * 86400 = 604800, which gives the expiry 1738912000.25. The
    // fraction .25 is exact in binary, so the text comparison is reliable.
    Session expiring = sessionWith("00000000-0000-4000-8000-000000000001", 760000000.25, 7);
    Session kept = sessionWith("00000000-0000-4000-8000-000000000002", 760000000.25, 0);
    database->save(expiring);
    database->save(kept);

    RawDatabase raw(url);
    auto column = [&](const char* sql, const UUID& id) { return raw.run(sql, { id.uuidString() }); };
    EXPECT_EQ(column("SELECT created_at FROM sessions WHERE id=?", expiring.id),
        std::vector<std::string> { "1738307200.25" });
    EXPECT_EQ(column("SELECT expires_at FROM sessions WHERE id=?", expiring.id),
        std::vector<std::string> { "1738912000.25" });
    // Retention of 0 days is stored as NULL, which also keeps the row out of the partial expiry
    // index.
    EXPECT_EQ(
        column("SELECT expires_at FROM sessions WHERE id=?", kept.id), std::vector<std::string> { "NULL" });
}

TEST_F(SessionDatabaseTest, BlobsAreBinaryPropertyListsThatPlistlibReads)
{
    auto database = open();
    Session session = databaseFullSession();
    database->save(session);
    RawDatabase raw(url);
    std::string id = session.id.uuidString();

    Json payload
        = orvek::testing::plistlibLoad(raw.blob("SELECT payload FROM session_details WHERE id=?", id));
    // The payload is the session's own coded form, with dates written as property list dates.
    EXPECT_EQ(payload, toJSON(session, DateCoding::propertyListDates()));
    // Byte for byte what the reference writer makes of the record, and the same on every save.
    EXPECT_EQ(raw.blob("SELECT payload FROM session_details WHERE id=?", id),
        orvek::testing::plistlibDump(toJSON(session, DateCoding::propertyListDates())));
    // The second save raises the revision, but that lives in its own column, so the payload bytes
    // stay the same.
    database->save(session);
    EXPECT_EQ(raw.blob("SELECT payload FROM session_details WHERE id=?", id),
        orvek::testing::plistlibDump(toJSON(session, DateCoding::propertyListDates())));
    EXPECT_EQ(platform::propertyListDateValue(payload["createdAt"]), session.createdAt);
    EXPECT_EQ(platform::propertyListDateValue(payload["ai"]["completedAt"]), session.ai->completedAt);

    Json summary = orvek::testing::plistlibLoad(raw.blob("SELECT summary FROM sessions WHERE id=?", id));
    // The custom title wins as the title shown, while the other title is still stored beside it
    // under its own key.
    EXPECT_EQ(summary,
        (Json { { "id", id }, { "createdAt", platform::propertyListDate(session.createdAt) },
            { "duration", 95.5 }, { "title", "My tour" }, { "customTitle", "My tour" },
            { "aiTitle", "Edited title" }, { "screenshotCount", 2 }, { "keyframeCount", 5 } }));

    // Absent optionals are not written.
    Session bare = sessionWith("00000000-0000-4000-8000-000000000001", 1000, 1);
    database->save(bare);
    Json barePayload = orvek::testing::plistlibLoad(
        raw.blob("SELECT payload FROM session_details WHERE id=?", bare.id.uuidString()));
    for (const char* key : { "endedAt", "ai", "customTitle", "editedSpeech", "editedNugget" })
        EXPECT_FALSE(barePayload.contains(key)) << key;
    Json bareSummary = orvek::testing::plistlibLoad(
        raw.blob("SELECT summary FROM sessions WHERE id=?", bare.id.uuidString()));
    EXPECT_FALSE(bareSummary.contains("customTitle"));
    EXPECT_FALSE(bareSummary.contains("aiTitle"));
}

// Saves of larger and smaller records, and of one that cannot be encoded, one after the other:
// each row holds exactly the bytes of its own record.
TEST_F(SessionDatabaseTest, EachSaveStoresExactlyItsRecordsBytes)
{
    auto database = open();
    RawDatabase raw(url);
    Session large = sessionWith("00000000-0000-4000-8000-000000000001", 1000, 1);
    // 400 captures and 400 speech segments make this record far larger than the next one, so bytes
    // left over from it would show in the smaller row.
    for (int index = 0; index < 400; ++index) {
        large.captures.emplace_back(index * 0.5, std::nullopt, "capture-" + std::to_string(index) + ".jpg",
            CaptureKind::automatic, 1u, std::vector<std::vector<Point>> {});
        large.speech.push_back({ index * 1.0, index + 0.5, " step " + std::to_string(index) });
    }
    Session small = sessionWith("00000000-0000-4000-8000-000000000002", 2000, 0);
    Session unencodable = sessionWith("00000000-0000-4000-8000-000000000003", 3000, 1);
    // The byte C3 starts a two-byte UTF-8 sequence that never ends, so the text is not valid UTF-8
    // and the property list writer rejects it.
    unencodable.notice = "caf\xC3";
    const Session full = databaseFullSession();

    // The failing save sits between good ones, so state left by an encoding that stopped halfway
    // would spoil the full session saved next. Saving large and small again covers updates of
    // existing rows as well as inserts.
    for (const Session* session : std::initializer_list<const Session*> { &large, &small, &unencodable, &full, &large, &small }) {
        if (session == &unencodable) {
            EXPECT_THROW(database->save(*session), PropertyListError);
            continue;
        }
        database->save(*session);
        const std::string id = session->id.uuidString();
        EXPECT_EQ(raw.blob("SELECT payload FROM session_details WHERE id=?", id), storedBytes(*session));
        EXPECT_EQ(raw.blob("SELECT summary FROM sessions WHERE id=?", id), storedBytes(SessionSummary(*session)));
    }
    // Large, small and full have one row each; the record that could not be encoded left none.
    EXPECT_EQ(database->scalar("SELECT count(*) FROM sessions"), 3);
}

TEST_F(SessionDatabaseTest, LoadsBlobsThatPlistlibWrote)
{
    auto database = open();
    Session session = databaseFullSession();
    // A placeholder with the same id creates the rows, because the UPDATE statements below change
    // existing rows only. If load or summary returned the placeholder's data, the comparisons
    // would fail.
    database->save(sessionWith(session.id.uuidString().c_str(), 0, 1));

    RawDatabase raw(url);
    raw.run("UPDATE session_details SET payload=? WHERE id=?",
        { orvek::testing::plistlibDump(toJSON(session, DateCoding::propertyListDates())),
            session.id.uuidString() });
    raw.run("UPDATE sessions SET summary=? WHERE id=?",
        { orvek::testing::plistlibDump(toJSON(SessionSummary(session), DateCoding::propertyListDates())),
            session.id.uuidString() });

    EXPECT_EQ(databaseCoded(*database->load(session.id)), databaseCoded(session));
    EXPECT_EQ(databaseCoded(*database->summary(session.id)), databaseCoded(SessionSummary(session)));
}

TEST_F(SessionDatabaseTest, LoadRefusesARecordThatCarriesAnotherId)
{
    auto database = open();
    Session first = sessionWith("00000000-0000-4000-8000-000000000001", 1000, 1);
    Session second = sessionWith("00000000-0000-4000-8000-000000000002", 2000, 1);
    database->save(first);
    database->save(second);
    // Copies the first payload into the second row. The blob is valid in itself; what gives it
    // away is that the id inside differs from the id of its row.
    RawDatabase(url).run(
        "UPDATE session_details SET payload=(SELECT payload FROM session_details WHERE id=?) "
        "WHERE id=?",
        { first.id.uuidString(), second.id.uuidString() });

    EXPECT_THROW_CASE(database->load(second.id), Failure, kind, Failure::Kind::corruptMetadata);
    // The summary is stored apart from the payload, so it can still be read.
    EXPECT_EQ(databaseCoded(*database->summary(second.id)), databaseCoded(SessionSummary(second)));
}

TEST_F(SessionDatabaseTest, ReadErrorsOfOneRow)
{
    auto database = open();
    Session session = sessionWith("00000000-0000-4000-8000-000000000001", 1000, 1);
    database->save(session);
    Json withoutNotice = toJSON(session, DateCoding::propertyListDates());
    withoutNotice.erase("notice");
    Json withoutTitle = toJSON(SessionSummary(session), DateCoding::propertyListDates());
    withoutTitle.erase("title");
    // Coded without property list dates, so the date fields have the wrong type when the payload
    // is read back.
    Json withNumberDate = toJSON(session);

    // The raw connection commits each update at once, so the open database sees the damage on its
    // next read.
    RawDatabase raw(url);
    auto setPayload = [&](RawDatabase::Value value) {
        raw.run(
            "UPDATE session_details SET payload=? WHERE id=?", { std::move(value), session.id.uuidString() });
    };
    auto setSummary = [&](RawDatabase::Value value) {
        raw.run("UPDATE sessions SET summary=? WHERE id=?", { std::move(value), session.id.uuidString() });
    };

    // The four payloads fail at successive stages: an empty blob is refused as corrupt metadata,
    // text that is no property list fails in its parser, a missing key fails in decoding, and a
    // date of the wrong type fails there too. Callers get a different exception type or kind for
    // each.
    setPayload(Bytes {});
    EXPECT_THROW_CASE(database->load(session.id), Failure, kind, Failure::Kind::corruptMetadata);
    setPayload(Bytes { 'n', 'o', 't', ' ', 'a', ' ', 'p', 'l', 'i', 's', 't' });
    EXPECT_THROW_CASE(
        database->load(session.id), PropertyListError, kind, PropertyListError::Kind::dataCorrupted);
    setPayload(platform::writeBinaryPropertyList(withoutNotice));
    EXPECT_THROW_CASE(database->load(session.id), JsonError, kind, JsonError::Kind::keyNotFound);
    setPayload(platform::writeBinaryPropertyList(withNumberDate));
    EXPECT_THROW_CASE(database->load(session.id), JsonError, kind, JsonError::Kind::typeMismatch);

    setSummary(Bytes {});
    EXPECT_THROW_CASE(database->summary(session.id), Failure, kind, Failure::Kind::corruptMetadata);
    setSummary(platform::writeBinaryPropertyList(withoutTitle));
    EXPECT_THROW_CASE(database->summary(session.id), JsonError, kind, JsonError::Kind::keyNotFound);
}

// Installs a manual clock and a log recorder as the process defaults, and puts the system's back.
struct RecordedLog {
    // The members have default initializers, which run before this body, so clock and log already
    // exist here although they are declared below.
    RecordedLog()
    {
        clock->setDate(Date { 900000000 });
        platform::setDefaultClock(clock);
        platform::setDefaultSystemLog(log);
    }
    ~RecordedLog()
    {
        platform::setDefaultSystemLog(nullptr);
        platform::setDefaultClock(nullptr);
    }
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::shared_ptr<platform::LogRecorder> log = std::make_shared<platform::LogRecorder>();
};

TEST_F(SessionDatabaseTest, SummariesSkipRowsThatCannotBeDecoded)
{
    // Declared before the database, so it is destroyed after it and the recorder stays installed
    // for the database's whole life.
    RecordedLog recorded;
    auto& log = recorded.log;

    auto database = open();
    // The damaged session lies between the other two in time, so a list that stopped at the bad
    // row would lack the oldest one.
    Session newest = sessionWith("00000000-0000-4000-8000-000000000001", 3000, 1);
    Session damaged = sessionWith("00000000-0000-4000-8000-000000000002", 2000, 1);
    Session oldest = sessionWith("00000000-0000-4000-8000-000000000003", 1000, 1);
    for (const Session* session : { &newest, &damaged, &oldest })
        database->save(*session);
    Json withoutTitle = toJSON(SessionSummary(damaged), DateCoding::propertyListDates());
    withoutTitle.erase("title");

    struct Case {
        const char* name;
        RawDatabase::Value summary;
    };
    for (const auto& c : std::vector<Case> {
             { "empty blob", Bytes {} },
             { "not a property list", Bytes { 1, 2, 3 } },
             { "summary without a title", platform::writeBinaryPropertyList(withoutTitle) },
             { "a property list that is no dictionary", platform::writeBinaryPropertyList(Json::array()) },
         }) {
        SCOPED_TRACE(c.name);
        RawDatabase(url).run(
            "UPDATE sessions SET summary=? WHERE id=?", { c.summary, damaged.id.uuidString() });
        // Each round counts its own entries, so those of the previous round must go first.
        log->clear();

        std::vector<SessionSummary> list = database->summaries(10, 0);
        // One bad row costs one entry: the rest of the list is returned and a single error is
        // logged, where summary for that id alone would throw.
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].id, newest.id);
        EXPECT_EQ(list[1].id, oldest.id);
        ASSERT_EQ(log->entries().size(), 1u);
        EXPECT_EQ(log->entries()[0].category, "SessionDatabase");
        EXPECT_EQ(log->entries()[0].level, platform::LogLevel::error);
        // The logger writes the same line at most once a minute.
        recorded.clock->advance(std::chrono::seconds(61));
    }
}

TEST_F(SessionDatabaseTest, PagesReadInTurnMatchTheWholeListAfterEveryKindOfChange)
{
    auto database = open();
    auto ids = [](const std::vector<SessionSummary>& list) {
        std::vector<std::string> result;
        for (const SessionSummary& summary : list)
            result.push_back(summary.id.uuidString());
        return result;
    };
    // Seven sessions, two of them created at the same time (ordered by id).
    for (int index = 0; index < 7; ++index) {
        // The fixed part ends in eleven zeros, and the single digit of the index completes the
        // last group of twelve.
        std::string id = "00000000-0000-4000-8000-00000000000" + std::to_string(index);
        // Session 3 gets the time 1002, the same as session 2. The list is therefore 6, 5, 4, 3,
        // 2, 1, 0, with the tie settled by the higher id.
        database->save(sessionWith(id.c_str(), 1000.0 + (index == 3 ? 2 : index), 0));
    }
    // Reads pages of two until one comes back short. Seven sessions give pages of 2, 2, 2 and 1;
    // an even number would end with an empty page.
    auto paged = [&] {
        std::vector<std::string> all;
        for (std::int64_t offset = 0;; offset += 2) {
            auto page = ids(database->summaries(2, offset));
            all.insert(all.end(), page.begin(), page.end());
            if (page.size() < 2)
                return all;
        }
    };
    EXPECT_EQ(paged(), ids(database->summaries(100, 0)));

    // Between two pages, the newest session changes: saved here, deleted through another
    // connection, deleted here. Each next page is what its offset names in the list as it is now.
    struct Change {
        const char* name;
        std::function<void()> apply;
    };
    const Change changes[] {
        { "saved here", [&] { database->save(sessionWith("00000000-0000-4000-8000-000000000009", 2000, 0)); } },
        { "deleted elsewhere",
            [&] { RawDatabase(url).run("DELETE FROM sessions WHERE id='00000000-0000-4000-8000-000000000009'"); } },
        { "deleted here", [&] { database->delete_(*UUID::fromString("00000000-0000-4000-8000-000000000006")); } },
    };
    // The changes build on each other: eight sessions after the save, seven after the first
    // deletion, six after the second.
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        (void)database->summaries(2, 0);
        (void)database->summaries(2, 2);
        change.apply();
        // Offset 4 names sessions 3 and 2 after the save, 2 and 1 after the first deletion, and 1
        // and 0 after the second. A page kept from before the change would differ.
        auto page = ids(database->summaries(2, 4));
        auto all = ids(database->summaries(100, 0));
        // Guards the iterator arithmetic below, which needs six entries; the last change leaves
        // exactly that many.
        ASSERT_GE(all.size(), 6u);
        EXPECT_EQ(page, std::vector<std::string>(all.begin() + 4, all.begin() + 6));
    }
}

TEST_F(SessionDatabaseTest, IdsRefuseTextThatIsNotAUUID)
{
    // SQLite allows NULL in a TEXT primary key, so a row without an id can really exist in the
    // file.
    for (RawDatabase::Value id : { RawDatabase::Value("not-a-uuid"), RawDatabase::Value(nullptr) }) {
        orvek::testing::TemporaryDirectory place;
        fs::path path = place / "sessions.sqlite";
        auto database = SessionDatabase::create(path);
        // The row expires at 2 seconds after 1970, long before the date asked for below, so both
        // the full list and the expired list reach it.
        RawDatabase(path).run("INSERT INTO sessions VALUES (?, 1, 2, X'00')", { id });
        EXPECT_THROW_CASE(database->ids(std::nullopt, PendingDeletion::ignored), Failure, kind,
            Failure::Kind::corruptMetadata);
        EXPECT_THROW_CASE(database->ids(Date { 1e9 }, PendingDeletion::ignored), Failure, kind,
            Failure::Kind::corruptMetadata);
    }
}

TEST_F(SessionDatabaseTest, DeletingRemovesRecordAndMarkWithTheRow)
{
    auto database = open();
    Session session = sessionWith("00000000-0000-4000-8000-000000000001", 1000, 1);
    database->save(session);
    // Leaves a row in pending_deletions, so the deletion has two dependent rows to clear: the
    // details and the mark.
    database->beginDeletion(session.id);
    database->delete_(session.id);

    EXPECT_FALSE(database->revision(session.id));
    EXPECT_FALSE(database->load(session.id));
    EXPECT_FALSE(database->summary(session.id));
    // Both tables reference sessions with ON DELETE CASCADE, which SQLite follows only on a
    // connection that has foreign_keys turned on.
    EXPECT_EQ(database->scalar("SELECT count(*) FROM session_details"), 0);
    EXPECT_EQ(database->scalar("SELECT count(*) FROM pending_deletions"), 0);
}

TEST_F(SessionDatabaseTest, ScalarNeedsARow)
{
    auto database = open();
    EXPECT_EQ(database->scalar("SELECT count(*) FROM sessions"), 0);
    // The four texts fail in different ways: a query without rows, one that does not compile, and
    // two that compile to no statement at all. The caller sees the same kind of failure for each.
    for (const char* sql : { "SELECT 1 WHERE 0", "SELECT nothing FROM nowhere", "", "-- a comment" }) {
        SCOPED_TRACE(sql);
        EXPECT_THROW_CASE(database->scalar(sql), Failure, kind, Failure::Kind::database);
    }
}

TEST_F(SessionDatabaseTest, AFailedSaveChangesNothing)
{
    auto database = open();
    Session session = sessionWith("00000000-0000-4000-8000-000000000001", 1000, 1);
    RawDatabase raw(url);
    // A trigger is part of the file's schema, so one made on this connection also acts on saves
    // through the other.
    raw.run(
        "CREATE TRIGGER refuse_insert BEFORE INSERT ON session_details BEGIN SELECT RAISE(ABORT, 'no'); END");

    EXPECT_THROW_CASE(database->save(session), Failure, kind, Failure::Kind::database);
    // The details row references the session row, so the session row has to be written first.
    // RAISE(ABORT) undoes just the statement that failed, so a count of 0 means that save rolled
    // back the whole transaction.
    EXPECT_EQ(database->scalar("SELECT count(*) FROM sessions"), 0);

    raw.run("DROP TRIGGER refuse_insert");
    database->save(session);
    raw.run(
        "CREATE TRIGGER refuse_update BEFORE UPDATE ON session_details BEGIN SELECT RAISE(ABORT, 'no'); END");
    Session renamed = session;
    renamed.customTitle = "Renamed";
    EXPECT_THROW_CASE(database->save(renamed), Failure, kind, Failure::Kind::database);
    // Revision and title both keep their old values, so the two tables still agree with each
    // other.
    EXPECT_EQ(database->revision(session.id), 1);
    EXPECT_EQ(database->summary(session.id)->title, session.title());

    // The database stays usable after the rollback.
    raw.run("DROP TRIGGER refuse_update");
    database->save(renamed);
    EXPECT_EQ(database->revision(session.id), 2);
}

TEST_F(SessionDatabaseTest, AnEncodingErrorWritesNothing)
{
    auto database = open();
    Session session = sessionWith("00000000-0000-4000-8000-000000000001", 1000, 1);
    // Ends in an incomplete UTF-8 sequence, which the encoder refuses.
    session.notice = "caf\xC3";
    EXPECT_THROW_CASE(
        database->save(session), PropertyListError, kind, PropertyListError::Kind::invalidValue);
    EXPECT_FALSE(database->revision(session.id));
}

TEST_F(SessionDatabaseTest, SavesFromSeveralThreads)
{
    auto database = open();
    std::vector<Session> sessions;
    // All sessions are built before a thread starts. The threads only read the vector, so it needs
    // no lock.
    for (int index = 0; index < 8; ++index)
        sessions.push_back(sessionWith(UUID::generate().uuidString().c_str(), 1000.0 + index, 1));
    std::vector<std::thread> threads;
    for (int worker = 0; worker < 4; ++worker) {
        // Each worker takes its own pair, so worker 1 saves sessions 2 and 3. The threads share
        // the database object but no session, which makes the final revision predictable. worker
        // is captured by value because the loop changes it.
        threads.emplace_back([&, worker] {
            for (int round = 0; round < 5; ++round) {
                database->save(sessions[2 * worker]);
                database->save(sessions[2 * worker + 1]);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (const Session& session : sessions)
        EXPECT_EQ(database->revision(session.id), 5);
    EXPECT_EQ(database->summaries(100, 0).size(), 8u);
}

// The list cases: a few sessions are saved, marked and deleted in order, then one list is read.

struct Stored {
    const char* id;
    double createdAt; // seconds since 2001
    std::int64_t retentionDays;
};

// Sessions 1 and 2 are created at the same time; session 1 is kept without expiry.
const Stored stored[] = {
    { "00000000-0000-4000-8000-00000000000A", 1000, 1 },
    { "00000000-0000-4000-8000-00000000000B", 2000, 0 },
    { "00000000-0000-4000-8000-00000000000C", 2000, 30 },
    { "00000000-0000-4000-8000-00000000000D", 500, 1 },
};
constexpr double secondsPerDay = 86400;

enum class Action { save, mark, remove };

// One change to the database; session is an index into stored.
struct DatabaseStep {
    Action action;
    int session;
};

// Describes the single list call of a case. For summaries, limit and offset count; for ids, date
// and pending do.
struct Query {
    enum class Kind { summaries, ids } kind;
    std::int64_t limit = 0;
    std::int64_t offset = 0;
    // Seconds since 2001. Without a value no date is passed to ids.
    std::optional<double> date = std::nullopt;
    PendingDeletion pending = PendingDeletion::ignored;
    // Whether the order of the result is part of what is expected.
    bool ordered = true;
};

Query summaries(std::int64_t limit, std::int64_t offset)
{
    return { Query::Kind::summaries, limit, offset };
}
// With neither a date nor a filter on marks, ids lists the stored sessions newest first, so the
// order is checked.
Query allIds()
{
    return { Query::Kind::ids };
}
// The order of expired ids is not part of what is tested, so ordered is false and the test sorts
// both sides.
Query expiredIds(double date)
{
    return { Query::Kind::ids, 0, 0, date, PendingDeletion::ignored, false };
}
// The date is optional so that one case can pass it and show that it does not narrow the list of
// marked sessions.
Query pendingIds(std::optional<double> date = std::nullopt)
{
    return { Query::Kind::ids, 0, 0, date, PendingDeletion::only, false };
}

const std::vector<DatabaseStep> saveAll { { Action::save, 0 }, { Action::save, 1 }, { Action::save, 2 },
    { Action::save, 3 } };

// Takes the first list by value, so adding steps to saveAll leaves the shared list unchanged.
std::vector<DatabaseStep> operator+(std::vector<DatabaseStep> steps, const std::vector<DatabaseStep>& more)
{
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores. The numbers in expected are indexes into stored.
struct ListCase {
    const char* name;
    std::vector<DatabaseStep> steps;
    Query query;
    std::vector<int> expected;
};

class SessionDatabaseListTest : public ::testing::TestWithParam<ListCase> { };

TEST_P(SessionDatabaseListTest, ListsFollowTheStoredState)
{
    const ListCase& c = GetParam();
    orvek::testing::TemporaryDirectory folder;
    auto database = SessionDatabase::create(folder / "sessions.sqlite");
    for (const DatabaseStep& step : c.steps) {
        const Stored& s = stored[step.session];
        switch (step.action) {
        case Action::save:
            database->save(sessionWith(s.id, s.createdAt, s.retentionDays));
            break;
        case Action::mark:
            database->beginDeletion(*UUID::fromString(s.id));
            break;
        case Action::remove:
            database->delete_(*UUID::fromString(s.id));
            break;
        }
    }

    // Both kinds of query are reduced to a list of ids, so one comparison at the end serves them
    // all.
    std::vector<UUID> result;
    if (c.query.kind == Query::Kind::summaries) {
        for (const SessionSummary& summary : database->summaries(c.query.limit, c.query.offset))
            result.push_back(summary.id);
    } else {
        std::optional<Date> date;
        if (c.query.date)
            date = Date { *c.query.date };
        result = database->ids(date, c.query.pending);
    }
    std::vector<UUID> expected;
    for (int index : c.expected)
        expected.push_back(*UUID::fromString(stored[index].id));
    // UUIDs sort in the same way on both sides, so after this only the set of ids matters, though
    // a duplicate would still show.
    if (!c.query.ordered) {
        std::sort(result.begin(), result.end());
        std::sort(expected.begin(), expected.end());
    }
    EXPECT_EQ(result, expected);
}

// Session 0 expires at 1000 + 86400 = 87400 and session 3 at 500 + 86400 = 86900. A query at
// exactly 87400 finds both, and one a thousandth of a second earlier finds session 3 alone.
// Sessions 1 and 2 share the time 2000, so the higher id puts 2 first: 2, 1, 0, 3. Offset 1 with
// limit 2 then gives 1, 0. Session 1 has no expiry and is missing even at 1e12, yet once marked it
// is listed as pending whatever the date.
INSTANTIATE_TEST_SUITE_P(SessionDatabase, SessionDatabaseListTest,
    ::testing::ValuesIn(std::vector<ListCase> {
        { "SummariesNewestFirstTiesByIdDescending", saveAll, summaries(10, 0), { 2, 1, 0, 3 } },
        { "LimitAndOffsetPageTheList", saveAll, summaries(2, 1), { 1, 0 } },
        { "OffsetPastTheEnd", saveAll, summaries(10, 4), {} },
        { "NegativeLimitAndOffsetGiveNothing", saveAll, summaries(-5, -1), {} },
        { "EmptyDatabase", {}, summaries(10, 0), {} },
        { "AllIdsNewestFirst", saveAll, allIds(), { 2, 1, 0, 3 } },
        { "ExpiryBoundaryIncluded", saveAll, expiredIds(1000 + secondsPerDay), { 0, 3 } },
        { "JustBeforeTheBoundary", saveAll, expiredIds(1000 + secondsPerDay - 0.001), { 3 } },
        { "SessionsWithoutExpiryNeverExpire", saveAll, expiredIds(1e12), { 0, 2, 3 } },
        { "NothingExpiredYet", saveAll, expiredIds(0), {} },
        { "PendingDeletions", saveAll + std::vector<DatabaseStep> { { Action::mark, 1 }, { Action::mark, 3 } },
            pendingIds(), { 1, 3 } },
        { "PendingDeletionsIgnoreTheDate", saveAll + std::vector<DatabaseStep> { { Action::mark, 1 } },
            pendingIds(1000 + secondsPerDay), { 1 } },
        { "MarkingAnUnsavedSessionMarksNothing", { { Action::save, 0 }, { Action::mark, 1 } }, pendingIds(),
            {} },
        { "MarkingTwiceKeepsOneMark", { { Action::save, 0 }, { Action::mark, 0 }, { Action::mark, 0 } },
            pendingIds(), { 0 } },
        { "ASaveKeepsTheMark", { { Action::save, 0 }, { Action::mark, 0 }, { Action::save, 0 } },
            pendingIds(), { 0 } },
        { "DeletingRemovesTheMark",
            { { Action::save, 0 }, { Action::save, 1 }, { Action::mark, 0 }, { Action::remove, 0 } },
            pendingIds(), {} },
        { "DeletingRemovesTheRow", saveAll + std::vector<DatabaseStep> { { Action::remove, 2 } }, summaries(10, 0),
            { 1, 0, 3 } },
        { "DeletingAnUnknownIdChangesNothing", { { Action::save, 0 }, { Action::remove, 1 } }, allIds(),
            { 0 } },
    }),
    [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

} // namespace

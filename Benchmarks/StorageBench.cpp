// The storage hot paths beside the bare library calls of the same work:
//   - saving (insert, then update) a session record through SessionDatabase beside raw SQLite
//     upserts of the same bytes with the same pragmas;
//   - loading that record beside nlohmann's MessagePack decoder reading the same record (its Json
//     value as MessagePack): a load decodes every capture, so a decoder is its floor, not a SELECT
//     that only copies the bytes (that figure is printed beside it, without a target);
//   - listing every session page by page beside the MessagePack decoder reading the same summaries
//     one by one (and, without a target, one raw SELECT of them);
//   - the property-list and canonical JSON writers beside nlohmann's MessagePack writer and dump,
//     and the record writer of the session store (record to bytes) beside MessagePack of the
//     record's Json value already built;
// at N, 4N and 16N captures (sessions for the list). Targets: load and list <= 2 x the MessagePack
// decode, save <= 2 x the raw upsert, the property-list writer at least as fast as MessagePack, and every
// storage figure growing at most 5 x from 4N to 16N.
//
//   StorageBench [--smoke]

#include "BenchSupport.h"
#include "CaptureCore/Session/Session.h"
#include "CaptureCore/Session/SessionDatabase.h"
#include "CaptureCore/Session/SessionSummary.h"
#include "CaptureCore/Session/StoredRecords.h"
#include "Platform/PropertyList/PropertyList.h"

#include <cstring>
#include <filesystem>
#include <map>
#include <sqlite3.h>
#include <stdexcept>
#include <unistd.h>

using namespace orvek;
using orvek::bench::fastest;
using orvek::bench::fastestOnThisThread;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Where the MessagePack decodes leave a trace, so that none is optimised away.
volatile std::size_t decoded = 0;

// A finished recording with `captures` captures (every fourth with a drawn stroke) and 200 speech
// segments.
Session makeSession(int captures, double createdAt = 760000000)
{
    Session session { platform::Date { createdAt } };
    session.duration = captures + 1.0;
    session.endedAt = platform::Date { createdAt + session.duration };
    for (int index = 0; index < 200; ++index)
        session.speech.push_back({ index * 2.0, index * 2.0 + 1.5, " Then open the menu and pick item " + std::to_string(index) });
    for (int index = 0; index < captures; ++index) {
        std::vector<std::vector<Point>> strokes;
        if (index % 4 == 0)
            strokes.push_back({ Point { 0.25, 0.5, index + 0.1 }, Point { 0.3, 0.55, index + 0.2 } });
        char name[32];
        std::snprintf(name, sizeof name, "capture-%05d.jpg", index);
        session.captures.emplace_back(index + 0.5, std::nullopt, name,
            strokes.empty() ? CaptureKind::automatic : CaptureKind::drawing, 69733248u, std::move(strokes));
    }
    session.frameCount = captures;
    return session;
}

Bytes propertyList(const Json& json)
{
    return platform::writeBinaryPropertyList(json);
}

// A bare SQLite connection with the index's tables and pragmas, for the reference figures.
class RawDatabase {
public:
    explicit RawDatabase(const std::filesystem::path& url)
    {
        if (sqlite3_open(url.c_str(), &m_handle) != SQLITE_OK)
            throw std::runtime_error("cannot open the raw database");
        for (const char* sql : { "PRAGMA foreign_keys=ON", "PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL",
                 "PRAGMA secure_delete=ON",
                 "CREATE TABLE sessions (id TEXT PRIMARY KEY, created_at REAL NOT NULL, expires_at REAL, "
                 "summary BLOB NOT NULL)",
                 "CREATE INDEX sessions_created ON sessions(created_at DESC, id DESC)",
                 "CREATE TABLE session_details (id TEXT PRIMARY KEY REFERENCES sessions(id) ON DELETE CASCADE, "
                 "payload BLOB NOT NULL, revision INTEGER NOT NULL)" })
            execute(sql);
    }
    ~RawDatabase() { sqlite3_close(m_handle); }

    void execute(const char* sql)
    {
        if (sqlite3_exec(m_handle, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(m_handle));
    }

    void upsert(const std::string& id, double createdAt, const Bytes& summary, const Bytes& payload)
    {
        execute("BEGIN IMMEDIATE");
        run("INSERT INTO sessions VALUES (?, ?, NULL, ?) ON CONFLICT(id) DO UPDATE SET "
            "created_at=excluded.created_at, summary=excluded.summary",
            [&](sqlite3_stmt* statement) {
                sqlite3_bind_text(statement, 1, id.c_str(), -1, SQLITE_STATIC);
                sqlite3_bind_double(statement, 2, createdAt);
                sqlite3_bind_blob(statement, 3, summary.data(), int(summary.size()), SQLITE_STATIC);
            });
        run("INSERT INTO session_details VALUES (?, ?, 1) ON CONFLICT(id) DO UPDATE SET "
            "payload=excluded.payload, revision=revision+1",
            [&](sqlite3_stmt* statement) {
                sqlite3_bind_text(statement, 1, id.c_str(), -1, SQLITE_STATIC);
                sqlite3_bind_blob(statement, 2, payload.data(), int(payload.size()), SQLITE_STATIC);
            });
        execute("COMMIT");
    }

    // The blobs that `sql` selects (with the id bound when given).
    std::vector<Bytes> select(const char* sql, const std::string* id = nullptr)
    {
        std::vector<Bytes> rows;
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(m_handle, sql, -1, &statement, nullptr);
        if (id)
            sqlite3_bind_text(statement, 1, id->c_str(), -1, SQLITE_STATIC);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, 0));
            rows.emplace_back(data, data + sqlite3_column_bytes(statement, 0));
        }
        sqlite3_finalize(statement);
        return rows;
    }

private:
    template <typename Bind> void run(const char* sql, Bind bind)
    {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(m_handle, sql, -1, &statement, nullptr);
        bind(statement);
        int result = sqlite3_step(statement);
        sqlite3_finalize(statement);
        if (result != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errmsg(m_handle));
    }

    sqlite3* m_handle = nullptr;
};

} // namespace

int main(int argc, char** argv)
{
    const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
    const int n = smoke ? 50 : 900;
    const int repeats = smoke ? 2 : 7;
    const int sessionsPerN = smoke ? 20 : 250; // listed sessions at N
    const auto folder = std::filesystem::temp_directory_path() / ("orvek-storage-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const DateCoding& dates = DateCoding::propertyListDates();

    bench::Report report;
    std::map<std::string, std::map<int, double>> growth; // figure -> scale -> ms
    for (int scale : { 1, 4, 16 }) {
        const int captures = n * scale;
        std::printf("-- %d captures, 200 speech segments, %d listed sessions\n", captures, sessionsPerN * scale);
        std::filesystem::remove_all(folder / "run");
        std::filesystem::create_directories(folder / "run");
        auto database = SessionDatabase::create(folder / "run" / "sessions.sqlite");
        RawDatabase raw(folder / "run" / "raw.sqlite");

        // Saving: the first save inserts, later ones update; the raw calls store the same bytes.
        Session session = makeSession(captures);
        const std::string id = session.id.uuidString();
        const Bytes payload = propertyList(toJSON(session, dates));
        const Bytes summary = propertyList(toJSON(SessionSummary(session), dates));
        double insert = fastest(1, [&] { database->save(session); });
        double rawInsert = fastest(1, [&] { raw.upsert(id, 0, summary, payload); });
        double update = fastest(repeats, [&] { database->save(session); });
        double rawUpdate = fastest(repeats, [&] { raw.upsert(id, 0, summary, payload); });
        report.ratio("save (insert) " + std::to_string(captures), insert, rawInsert, 2);
        report.ratio("save (update) " + std::to_string(captures), update, rawUpdate, 2);

        // Loading, in processor time: SQLite reads the file from the page cache on this thread.
        const Bytes sessionPack = Json::to_msgpack(toJSON(session));
        double load = fastestOnThisThread(repeats, [&] { (void)database->load(session.id); });
        double loadDecode = fastestOnThisThread(repeats, [&] { decoded = decoded + Json::from_msgpack(sessionPack).size(); });
        double rawLoad = fastestOnThisThread(
            repeats, [&] { (void)raw.select("SELECT payload FROM session_details WHERE id=?", &id); });
        report.ratio("load vs MessagePack decode " + std::to_string(captures), load, loadDecode, 2);
        std::printf("%-44s %10.3f ms  vs %10.3f ms  ratio %6.2f  (no target)\n",
            ("load vs raw SELECT " + std::to_string(captures)).c_str(), load, rawLoad, load / rawLoad);

        // Writers on the record's plain JSON form (dates as numbers, which every writer can hold).
        // Processor time: the writers run on this thread alone and touch no disk.
        Json json = toJSON(session);
        double plist = fastestOnThisThread(repeats, [&] { (void)platform::writeBinaryPropertyList(json); });
        double messagePack = fastestOnThisThread(repeats, [&] { (void)Json::to_msgpack(json); });
        double canonical = fastestOnThisThread(repeats, [&] { (void)platform::writeJson(json); });
        double dump = fastestOnThisThread(repeats, [&] { (void)json.dump(); });
        double encode = fastestOnThisThread(repeats, [&] { (void)toJSON(session, dates); });
        double record = fastestOnThisThread(repeats, [&] { (void)storedBytes(session); });
        std::printf("%-44s %10.3f ms\n", ("toJSON(session) " + std::to_string(captures)).c_str(), encode);
        report.ratio("property-list writer vs MessagePack " + std::to_string(captures), plist, messagePack, 1);
        report.ratio("record writer vs MessagePack " + std::to_string(captures), record, messagePack, 1);
        std::printf("%-44s %10.3f ms  vs %10.3f ms  ratio %6.2f  (no target)\n",
            ("canonical JSON writer vs dump " + std::to_string(captures)).c_str(), canonical, dump, canonical / dump);

        // Listing every session, fifty a page, newest first.
        const int sessions = sessionsPerN * scale;
        Session small = makeSession(2);
        const Bytes smallPayload = propertyList(toJSON(small, dates));
        std::vector<Bytes> summaryPacks { Json::to_msgpack(toJSON(SessionSummary(session))) };
        for (int index = 0; index < sessions; ++index) {
            small.id = platform::UUID::generate();
            small.createdAt = platform::Date { 760000000.0 + index };
            database->save(small);
            raw.upsert(small.id.uuidString(), small.createdAt.timeIntervalSinceReferenceDate,
                propertyList(toJSON(SessionSummary(small), dates)), smallPayload);
            summaryPacks.push_back(Json::to_msgpack(toJSON(SessionSummary(small))));
        }
        double list = fastestOnThisThread(repeats, [&] {
            for (std::int64_t offset = 0;; offset += 50) {
                if (database->summaries(50, offset).size() < 50)
                    break;
            }
        });
        double listDecode = fastestOnThisThread(repeats, [&] {
            for (const auto& pack : summaryPacks)
                decoded = decoded + Json::from_msgpack(pack).size();
        });
        double rawList = fastestOnThisThread(repeats, [&] {
            (void)raw.select("SELECT summary FROM sessions ORDER BY created_at DESC, id DESC");
        });
        report.ratio("list all pages vs MessagePack decode " + std::to_string(sessions + 1), list, listDecode, 2);
        std::printf("%-44s %10.3f ms  vs %10.3f ms  ratio %6.2f  (no target)\n",
            ("list all pages vs raw SELECT " + std::to_string(sessions + 1)).c_str(), list, rawList, list / rawList);

        for (auto [name, value] : std::initializer_list<std::pair<const char*, double>> {
                 { "save (insert)", insert }, { "save (update)", update }, { "load", load },
                 { "property-list writer", plist }, { "record writer", record }, { "list all pages", list } })
            growth[name][scale] = value;
    }
    std::printf("-- growth from 4N to 16N\n");
    for (const auto& [name, byScale] : growth)
        report.ratio(name + " at 16N vs 4N", byScale.at(16), byScale.at(4), 5);
    std::filesystem::remove_all(folder);
    return report.finish();
}

// The storage hot paths beside the bare library calls of the same work:
//   - saving (insert, then update) a session record through SessionDatabase beside the work it
//     must do: the encoding of its two records plus a raw SQLite upsert of the same bytes with the
//     same pragmas; and beside that upsert alone;
//   - loading that record beside nlohmann's MessagePack decoder reading the same record (its Json
//     value as MessagePack): a load decodes every capture, so a decoder is its floor, not a SELECT
//     that only copies the bytes (that figure is printed beside it, without a target);
//   - listing every session page by page beside the MessagePack decoder reading the same summaries
//     one by one (and, without a target, one raw SELECT of them);
//   - the property-list and canonical JSON writers beside nlohmann's MessagePack writer and dump,
//     and the record writer of the session store (record to bytes) beside MessagePack of the
//     record's Json value already built;
// at N, 4N and 16N captures (sessions for the list). Targets: load and list <= 2 x the MessagePack
// decode; a save (insert or update) <= 1.25 x the work it must do, the encoding of both records plus
// a raw upsert of their bytes (each measured in the same rounds); an insert also <= 2 x the raw
// upsert alone (an update's ratio to it is printed without a target); the property-list writer at
// least as fast as MessagePack; and every storage figure growing at most 5 x from 4N to 16N.
//
// Each figure is measured in rounds in which every scale's figure and its reference run once, in
// turn (in the opposite order every other round), so that each ratio (and each growth from 4N to
// 16N) compares work done side by side; the ratio is the median of the ratios of pairs of rounds,
// printed with its spread.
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
#include <functional>
#include <map>
#include <memory>
#include <sqlite3.h>
#include <stdexcept>
#include <unistd.h>

using namespace orvek;
using orvek::bench::Clock;
using orvek::bench::Side;
using orvek::bench::Times;
using orvek::bench::interleaved;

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
                 "PRAGMA secure_delete=ON", "PRAGMA cache_size=-16384",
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

    void remove(const std::string& id)
    {
        run("DELETE FROM sessions WHERE id=?",
            [&](sqlite3_stmt* statement) { sqlite3_bind_text(statement, 1, id.c_str(), -1, SQLITE_STATIC); });
        run("DELETE FROM session_details WHERE id=?",
            [&](sqlite3_stmt* statement) { sqlite3_bind_text(statement, 1, id.c_str(), -1, SQLITE_STATIC); });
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

// One scale's records, databases and reference bytes.
struct Scale {
    int scale = 1;
    int captures = 0;
    int sessions = 0; // listed
    Session session;
    std::string id;
    Bytes payload;
    Bytes summary;
    Bytes sessionPack;
    Bytes encodedSummary, encodedPayload; // the save's encoding, into buffers kept as a save keeps them
    Json json;
    std::vector<Bytes> summaryPacks;
    std::unique_ptr<SessionDatabase> database;
    std::unique_ptr<RawDatabase> raw;
};

} // namespace

int main(int argc, char** argv)
{
    const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
    const int n = smoke ? 50 : 900;
    const int rounds = smoke ? 6 : 40;
    const int diskRounds = smoke ? 5 : 60;
    const int sessionsPerN = smoke ? 20 : 250; // listed sessions at N
    const auto folder = std::filesystem::temp_directory_path() / ("orvek-storage-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const DateCoding& dates = DateCoding::propertyListDates();

    // Every scale's records and databases first, so that the figures of all scales are measured
    // side by side.
    std::vector<Scale> scales;
    for (int factor : { 1, 4, 16 }) {
        Scale& scale = scales.emplace_back();
        scale.scale = factor;
        scale.captures = n * factor;
        scale.sessions = sessionsPerN * factor;
        const auto where = folder / std::to_string(factor);
        std::filesystem::create_directories(where);
        scale.database = SessionDatabase::create(where / "sessions.sqlite");
        scale.raw = std::make_unique<RawDatabase>(where / "raw.sqlite");
        scale.session = makeSession(scale.captures);
        scale.id = scale.session.id.uuidString();
        scale.payload = propertyList(toJSON(scale.session, dates));
        scale.summary = propertyList(toJSON(SessionSummary(scale.session), dates));
        scale.sessionPack = Json::to_msgpack(toJSON(scale.session));
        scale.json = toJSON(scale.session);
        scale.summaryPacks.push_back(Json::to_msgpack(toJSON(SessionSummary(scale.session))));
        // The listed sessions, fifty a page.
        Session small = makeSession(2);
        const Bytes smallPayload = propertyList(toJSON(small, dates));
        for (int index = 0; index < scale.sessions; ++index) {
            small.id = platform::UUID::generate();
            small.createdAt = platform::Date { 760000000.0 + index };
            scale.database->save(small);
            scale.raw->upsert(small.id.uuidString(), small.createdAt.timeIntervalSinceReferenceDate,
                propertyList(toJSON(SessionSummary(small), dates)), smallPayload);
            scale.summaryPacks.push_back(Json::to_msgpack(toJSON(SessionSummary(small))));
        }
        std::printf("-- %dN: %d captures, 200 speech segments, %d listed sessions; the record is %zu bytes\n", factor,
            scale.captures, scale.sessions + 1, scale.payload.size());
    }
    std::printf("-- %d rounds (%d for saving), every other one in the opposite order; ratio: median of the ratios "
                "of pairs of rounds (saving: ratio of the medians), lowest-highest of it over five blocks\n",
        rounds, diskRounds);

    bench::Report report;
    struct Growth {
        Times at4N, at16N;
        bench::Pairing pairing;
    };
    std::map<std::string, Growth> growth;

    // Measures `ours` and `reference` at every scale in one set of interleaved rounds; checks each
    // scale's ratio (when `limit` >= 0, else prints it) and keeps the 4N and 16N times of `ours`
    // under `name` for the growth check.
    // Work that waits for the disk (wall time) runs after a random pause, more rounds, and its
    // ratios are those of the medians.
    auto compare = [&](const std::string& name, const std::string& referenceName, Clock clock, double limit,
                       const std::function<Side(Scale&)>& ours, const std::function<Side(Scale&)>& reference,
                       bool grows) {
        const bool disk = clock == Clock::wall;
        const auto pairing = disk ? bench::Pairing::medians : bench::Pairing::rounds;
        std::vector<Side> sides;
        for (Scale& scale : scales) {
            for (Side side : { ours(scale), reference(scale) }) {
                if (disk) {
                    side.setup = [setup = side.setup, pause = bench::randomPause(8)] {
                        if (setup)
                            setup();
                        pause();
                    };
                }
                sides.push_back(side);
            }
        }
        auto times = interleaved(disk ? diskRounds : rounds, clock, sides);
        for (std::size_t index = 0; index < scales.size(); ++index) {
            report.ratio(name + " vs " + referenceName + " " + std::to_string(scales[index].scale) + "N",
                times[2 * index], times[2 * index + 1], limit, pairing);
        }
        if (grows)
            growth[name] = { times[2], times[4], pairing };
    };

    // Saving: an insert (the row deleted beforehand, untimed), then updates of the same row. Each
    // is measured beside the work it must do, in the same rounds: the encoding of both records
    // (what a save does before it reaches the database) and a raw upsert of their bytes with the
    // same pragmas. Wall time: the commit waits for the disk, whose flushes complete on a cycle of
    // their own (4 ms here), so each side starts after a random pause. Each database's write-ahead
    // log is checkpointed before each of its sides (untimed): an insert of the 16N record writes
    // about 600 pages to the log, so the automatic checkpoint (at 1,000 pages) ran inside every
    // other timed commit, and a median taken over such rounds lands on either side of that step.
    auto saving = [&](const std::string& name, bool insert, double limitToUpsert) {
        std::vector<Side> sides;
        for (Scale& scale : scales) {
            auto pause = bench::randomPause(8);
            sides.push_back({ [&scale] { scale.database->save(scale.session); },
                [&scale, insert, pause] {
                    if (insert)
                        scale.database->delete_(scale.session.id);
                    (void)scale.database->scalar("PRAGMA wal_checkpoint(TRUNCATE)");
                    pause();
                } });
            sides.push_back({ [&scale] {
                                 storedBytes(SessionSummary(scale.session), scale.encodedSummary);
                                 storedBytes(scale.session, scale.encodedPayload);
                                 decoded = decoded + scale.encodedSummary.size() + scale.encodedPayload.size();
                             },
                [pause] { pause(); } });
            sides.push_back({ [&scale] { scale.raw->upsert(scale.id, 0, scale.summary, scale.payload); },
                [&scale, insert, pause] {
                    if (insert)
                        scale.raw->remove(scale.id);
                    scale.raw->execute("PRAGMA wal_checkpoint(TRUNCATE)");
                    pause();
                } });
        }
        auto times = interleaved(diskRounds, Clock::wall, sides);
        for (std::size_t index = 0; index < scales.size(); ++index) {
            const Times& save = times[3 * index];
            const Times& encoding = times[3 * index + 1];
            const Times& upsert = times[3 * index + 2];
            Times work(save.size());
            for (std::size_t round = 0; round < work.size(); ++round)
                work[round] = encoding[round] + upsert[round];
            const std::string at = " " + std::to_string(scales[index].scale) + "N";
            report.ratio(name + " vs encoding + raw upsert" + at, save, work, 1.25, bench::Pairing::medians);
            report.ratio(name + " vs raw upsert" + at, save, upsert, limitToUpsert, bench::Pairing::medians);
            report.ratio("  its encoding vs raw upsert" + at, encoding, upsert, -1, bench::Pairing::medians);
        }
        growth[name] = { times[3], times[6], bench::Pairing::medians };
    };
    saving("save (insert)", true, 2);
    saving("save (update)", false, -1);

    // Loading, in processor time: SQLite reads the file from the page cache on this thread. The
    // load's growth is taken from the rounds beside the raw SELECT: the MessagePack decode builds
    // and frees a Json value of over 100 MB at 16N, after which the allocator hands the heap back to
    // the system, so a load that follows it in the same round pays to fault its pages in again.
    compare("load", "MessagePack decode", Clock::thread, 2,
        [](Scale& scale) { return Side { [&scale] { (void)scale.database->load(scale.session.id); } }; },
        [](Scale& scale) {
            return Side { [&scale] { decoded = decoded + Json::from_msgpack(scale.sessionPack).size(); } };
        },
        false);
    compare("load", "raw SELECT", Clock::thread, -1,
        [](Scale& scale) { return Side { [&scale] { (void)scale.database->load(scale.session.id); } }; },
        [](Scale& scale) {
            return Side { [&scale] {
                (void)scale.raw->select("SELECT payload FROM session_details WHERE id=?", &scale.id);
            } };
        },
        true);

    // Writers on the record's plain JSON form (dates as numbers, which every writer can hold).
    // Processor time: the writers run on this thread alone and touch no disk.
    compare("property-list writer", "MessagePack", Clock::thread, 1,
        [](Scale& scale) { return Side { [&scale] { (void)platform::writeBinaryPropertyList(scale.json); } }; },
        [](Scale& scale) { return Side { [&scale] { (void)Json::to_msgpack(scale.json); } }; }, true);
    compare("record writer", "MessagePack", Clock::thread, 1,
        [](Scale& scale) { return Side { [&scale] { (void)storedBytes(scale.session); } }; },
        [](Scale& scale) { return Side { [&scale] { (void)Json::to_msgpack(scale.json); } }; }, true);
    compare("canonical JSON writer", "dump", Clock::thread, -1,
        [](Scale& scale) { return Side { [&scale] { (void)platform::writeJson(scale.json); } }; },
        [](Scale& scale) { return Side { [&scale] { (void)scale.json.dump(); } }; }, false);
    compare("toJSON(session)", "MessagePack", Clock::thread, -1,
        [&](Scale& scale) { return Side { [&scale, &dates] { (void)toJSON(scale.session, dates); } }; },
        [](Scale& scale) { return Side { [&scale] { (void)Json::to_msgpack(scale.json); } }; }, false);

    // Listing every session, fifty a page, newest first.
    auto list = [](Scale& scale) {
        return Side { [&scale] {
            for (std::int64_t offset = 0;; offset += 50) {
                if (scale.database->summaries(50, offset).size() < 50)
                    break;
            }
        } };
    };
    compare("list all pages", "MessagePack decode", Clock::thread, 2, list,
        [](Scale& scale) {
            return Side { [&scale] {
                for (const auto& pack : scale.summaryPacks)
                    decoded = decoded + Json::from_msgpack(pack).size();
            } };
        },
        true);
    compare("list all pages", "raw SELECT", Clock::thread, -1, list,
        [](Scale& scale) {
            return Side { [&scale] {
                (void)scale.raw->select("SELECT summary FROM sessions ORDER BY created_at DESC, id DESC");
            } };
        },
        false);

    std::printf("-- growth from 4N to 16N (the two measured in the same rounds)\n");
    for (const auto& [name, sides] : growth)
        report.ratio(name + " at 16N vs 4N", sides.at16N, sides.at4N, 5, sides.pairing);
    scales.clear();
    std::filesystem::remove_all(folder);
    return report.finish();
}

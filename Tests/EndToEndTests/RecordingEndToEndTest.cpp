// A whole recording on a user's machine, from outside: the bundled back end on a private X server
// and sound server, driven over its JSON lines as the Electron shell drives it, and checked through
// the protocol, the files it leaves, the SQLite index, ffprobe and the X clipboard. Then a back end
// killed in the middle of a second recording, and the start after it.

#include "EndToEndBackend.h"
#include "EndToEndMachine.h"
#include "NarrationComparison.h"
#include "Platform/Speech/RecognitionAudioFile.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

using namespace orvek::testing;
using orvek::platform::Json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto processingLimit = std::chrono::seconds(600);

std::string contentsOf(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
}

std::vector<Json> jsonLines(const fs::path& path)
{
    std::vector<Json> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        try {
            lines.push_back(orvek::platform::parseJson(line));
        } catch (const std::exception&) {
            ADD_FAILURE() << path << " holds a line that is not JSON: " << line;
        }
    }
    return lines;
}

// How late the feed ran while it fed `samples` frames of speech, in 16 kHz samples: the spread of
// the times its blocks went into the pipe against their places in the feed, plus what the pipe
// holds (a page), which the server may read late without the feeder noticing. The narration file,
// kept on the capture clock, may place speech up to that much later than the feed's first blocks.
std::ptrdiff_t feedLateness(const std::vector<narration::MicrophoneFeeder::Block>& blocks, std::size_t samples)
{
    double earliest = 0, latest = 0;
    bool any = false;
    for (const auto& block : blocks) {
        if (!block.offset || *block.offset >= samples || block.written == 0)
            continue;
        const double late = block.written - static_cast<double>(*block.offset + block.count) / narration::feedRate;
        earliest = any ? std::min(earliest, late) : late;
        latest = any ? std::max(latest, late) : late;
        any = true;
    }
    constexpr double pipePage = 4096.0 / sizeof(float) / narration::feedRate;
    return static_cast<std::ptrdiff_t>(std::ceil((latest - earliest + pipePage) * 16000));
}

// The numbered JPEG frames in a session's "frames" folder.
std::set<std::string> frameFiles(const fs::path& session)
{
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(session / "frames", error)) {
        auto name = entry.path().filename().string();
        if (std::regex_match(name, std::regex("[0-9]{6}\\.jpg")))
            names.insert("frames/" + name);
    }
    return names;
}

// Folders left in `folder` whose names start with `prefix`.
std::vector<std::string> leftovers(const fs::path& folder, const std::string& prefix)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        auto name = entry.path().filename().string();
        if (name.starts_with(prefix))
            names.push_back(name);
    }
    return names;
}

// ffprobe's view of a media file: its streams and its format.
Json probe(const fs::path& file)
{
    auto text = commandOutput({ "ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json", file.string() });
    if (!text) {
        ADD_FAILURE() << "ffprobe cannot read " << file;
        return Json::object();
    }
    return orvek::platform::parseJson(*text);
}

double number(const Json& value)
{
    if (value.is_number())
        return value.get<double>();
    if (value.is_string())
        return std::stod(value.get<std::string>());
    return -1;
}

// The identifiers of the rows of the session index, read with SQLite itself.
std::vector<std::string> indexedSessions(const fs::path& database)
{
    std::vector<std::string> ids;
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(database.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << database;
        sqlite3_close(handle);
        return ids;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle, "SELECT id FROM sessions", -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            if (sqlite3_column_type(statement, 0) == SQLITE_TEXT) {
                ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
            } else {
                auto bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement, 0));
                std::string text;
                for (int i = 0; i < sqlite3_column_bytes(statement, 0); ++i) {
                    char hex[3];
                    std::snprintf(hex, sizeof hex, "%02X", bytes[i]);
                    text += hex;
                    if (i == 3 || i == 5 || i == 7 || i == 9)
                        text += '-';
                }
                ids.push_back(text);
            }
        }
    } else {
        ADD_FAILURE() << "cannot read the index: " << sqlite3_errmsg(handle);
    }
    sqlite3_finalize(statement);
    sqlite3_close(handle);
    return ids;
}

std::vector<std::string> listedSessions(const Json& snapshot)
{
    std::vector<std::string> ids;
    for (const auto& row : snapshot.value("sessions", Json::array()))
        ids.push_back(row.value("id", ""));
    return ids;
}

double uptimeSeconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The back end started, its terms accepted and its speech model ready: what a user sees before
// the first recording.
void becomeReady(EndToEndBackend& backend, bool accept)
{
    ASSERT_TRUE(backend.waitForSnapshot([](const Json& state) { return state.contains("ready"); }, 120s))
        << "no snapshot from the back end";
    if (accept) {
        // The shell's onboarding: the terms, the permissions (all granted on X11), the theme, and
        // the tutorial skipped.
        ASSERT_EQ(backend.call("acceptLegal", Json("2026-09-14")), Json(true));
        ASSERT_EQ(backend.call("permissionContinue"), Json(true)) << backend.snapshot().dump();
        ASSERT_EQ(backend.call("completeThemeSetup", Json("dark")), Json(true)) << backend.snapshot().dump();
        ASSERT_EQ(backend.call("completeTutorial", Json("skip")), Json(true)) << backend.snapshot().dump();
    }
    ASSERT_TRUE(backend.call("prepareModels", std::nullopt, 300s));
    ASSERT_TRUE(backend.waitForSnapshot(
        [](const Json& state) {
            return state.value("ready", false) && !state.value("recordingBlocked", true)
                && !state.value("modelLoading", true);
        },
        300s))
        << "the back end never became ready to record: " << backend.snapshot().dump();
}

// Starts a recording and waits until it runs; its session identifier.
std::string startRecording(EndToEndBackend& backend)
{
    EXPECT_EQ(backend.call("toggle"), Json(true));
    bool running = backend.waitForSnapshot(
        [](const Json& state) { return state.value("recording", false) && !state.value("activeSessionID", "").empty(); },
        120s);
    EXPECT_TRUE(running) << "the recording did not start: " << backend.snapshot().dump();
    return running ? backend.snapshot().value("activeSessionID", "") : std::string();
}

// Waits until the recording clock has reached `seconds`.
bool recordUntil(EndToEndBackend& backend, int seconds)
{
    return backend.waitForSnapshot(
        [seconds](const Json& state) { return state.value("elapsedSeconds", 0) >= seconds; }, 300s);
}

// Shows the end of the back end's standard error when the test has failed by the end of the scope.
struct ErrorsOnFailure {
    EndToEndBackend& backend;
    ~ErrorsOnFailure()
    {
        if (::testing::Test::HasFailure()) {
            auto errors = backend.errors();
            std::cerr << "--- the back end's standard error (end) ---\n"
                      << errors.substr(errors.size() > 20000 ? errors.size() - 20000 : 0) << "\n";
            auto events = backend.events();
            std::cerr << "--- its last events ---\n";
            for (auto event = events.size() > 150 ? events.end() - 150 : events.begin(); event != events.end(); ++event)
                std::cerr << event->dump().substr(0, 600) << "\n";
        }
    }
};

// The spoken part of `script` (48 kHz) over and over, with no silence around it, for the three
// minutes a feed lasts: wherever a recording starts, it hears speech within a second.
std::vector<float> speechThroughout(const std::vector<float>& script)
{
    const auto loud = [](float v) { return std::abs(v) > 0.02f; };
    const auto first = std::ranges::find_if(script, loud);
    const auto last = std::ranges::find_if(script.rbegin(), script.rend(), loud).base();
    std::vector<float> samples;
    if (first >= last)
        return samples;
    while (samples.size() < static_cast<std::size_t>(narration::feedRate) * 180)
        samples.insert(samples.end(), first, last);
    return samples;
}

// Keeps what a narration check needs to be redone by hand: the session's audio.caf and record, the
// back end's standard error, what the feeder wrote into the microphone (feed.tsv: per block, when
// its write began and ended on the uptime clock, the position of its first fed sample or -1 for
// silence, and its frames) and the fed samples (fed.f32: 48 kHz 32-bit float, native order, up to
// the last sound). Into a new folder under $ORVEK_E2E_EVIDENCE when that is set, otherwise under
// the working folder; its path goes to the test's output.
void keepNarrationEvidence(const fs::path& session, const fs::path& errorLog, const narration::MicrophoneFeeder& feeder)
{
    const char* chosen = std::getenv("ORVEK_E2E_EVIDENCE");
    const fs::path root = chosen && *chosen ? fs::path(chosen) : fs::current_path();
    std::error_code error;
    fs::create_directories(root, error);
    std::string pattern = (root / "RecordingEndToEndTest-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        ADD_FAILURE() << "cannot make a folder for the evidence in " << root;
        return;
    }
    const fs::path kept = pattern;
    for (const char* name : { "audio.caf", "session.json" })
        fs::copy_file(session / name, kept / name, error);
    fs::copy_file(errorLog, kept / errorLog.filename(), error);
    {
        std::ofstream table(kept / "feed.tsv");
        table.precision(6);
        table << std::fixed;
        for (const auto& block : feeder.blocks())
            table << block.queued << '\t' << block.written << '\t'
                  << (block.offset ? static_cast<long long>(*block.offset) : -1LL) << '\t' << block.count << '\n';
    }
    {
        // Up to the last sound: the minutes of silence after it add nothing.
        const auto& fed = feeder.samples();
        const auto last = std::ranges::find_if(fed.rbegin(), fed.rend(), [](float v) { return v != 0.0f; }).base();
        std::ofstream samples(kept / "fed.f32", std::ios::binary);
        samples.write(reinterpret_cast<const char*>(fed.data()),
            static_cast<std::streamsize>(static_cast<std::size_t>(last - fed.begin()) * sizeof(float)));
    }
    std::cerr << "the narration's evidence is kept in " << kept << "\n";
}

// Whether the process has a file whose path holds `name` mapped.
bool mapsFileNamed(pid_t pid, const std::string& name)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(name) != std::string::npos)
            return true;
    return false;
}

} // namespace

TEST(RecordingEndToEndTest, AWholeRecordingAndARecordingCutShortByAKill)
{
    EndToEndMachine machine;
    auto speech = narration::spokenScript(machine.home());
    auto feeder = machine.feed(speech);
    Scenery scenery(machine.display());
    scenery.move(960, 540);
    const auto sessions = machine.applicationSupport() / "Sessions";

    std::string first;
    Json firstRecord;
    {
        EndToEndBackend backend(machine.home(), machine.environment(), machine.home() / "backend-1.log");
        ErrorsOnFailure errorsOnFailure { backend };
        ASSERT_NO_FATAL_FAILURE(becomeReady(backend, true));
        // The back end shows no page: WebKit stays out of its memory.
        EXPECT_FALSE(mapsFileNamed(backend.pid(), "libwebkit2gtk"));
        EXPECT_FALSE(mapsFileNamed(backend.pid(), "libOrvekWebKit"));
        const double startCalledAt = uptimeSeconds();
        first = startRecording(backend);
        ASSERT_FALSE(first.empty());
        const double startedAt = uptimeSeconds();
        feeder->begin();

        // Half a minute of a user's screen: windows come and go, the pointer moves and clicks,
        // one manual capture.
        ASSERT_TRUE(recordUntil(backend, 3));
        auto red = scenery.show(100, 100, 1400, 800, 0xd03030);
        ASSERT_TRUE(recordUntil(backend, 6));
        scenery.click(400, 300);
        scenery.move(800, 500);
        scenery.click(1200, 700);
        ASSERT_TRUE(recordUntil(backend, 9));
        auto blue = scenery.show(300, 200, 1500, 850, 0x3050d0);
        ASSERT_TRUE(recordUntil(backend, 12));
        EXPECT_EQ(backend.call("capture"), Json(true));
        ASSERT_TRUE(recordUntil(backend, 15));
        scenery.hide(blue);
        scenery.click(600, 600);
        ASSERT_TRUE(recordUntil(backend, 19));
        scenery.hide(red);
        ASSERT_TRUE(recordUntil(backend, 23));
        auto green = scenery.show(0, 0, 1920, 1080, 0x30b050);
        scenery.click(1700, 200);
        ASSERT_TRUE(recordUntil(backend, 30));
        const double stoppedAt = uptimeSeconds();
        ASSERT_EQ(backend.call("stop", std::nullopt, 300s), Json(true));
        const double stopAnsweredAt = uptimeSeconds();
        scenery.hide(green);
        // The narration holds at least what was fed from the start's answer to the stop's call,
        // and at most what was fed from the start's call to the stop's answer: on a busy machine
        // the capture may begin a while before the start is answered and end a while after the
        // stop is asked for.
        const double narrationAtLeast = feeder->secondsFedSince(startedAt) - feeder->secondsFedSince(stoppedAt);
        const double narrationAtMost = feeder->secondsFedSince(startCalledAt) - feeder->secondsFedSince(stopAnsweredAt);

        // Processing ends with the keyframes written and the marker gone; the movie with its file.
        const auto folder = machine.sessionFolder(first);
        ASSERT_TRUE(backend.waitForSnapshot(
            [&](const Json& state) {
                return !state.value("recording", true) && !state.value("finishing", true)
                    && fs::exists(folder / "keyframes.json") && !fs::exists(folder / "processing.json")
                    && fs::exists(folder / "walkthrough.mp4") && !state.value("updateBusy", true);
            },
            processingLimit))
            << "processing did not finish: " << backend.snapshot().dump();

        // The pointer prompt is on the clipboard, served by the running back end.
        auto clipboard = machine.clipboard();
        ASSERT_TRUE(clipboard) << "nothing on the CLIPBOARD";
        EXPECT_NE(clipboard->find("with Orvek"), std::string::npos) << *clipboard;
        std::smatch named;
        ASSERT_TRUE(std::regex_search(*clipboard, named, std::regex("\n\n(/[^\n]+)\n\n"))) << *clipboard;
        EXPECT_TRUE(fs::exists(named[1].str())) << named[1].str();

        // The session in the list and its detail.
        auto state = backend.snapshot();
        EXPECT_EQ(listedSessions(state), std::vector<std::string> { first });
        auto detail = backend.call("detail", Json(first));
        ASSERT_TRUE(detail && detail->is_object());
        const double duration = number((*detail)["duration"]);
        EXPECT_GE(duration, 29.0) << detail->dump();
        EXPECT_EQ((*detail)["captures"].size(), 1u) << detail->dump();
        // The recording ended whole: its start and end cues were heard and its narration kept.
        EXPECT_EQ(detail->value("state", ""), "ready") << detail->dump();

        // At least 25 numbered frames for 30 s, each in the frame log, and the log naming only them.
        auto frames = frameFiles(folder);
        EXPECT_GE(frames.size(), 25u);
        std::set<std::string> logged;
        for (const auto& line : jsonLines(folder / "frames.jsonl"))
            logged.insert(line.value("file", ""));
        EXPECT_EQ(logged, frames);
        EXPECT_EQ(detail->value("frameCount", 0), static_cast<int>(frames.size()));

        // The clicks in the pointer log, at the places they were made.
        auto pointer = jsonLines(folder / "pointer.jsonl");
        auto near = [&](double x, double y) {
            return std::ranges::any_of(pointer, [&](const Json& sample) {
                return std::abs(sample.value("x", -1.0) - x / 1920) < 0.01
                    && std::abs(sample.value("y", -1.0) - y / 1080) < 0.01;
            });
        };
        EXPECT_TRUE(near(400, 300) && near(1200, 700) && near(600, 600) && near(1700, 200))
            << contentsOf(folder / "pointer.jsonl");

        // Keyframes at the screen changes: the plain screen, red, red and blue, red again, the
        // plain screen, green; at least four distinct scenes.
        auto keyframes = orvek::platform::parseJson(contentsOf(folder / "keyframes.json"));
        EXPECT_GE(detail->value("keyframeCount", 0), 4) << keyframes.dump();

        // The narration, the movie, the transcript and the prompt.
        auto audio = probe(folder / "audio.caf");
        EXPECT_GE(number(audio["format"]["duration"]), narrationAtLeast - 0.5);
        EXPECT_LE(number(audio["format"]["duration"]), narrationAtMost + 0.5);
        auto movie = probe(folder / "walkthrough.mp4");
        std::map<std::string, Json> streams;
        for (const auto& stream : movie["streams"])
            streams[stream.value("codec_type", "")] = stream;
        ASSERT_TRUE(streams.contains("video") && streams.contains("audio")) << movie.dump();
        EXPECT_NEAR(number(streams["video"]["duration"]), duration, 1.0);
        EXPECT_EQ(streams["audio"].value("codec_name", ""), "aac");

        std::string transcript;
        for (const auto& passage : (*detail)["speech"])
            transcript += passage.value("text", "") + " ";
        // The recording holds the narration as it was spoken: the local recogniser on this synthetic
        // voice hears only a quarter to two fifths of the script's words on the script itself, so the
        // stored audio is compared with the spoken script, and the transcript asked for a fifth.
        auto spoken = orvek::testing::speak(narration::script, machine.home()).samples;
        const auto lateness = feedLateness(feeder->blocks(), speech.size());
        const auto match = matchNarration(spoken, orvek::platform::readRecognitionAudio(folder / "audio.caf"), lateness);
        EXPECT_TRUE(match.holds()) << match.failed << " of " << match.windows << " windows failed, " << match.failedPairs
                                   << " pairs of them side by side; aligned at " << match.offset << ", the feed "
                                   << lateness << " samples late:\n"
                                   << match.track;
        if (!match.holds() || std::getenv("ORVEK_E2E_EVIDENCE"))
            keepNarrationEvidence(folder, machine.home() / "backend-1.log", *feeder);
        auto [heard, expected] = scriptWordsHeard(transcript);
        EXPECT_GE(heard * 5, expected) << transcript;
        // The agent prompt carries the transcript.
        auto prompt = contentsOf(folder / "prompt.txt");
        auto promptWords = narration::wordsOf(prompt);
        for (const auto& word : narration::wordsOf(transcript))
            EXPECT_TRUE(promptWords.contains(word)) << word << " is missing from the prompt:\n" << prompt;
        firstRecord = *detail;

        EXPECT_EQ(indexedSessions(sessions / "sessions.sqlite"), std::vector<std::string> { first });
    }

    // A second recording, its back end killed ten seconds in. The microphone hears speech from
    // before the start on, as a user who talks while recording: a recording that hears no speech
    // in the first ten seconds after its start is cancelled by the product, and the kill, not that
    // rule, is what this part tests.
    feeder.reset();
    feeder = machine.feed(speechThroughout(speech));
    feeder->begin();
    std::string second;
    std::size_t framesAtKill = 0;
    {
        EndToEndBackend backend(machine.home(), machine.environment(), machine.home() / "backend-2.log");
        ErrorsOnFailure errorsOnFailure { backend };
        ASSERT_NO_FATAL_FAILURE(becomeReady(backend, false));
        second = startRecording(backend);
        ASSERT_FALSE(second.empty());
        auto window = scenery.show(200, 200, 800, 600, 0xe0c020);
        ASSERT_TRUE(recordUntil(backend, 10));
        // It heard speech: nothing ended it or asked for the microphone before the kill.
        EXPECT_TRUE(backend.snapshot().value("recording", false)) << backend.snapshot().dump();
        EXPECT_TRUE(std::ranges::none_of(backend.events(),
            [](const Json& line) { return line.value("event", "") == "microphoneRecovery"; }));
        backend.program().signal(SIGKILL);
        ASSERT_TRUE(backend.waitForEnd(60s));
        EXPECT_EQ(backend.program().wait().signal, SIGKILL);
        framesAtKill = frameFiles(machine.sessionFolder(second)).size();
        scenery.hide(window);
    }
    EXPECT_GE(framesAtKill, 8u);

    // The next start: nothing stored is lost, the cut recording keeps what it had, and nothing of
    // its work in progress is left behind.
    {
        EndToEndBackend backend(machine.home(), machine.environment(), machine.home() / "backend-3.log");
        ErrorsOnFailure errorsOnFailure { backend };
        ASSERT_NO_FATAL_FAILURE(becomeReady(backend, false));
        auto listed = listedSessions(backend.snapshot());
        std::ranges::sort(listed);
        std::vector<std::string> both { first, second };
        std::ranges::sort(both);
        EXPECT_EQ(listed, both);

        auto detail = backend.call("detail", Json(first));
        ASSERT_TRUE(detail && detail->is_object());
        for (const char* key : { "state", "duration", "frameCount", "keyframeCount", "speech", "captures" })
            EXPECT_EQ((*detail)[key], firstRecord[key]) << key;

        const auto folder = machine.sessionFolder(second);
        auto cut = backend.call("detail", Json(second));
        ASSERT_TRUE(cut && cut->is_object());
        auto frames = frameFiles(folder);
        EXPECT_EQ(frames.size(), framesAtKill);
        std::set<std::string> logged;
        for (const auto& line : jsonLines(folder / "frames.jsonl"))
            logged.insert(line.value("file", ""));
        // The kill may fall between a frame's file and its log line, or its line and the record.
        EXPECT_TRUE(std::ranges::includes(frames, logged)) << contentsOf(folder / "frames.jsonl");
        EXPECT_GE(logged.size() + 1, frames.size());
        EXPECT_GE(cut->value("frameCount", 0) + 1, static_cast<int>(logged.size())) << cut->dump();
        // Nothing finished it: it keeps the record its last frame saved.
        EXPECT_EQ(cut->value("state", ""), "recording");
        EXPECT_EQ(number((*cut)["duration"]), 0.0);

        EXPECT_EQ(leftovers(machine.temporaryFolder(), "orvek-dictation-audio-"), std::vector<std::string> {});
        EXPECT_EQ(leftovers(folder, ".movie-"), std::vector<std::string> {});
    }
}

// The Electron host's state publication on virtual time: the snapshot object with the host's own
// keys and the permission entries, the change detection of the snapshot, and the meter and
// playback events.

#include "OrvekNative/Bridge/ElectronHost.h"
#include "OrvekNative/Bridge/PlaybackClock.h"

#include "AppModelTestSupport.h"
#include "Platform/Screen/ScreenCaptureModel.h"
#include "Platform/UI/Panel.h"

#include <cctype>
#include <set>

namespace orvek {
namespace {

using namespace std::chrono_literals;
using platform::Json;

// A playback clock the test moves by hand.
class ScriptedPlaybackClock final : public PlaybackClock {
public:
    double time() const override { return now; }
    bool playing() const override { return running; }
    bool audioUnavailable() const override { return unavailable; }
    void pause() override { running = false; }
    // load, seek and toggle do nothing, so a request through them leaves the scripted state alone;
    // pause is the one control that changes it, and the shutdown test relies on that.
    void load(const Session&, const std::filesystem::path&) override { }
    void seek(double, std::optional<bool>) override { }
    void toggle() override { }

    // Plain fields: a test sets them directly, and the host learns of a change when it next reads
    // the clock.
    double now = 0;
    bool running = false;
    bool unavailable = false;
};

// Builds a host over the fixture's model and virtual scheduler without starting it. Tests that
// call snapshot() directly therefore need no ticks, while those that watch events call start()
// themselves.
class ElectronHostPublicationTest : public testing::AppModelFixture {
protected:
    ElectronHostPublicationTest()
    {
        ElectronHost::Environment environment;
        // Lines are parsed back to JSON as they arrive, so tests compare values and not text. The
        // callback reaches the fixture through `this`, which ties it to the fixture's lifetime.
        environment.write = [this](std::string_view line) {
            written.push_back(platform::parseJson(line));
            return true;
        };
        // A shutdown must not end the test process.
        environment.exit = [](int) {};
        environment.defaults = preferences;
        // Finishes at once with the method's own name as the reply, so a request in these tests
        // leaves the model unchanged.
        environment.command = [](std::string method, std::optional<Json>) -> platform::Awaitable<Json> {
            co_return Json(method);
        };
        environment.clock = scheduler.clock();
        environment.playback = playback;
        environment.windows = windows;
        // Reads the flag at call time, so a test can flip it after the host has been created.
        environment.readReduceMotion = [this] { return systemReducesMotion; };
        host = ElectronHost::create(model, std::move(environment));
    }

    // The values of the events named `name` written so far.
    std::vector<Json> events(const std::string& name) const
    {
        // Keeps the order of writing, so back() is the newest event. A line without an "event" key
        // compares as the empty string and is skipped.
        std::vector<Json> values;
        for (const auto& line : written) {
            if (line.value("event", "") == name) {
                values.push_back(line["value"]);
            }
        }
        return values;
    }

    std::shared_ptr<ScriptedPlaybackClock> playback = std::make_shared<ScriptedPlaybackClock>();
    std::shared_ptr<platform::ApplicationWindows> windows
        = std::make_shared<platform::ApplicationWindows>(std::make_shared<platform::ScreenCaptureModel>());
    bool systemReducesMotion = false;
    std::vector<Json> written;
    // Declared last so that this reference is released first, while `written` and the flag used by
    // its callbacks still exist.
    std::shared_ptr<ElectronHost> host;
};

TEST_F(ElectronHostPublicationTest, AnIdleModelSendsOnlyTheForcedSnapshotsAndChangesAtTheNextTick)
{
    host->start();
    // Two seconds hold ten ticks of 200 ms. The one snapshot counted comes from the start; the
    // ticks find nothing new.
    scheduler.advance(2s);
    EXPECT_EQ(events("snapshot").size(), 1u);

    // A reply is followed by a forced snapshot even though nothing changed.
    host->lineArrived(R"({"id":1,"method":"snapshot"})");
    // Runs the request to its reply without moving virtual time, so the tick arithmetic below
    // still counts from the start.
    scheduler.runUntilIdle();
    EXPECT_EQ(events("snapshot").size(), 2u);
    scheduler.advance(1s);
    EXPECT_EQ(events("snapshot").size(), 2u);

    // Ticks fall every 200 ms from the start, which was 3 s ago.
    model->liveText = "Hello";
    // 3 s is itself a multiple of 200 ms, so the next tick is due at 3.2 s. This stops at 3.15 s,
    // and the further 50 ms reaches the tick.
    scheduler.advance(150ms);
    EXPECT_EQ(events("snapshot").size(), 2u);
    scheduler.advance(50ms);
    // Asserted, not expected, because the next line takes back() of this list.
    ASSERT_EQ(events("snapshot").size(), 3u);
    EXPECT_EQ(events("snapshot").back()["liveText"], "Hello");
    // Five more ticks see the same text, so a change is sent once and not repeated.
    scheduler.advance(1s);
    EXPECT_EQ(events("snapshot").size(), 3u);
}

TEST_F(ElectronHostPublicationTest, TheSnapshotAddsTheHostKeys)
{
    const std::set<std::string> hostKeys { "legalAccepted", "fixtureMode", "reduceMotion", "permissionsVisible",
        "permissionsChecking", "permissionsOnboarding", "themeSetupRequired", "tutorialRequired",
        "tutorialSessionID", "tutorialSessionAvailable", "tutorialMessage", "tutorialResultMessage", "permissions",
        "captureUndoRevision", "selection", "showingSettings", "noticeMessage", "serviceNotice", "updateRequired",
        "updateMinimumVersion", "updateDownloadAvailable", "finishingMovies", "processing", "processingStates",
        "drawingActive", "drawingUsesHold", "rawFrameCount", "localKeyframeCount", "includedCaptureCount",
        "captureMistStartedAt", "captureBeamStartedAt", "recordingPresentationID", "elapsedSeconds", "liveCaptures",
        "copyToast", "copyToastRevision" };
    // A set drops duplicates, so this count shows that the list above holds 36 different names.
    ASSERT_EQ(hostKeys.size(), 36u);

    auto idle = host->snapshot();
    // Two fewer than the 91 of the full snapshot below: a start time that is not set leaves its
    // key out instead of appearing as null.
    EXPECT_EQ(idle.size(), 89u);
    EXPECT_EQ(idle["surface"], "sessions");
    EXPECT_FALSE(idle.contains("captureMistStartedAt"));
    EXPECT_FALSE(idle.contains("captureBeamStartedAt"));
    EXPECT_EQ(idle["fixtureMode"], false);
    EXPECT_EQ(idle["liveCaptures"], Json::array());
    EXPECT_EQ(idle["selection"], "");
    EXPECT_EQ(idle["recordingPresentationID"], "");
    EXPECT_EQ(idle["tutorialSessionAvailable"], false);

    // The start times are milliseconds here, with their fraction.
    model->captureMistStartedAt = platform::Date::fromTimeIntervalSince1970(1'772'357'400.5);
    model->captureBeamStartedAt = platform::Date::fromTimeIntervalSince1970(1'772'357'401.25);
    // The cast to unsigned char matters because std::tolower is undefined for negative values
    // other than EOF.
    auto lowered = [](std::string text) {
        for (auto& character : text) {
            character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
        }
        return text;
    };
    Session session = storedSession();
    // Keyed by the session's UUID here; the snapshot has to turn that key into text, which the
    // checks below pin down.
    model->processingStates = std::map<platform::UUID, std::string> { { session.id, "Preparing" } };
    model->tutorialRequired = true;
    model->tutorialSessionID = session.id;
    auto full = host->snapshot();
    EXPECT_EQ(full.size(), 91u);
    for (const auto& key : hostKeys) {
        EXPECT_TRUE(full.contains(key)) << key;
    }
    // Seconds times 1,000: 1,772,357,400.5 s becomes 1,772,357,400,500 ms. The fractions .5 and
    // .25 are exact in binary, so no rounding enters the comparison.
    EXPECT_DOUBLE_EQ(full["captureMistStartedAt"].get<double>(), 1'772'357'400'500.0);
    EXPECT_DOUBLE_EQ(full["captureBeamStartedAt"].get<double>(), 1'772'357'401'250.0);
    EXPECT_EQ(full["processingStates"], (Json { { session.id.uuidString(), "Preparing" } }));
    // JSON keys match by exact spelling, so a reader has to look a session up with the same letter
    // case that uuidString() gives.
    EXPECT_FALSE(full["processingStates"].contains(lowered(session.id.uuidString())));
    EXPECT_EQ(full["tutorialSessionID"], session.id.uuidString());
    EXPECT_EQ(full["tutorialSessionAvailable"], true);
    // A fresh ID names no stored session. Having an ID is thus not enough for the session to count
    // as available; it must also be in the store.
    model->tutorialSessionID = platform::UUID::generate();
    EXPECT_EQ(host->snapshot()["tutorialSessionAvailable"], false);
}

TEST_F(ElectronHostPublicationTest, ReduceMotionIsReadIntoTheWindowsModelAtEveryBuild)
{
    EXPECT_EQ(host->snapshot()["reduceMotion"], false);
    systemReducesMotion = true;
    // Building the snapshot is what copies the flag into the windows model, so this call has to
    // come before the check on `windows`.
    EXPECT_EQ(host->snapshot()["reduceMotion"], true);
    EXPECT_TRUE(windows->reducesMotion()); // where the views read it
    systemReducesMotion = false;
    EXPECT_EQ(host->snapshot()["reduceMotion"], false);
    EXPECT_FALSE(windows->reducesMotion());
}

TEST_F(ElectronHostPublicationTest, PermissionEntries)
{
    // Screen recording has no detail; accessibility is granted but this process cannot use it.
    PermissionDetails details {
        { PermissionKind::microphone, { PermissionState::granted, true } },
        { PermissionKind::accessibility, { PermissionState::granted, false } },
    };
    // The second argument is the microphone's state in the settings. It appears as "settingsState"
    // in the microphone's entry and does not alter the other two.
    auto entries = ElectronHost::permissionEntries(details, PermissionState::denied);
    // Builds an expected entry. "state" and "appState" carry the same word, the owner is "app" and
    // the diagnostic is null; the executor's state and the two flags are what differ from case to
    // case.
    auto entry = [](const char* kind, const char* state, const char* executor, bool canRequest, bool restart) {
        return Json { { "kind", kind }, { "state", state }, { "appState", state }, { "executorState", executor },
            { "owner", "app" }, { "canRequest", canRequest }, { "requiresRestart", restart }, { "diagnostic", nullptr } };
    };
    auto microphone = entry("microphone", "granted", "granted", true, false);
    microphone["settingsState"] = "denied";
    // A kind without a detail is reported as unknown, with a denied executor, yet it can still be
    // requested. A permission that is granted but unusable gives a denied executor and asks for a
    // restart.
    EXPECT_EQ(entries,
        (Json { { "microphone", microphone }, { "screenRecording", entry("screenRecording", "unknown", "denied", true, false) },
            { "accessibility", entry("accessibility", "granted", "denied", true, true) } }));

    auto restricted = ElectronHost::permissionEntries(
        { { PermissionKind::screenRecording, { PermissionState::restricted, false } } }, PermissionState::unknown);
    // A restricted permission cannot be requested, unlike the unknown and granted ones above.
    EXPECT_EQ(restricted["screenRecording"]["canRequest"], false);
    EXPECT_EQ(restricted["microphone"]["settingsState"], "unknown");

    // The model's own controller: every kind, and only the microphone with its settings state.
    auto own = host->permissionSnapshot();
    ASSERT_EQ(own.size(), 3u);
    // Nine keys are the eight shared ones plus "settingsState".
    EXPECT_EQ(own["microphone"].size(), 9u);
    EXPECT_EQ(own["screenRecording"].size(), 8u);
    EXPECT_EQ(own["accessibility"].size(), 8u);
    EXPECT_EQ(host->snapshot()["permissions"], own);
}

TEST_F(ElectronHostPublicationTest, AppearanceIsTheStoredWordWhenValid)
{
    struct Case {
        std::optional<std::string> stored;
        const char* reported;
    };
    // The comparison is exact: an unknown word and a wrongly capitalised one both fall back to
    // "system", as does a missing value. The same host serves all cases, so the preference is read
    // again for each snapshot.
    const Case cases[] = {
        { std::nullopt, "system" },
        { "dark", "dark" },
        { "light", "light" },
        { "system", "system" },
        { "blue", "system" },
        { "Dark", "system" },
    };
    for (const auto& c : cases) {
        if (c.stored) {
            preferences->setString("appearance", *c.stored);
        } else {
            // The missing value is made by removing the key, so this case does not depend on what
            // an earlier one stored.
            preferences->removeObject("appearance");
        }
        EXPECT_EQ(host->snapshot()["appearance"], c.reported) << c.stored.value_or("(none)");
    }
}

TEST_F(ElectronHostPublicationTest, AConstantLevelSendsOneMeterEvent)
{
    model->microphoneMeter->level = 0.3F;
    host->start();
    scheduler.advance(1s);
    auto meters = events("meter");
    ASSERT_EQ(meters.size(), 1u);
    // The exact value of the 32-bit level, not 0.3.
    EXPECT_EQ(meters[0], (Json { { "rms", static_cast<double>(0.3F) } }));
    model->microphoneMeter->level = 0.5F;
    scheduler.advance(1s);
    ASSERT_EQ(events("meter").size(), 2u);
    // 0.5 has an exact 32-bit form, so the plain literal is equal here, whereas 0.3F widens to
    // about 0.3000000119.
    EXPECT_EQ(events("meter")[1]["rms"], 0.5);
}

TEST_F(ElectronHostPublicationTest, ALevelOfExactlyMinusOneSendsNothingAtTheFirstTick)
{
    // A level of -1 counts as already sent, so no tick in this second reports it, while the 0.3 of
    // the previous test goes out once.
    model->microphoneMeter->level = -1.0F;
    host->start();
    scheduler.advance(1s);
    EXPECT_TRUE(events("meter").empty());
}

TEST_F(ElectronHostPublicationTest, PausedPlaybackSendsOneEventAndAudioAloneSendsNothing)
{
    auto session = platform::UUID::generate();
    // Set before the start so that the first event already carries this session's ID.
    host->setPlaybackSession(session);
    playback->now = 12.5;
    host->start();
    scheduler.advance(1s);
    auto sent = events("playback");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0],
        (Json { { "sessionID", session.uuidString() }, { "time", 12.5 }, { "playing", false },
            { "audioUnavailable", false } }));

    // A change of this flag alone does not trigger an event. The new value travels with the next
    // event that is sent for another reason, which the last check on index 1 shows.
    playback->unavailable = true;
    scheduler.advance(1s);
    EXPECT_EQ(events("playback").size(), 1u);

    playback->running = true;
    host->publishRealtime(); // as the playback methods do right after changing the clock
    ASSERT_EQ(events("playback").size(), 2u);
    EXPECT_EQ(events("playback")[1]["playing"], true);
    EXPECT_EQ(events("playback")[1]["audioUnavailable"], true);

    host->setPlaybackSession(std::nullopt);
    // The time moves as well as the session going away. 50 ms is enough for the realtime values to
    // go out, well inside the 200 ms between snapshot ticks.
    playback->now = 13;
    scheduler.advance(50ms);
    ASSERT_EQ(events("playback").size(), 3u);
    EXPECT_EQ(events("playback")[2]["sessionID"], "");
}

TEST_F(ElectronHostPublicationTest, TheShutdownPausesTheHostsPlayback)
{
    playback->running = true;
    // The end of input leads to the shutdown even though start() was not called; the work is
    // queued, so the scheduler has to run before the clock is checked.
    host->inputEnded();
    scheduler.runUntilIdle();
    EXPECT_FALSE(playback->running);
}

TEST_F(ElectronHostPublicationTest, AnUnchangedModelSerialisesToIdenticalBytes)
{
    Session session = storedSession();
    model->reload();
    model->selection = session.id;
    model->audioDevices = std::vector<Json> { Json { { "id", "usb" }, { "volume", 0.1 } } };
    model->liveCaptures = std::vector<Capture> { Capture {} };
    // Two builds with no change between them must match byte for byte, so neither the key order
    // nor the formatting of a number such as 0.1 may vary from call to call.
    EXPECT_EQ(platform::writeJson(host->snapshot()), platform::writeJson(host->snapshot()));
}

} // namespace
} // namespace orvek

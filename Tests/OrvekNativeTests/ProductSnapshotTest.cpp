// The state object of the web front ends: its key sets, the values that are easy to get wrong,
// and byte-identical output for an unchanged model.

#include "OrvekNative/Bridge/ProductSnapshot.h"

#include "AppModelTestSupport.h"

#include <set>
#include <sqlite3.h>

namespace orvek {
namespace {

using platform::Json;

// A set ignores order, so comparing two of them reveals missing and surplus keys alike.
std::set<std::string> keysOf(const Json& object)
{
    std::set<std::string> keys;
    for (const auto& [key, value] : object.items()) {
        keys.insert(key);
    }
    return keys;
}

class ProductSnapshotTest : public testing::AppModelFixture {
protected:
    Json make(std::optional<Session> session = std::nullopt, std::optional<std::string> surface = std::nullopt)
    {
        // The appearance is fixed to "dark", which every form must pass through. Each call builds
        // a new object from the model's present state, so tests change the model and call again.
        return ProductSnapshot::make(*model, session, surface, "dark");
    }

    // Accepted terms and a finished theme setup: nothing but the case under test blocks a start.
    void allowRecording()
    {
        model->legalAccepted = true;
        model->themeSetupRequired = false;
    }

    // A processing task that never runs, as the model keeps one while a session is processed.
    void addProcessingTask(const platform::UUID& id) { model->processingTasks[id] = platform::Task<void> {}; }
};

TEST_F(ProductSnapshotTest, KeySetsOfEveryForm)
{
    const std::set<std::string> full { "surface", "policyAccessBlocked", "applicationBlocked", "updateAvailable",
        "updateTargetVersion", "automaticUpdatesEnabled", "legalVersion", "appName", "recordingBlocked",
        "updatesConfigured", "serviceStatus", "updateBusy", "audioDevices", "audioDevicesLoading", "modelLoading",
        "modelError", "resultCopied", "aiIncomplete", "modifierShortcutsReady", "needsModifierMonitor",
        "deletionFallback", "sidebarOpen", "shortcuts", "shortcutRevision", "shortcutSettingsRequest",
        "drawAllowsHold", "sessionPage", "sessionPageSize", "sessionCount", "sessions", "selectedSession", "speech",
        "activeSessionID", "recording", "starting", "cancelling", "ready", "finishing", "phase", "liveText",
        "elapsed", "appearance", "text", "automatic", "manual", "aiCleanup", "aiSummary", "aiAvailable",
        "saveFolder", "choosingSaveFolder", "storageRevision", "gestures", "showStrokeNumbers", "retentionDays",
        "busy" };
    // A set silently swallows duplicates, so the count guards the list itself: a key typed twice
    // in place of another would leave fewer than 55.
    ASSERT_EQ(full.size(), 55u);
    struct Case {
        std::optional<std::string> surface;
        std::set<std::string> keys;
    };
    // No surface, "sessions" and "result" share the full form. The other four are short forms, and
    // an exact comparison keeps full-form keys from leaking into them.
    const Case cases[] = {
        { std::nullopt, full },
        { "sessions", full },
        { "result", full },
        { "copyToast", { "surface", "appearance", "message", "revision" } },
        { "sidebarToggle", { "surface", "appearance", "sidebarOpen" } },
        { "captureBeam", { "surface", "appearance", "captureBeamStartedAt" } },
        { "glow", { "surface", "appearance", "snapshotBackground", "captureMistStartedAt" } },
    };
    for (const auto& c : cases) {
        auto object = make(std::nullopt, c.surface);
        EXPECT_EQ(keysOf(object), c.keys) << c.surface.value_or("(none)");
        EXPECT_EQ(object["appearance"], "dark");
    }
    // The short form reads its own values.
    model->copyToast = "Copied prompt";
    auto toast = make(std::nullopt, "copyToast");
    EXPECT_EQ(toast["message"], "Copied prompt");
    // The dereference requires the model to hold a revision by the time the message is set.
    EXPECT_EQ(toast["revision"], model->copyToastRevision->uuidString());

    SessionSummary summary(storedSession());
    EXPECT_EQ(keysOf(ProductSnapshot::row(summary, *model)),
        (std::set<std::string> { "id", "title", "customTitle", "aiTitle", "createdAt", "duration", "screenshots",
            "keyframes", "processingState" }));
}

TEST_F(ProductSnapshotTest, SurfaceFollowsTheSessionWhenNoneIsGiven)
{
    // Without a session the session-dependent keys are still present, holding an empty array, an
    // empty string or false, so a reader need not test for their absence.
    auto none = make();
    EXPECT_EQ(none["surface"], "settings");
    EXPECT_EQ(none["speech"], Json::array());
    EXPECT_EQ(none["text"], "");
    EXPECT_EQ(none["aiIncomplete"], false);

    Session session = storedSession();
    // Passing a session alone turns the surface into "result"; the explicit "sessions" further
    // down wins over that choice.
    auto result = make(session);
    EXPECT_EQ(result["surface"], "result");
    ASSERT_FALSE(result["speech"].empty());
    // The start is given twice: as a number of seconds and as formatted text.
    EXPECT_EQ(result["speech"][0]["start"], 0.0);
    EXPECT_EQ(result["speech"][0]["timestamp"], "00:00");
    EXPECT_NE(result["text"], "");
    EXPECT_EQ(result["aiIncomplete"], false);
    EXPECT_EQ(make(session, "sessions")["surface"], "sessions");

    // A failed AI result is what makes the session incomplete. The stored session above gave
    // false, so this assignment alone flips the key.
    session.ai = AIResult::failed(session.speech, AIOptions { .cleanup = true, .summary = false });
    EXPECT_EQ(make(session)["aiIncomplete"], true);
}

TEST_F(ProductSnapshotTest, FinishingIsTheBusyFlagAndBusyAlsoCoversRecording)
{
    struct Case {
        bool recording;
        bool busy;
        bool finishing;
        bool busyKey;
    };
    // "finishing" copies the model's busy flag, while the "busy" key is recording or busy. In the
    // second row, recording alone gives false for the first and true for the second.
    const Case cases[] = {
        { false, false, false, false },
        { true, false, false, true },
        { false, true, true, true },
        { true, true, true, true },
    };
    for (const auto& c : cases) {
        model->recording = c.recording;
        model->busy = c.busy;
        auto object = make();
        EXPECT_EQ(object["finishing"], c.finishing) << c.recording << c.busy;
        EXPECT_EQ(object["busy"], c.busyKey) << c.recording << c.busy;
        EXPECT_EQ(object["updateBusy"], c.recording || c.busy);
    }
    // The last case leaves both flags set; they are cleared before the fixture takes the model
    // down.
    model->recording = false;
    model->busy = false;
}

TEST_F(ProductSnapshotTest, RecordingBlockedIsTheAdmissionRuleNotTheModelFlag)
{
    allowRecording();
    // Baseline: with both preconditions met nothing blocks, so each later true comes from the one
    // change made before it.
    EXPECT_EQ(make()["recordingBlocked"], false);

    // The model's own flag stays false while the terms are not accepted.
    model->legalAccepted = false;
    // Pins the difference the test is about: the model's flag is false while the key in the next
    // line is true. A snapshot that copied the flag would fail there.
    ASSERT_FALSE(model->recordingBlocked);
    EXPECT_EQ(make()["recordingBlocked"], true);

    allowRecording();
    // True from this check means that access is blocked. It shows in three keys at once.
    model->policyAccessCheck = [] { return true; };
    auto blocked = make();
    EXPECT_EQ(blocked["recordingBlocked"], true);
    EXPECT_EQ(blocked["policyAccessBlocked"], true);
    EXPECT_EQ(blocked["applicationBlocked"], true);
    model->policyAccessCheck = nullptr;
    // With the check removed, a required update alone still blocks the application. So
    // "applicationBlocked" has two causes, and "policyAccessBlocked" reports only the first.
    model->updateRequired = true;
    EXPECT_EQ(make()["applicationBlocked"], true);
    EXPECT_EQ(make()["policyAccessBlocked"], false);
}

TEST_F(ProductSnapshotTest, ProcessingWithoutRecordingBlocksAndKeepsUpdatesBusy)
{
    allowRecording();
    auto id = platform::UUID::generate();
    // An entry in the task map is enough; the task in it is empty and nothing is run.
    addProcessingTask(id);
    auto object = make();
    // The model is neither recording nor busy, so "busy" stays false. The other two keys must
    // therefore look at the processing tasks as well; deriving them from "busy" would let a
    // recording or an update start during processing.
    EXPECT_EQ(object["busy"], false);
    EXPECT_EQ(object["recordingBlocked"], true);
    EXPECT_EQ(object["updateBusy"], true);
    model->processingTasks.clear();
}

TEST_F(ProductSnapshotTest, RowKeyframesUseTheReviewedCountWheneverThereIsOne)
{
    // The fraction of .75 s is there to be dropped: the row below gives 09:30:00Z exactly.
    Session session(platform::Date::fromTimeIntervalSince1970(1'772'357'400.75));
    SessionSummary summary(session);
    summary.keyframeCount = 12;
    // Durations are cut, not rounded: 75.9 s gives 01:15, where rounding to 76 s would give 01:16.
    summary.duration = 75.9;
    summary.customTitle = std::nullopt;

    auto plain = ProductSnapshot::row(summary, *model);
    EXPECT_EQ(plain["keyframes"], 12);
    EXPECT_EQ(plain["createdAt"], "2026-03-01T09:30:00Z");
    EXPECT_EQ(plain["duration"], "01:15");
    // Absent titles and states become empty strings, not null.
    EXPECT_EQ(plain["customTitle"], "");
    EXPECT_EQ(plain["aiTitle"], "");
    EXPECT_EQ(plain["processingState"], "");
    EXPECT_EQ(plain["id"], session.id.uuidString());

    // Zero is chosen on purpose: the entry's presence decides, not its value. A test for a
    // non-zero count would fall back to the summary's 12.
    model->reviewedKeyframeCounts = std::map<platform::UUID, std::int64_t> { { session.id, 0 } };
    model->processingStates = std::map<platform::UUID, std::string> { { session.id, "Preparing" } };
    auto reviewed = ProductSnapshot::row(summary, *model);
    EXPECT_EQ(reviewed["keyframes"], 0);
    EXPECT_EQ(reviewed["processingState"], "Preparing");
}

TEST_F(ProductSnapshotTest, SelectedSessionIsReadFromTheStore)
{
    EXPECT_TRUE(make()["selectedSession"].is_null());

    // Selected, though not on the current page the model holds.
    Session session = storedSession();
    // The precondition of the case: with the model's page empty, the object below can only come
    // from a lookup by id in the store.
    ASSERT_TRUE(model->sessions->empty());
    model->selection = session.id;
    auto selected = make()["selectedSession"];
    ASSERT_TRUE(selected.is_object());
    EXPECT_EQ(selected["id"], session.id.uuidString());

    // An id the store does not know gives null, the same as no selection.
    model->selection = platform::UUID::generate();
    EXPECT_TRUE(make()["selectedSession"].is_null());

    // The index cannot be read: the selection counts as absent, and nothing else fails.
    model->selection = session.id;
    // A second connection renames the table, so the database file still opens but lookups in the
    // sessions table fail. It is closed before the snapshot is made, and the selected session does
    // exist, so the null below is due to the failed read alone.
    sqlite3* database = nullptr;
    ASSERT_EQ(sqlite3_open_v2(store->databaseURL().c_str(), &database, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(database, "ALTER TABLE sessions RENAME TO sessions_gone", nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(database);
    EXPECT_TRUE(make()["selectedSession"].is_null());
}

TEST_F(ProductSnapshotTest, StartTimesOfTheShortFormsAreSecondsOrNull)
{
    // A start that has not happened is null, not zero, which would read as a time in 1970.
    EXPECT_TRUE(make(std::nullopt, "captureBeam")["captureBeamStartedAt"].is_null());
    EXPECT_TRUE(make(std::nullopt, "glow")["captureMistStartedAt"].is_null());
    model->captureBeamStartedAt = platform::Date::fromTimeIntervalSince1970(1'772'357'400.5);
    model->captureMistStartedAt = platform::Date::fromTimeIntervalSince1970(1'772'357'401.25);
    // Unlike the creation date of a row, these times keep their fraction. Halves and quarters are
    // exact in binary, so no rounding blurs the comparison.
    EXPECT_DOUBLE_EQ(make(std::nullopt, "captureBeam")["captureBeamStartedAt"].get<double>(), 1'772'357'400.5);
    EXPECT_DOUBLE_EQ(make(std::nullopt, "glow")["captureMistStartedAt"].get<double>(), 1'772'357'401.25);
}

TEST_F(ProductSnapshotTest, DeveloperSwitchesChangeShortcutsAndTheGlowBackground)
{
    EXPECT_EQ(make(std::nullopt, "glow")["snapshotBackground"], false);
    // Without the switches the shortcuts are whatever the controller has persisted, so the fixed
    // set further down is a real change.
    EXPECT_EQ(make()["shortcuts"], model->shortcutController->persisted());

    // The switches reach the model through its dependencies, so a new model is built; the one from
    // the fixture has already been given its arguments.
    auto built = dependencies();
    built.arguments = { "/opt/Orvek/OrvekNative", "--review-fixture", "--snapshot-glow-composite" };
    model = makeModel(built);
    // The fixed set holds one shortcut, and its empty modifier list is written as an array.
    EXPECT_EQ(make()["shortcuts"],
        (Json { { "record", { { "keyLabel", "Control Left" }, { "modifierLabels", Json::array() } } } }));
    EXPECT_EQ(make(std::nullopt, "glow")["snapshotBackground"], true);
}

TEST_F(ProductSnapshotTest, AnUnchangedModelGivesIdenticalBytes)
{
    Session session = storedSession();
    // Storing a session does not fill the model's page; the reload does. Without it the "sessions"
    // array checked below would be empty.
    model->reload();
    model->selection = session.id;
    // The second state belongs to no stored session. It gives the map more than one entry to
    // order, and must not add a row.
    model->processingStates = std::map<platform::UUID, std::string> { { session.id, "Preparing" },
        { platform::UUID::generate(), "Queued" } };
    model->audioDevices = std::vector<Json> { Json { { "id", "usb" }, { "name", "USB microphone" }, { "rate", 48000.5 } } };
    model->deletionFallback = std::map<std::string, std::string> { { "id", session.id.uuidString() }, { "path", "/tmp/x" } };
    model->elapsed = 61.7;
    // Two independent builds are compared as text. Comparing the JSON objects would be weaker,
    // because a different key order or number format could pass as equal.
    auto first = platform::writeJson(make(session));
    auto second = platform::writeJson(make(session));
    EXPECT_EQ(first, second);
    auto object = platform::parseJson(first);
    EXPECT_EQ(object["sessions"].size(), 1u);
    // 61.7 s is cut to whole seconds, giving 01:01 and not 01:02.
    EXPECT_EQ(object["elapsed"], "01:01");
    EXPECT_EQ(object["deletionFallback"]["path"], "/tmp/x");
    EXPECT_EQ(object["saveFolder"], store->root().string());
}

} // namespace
} // namespace orvek

/*
 * Checks the state the app model holds and what it derives from it: the notice made from a
 * message, observer notifications, the values after construction, the flags for starting and
 * showing a recording, and the events it sends out. Table rows set fields directly and read the
 * derived value back. The event tests record what reaches the transport or the host's sink and
 * compare the recording with the expected one. Where the state left by construction or the launch
 * arguments matter, a raw model is built, because makeModel already marks the speech model as
 * prepared.
 */
#include "AppServicesTestSupport.h"
#include "OrvekNative/Services/LegalAcceptance.h"
#include "OrvekNative/Shell/MicrophoneRecoveryController.h"
#include "PermissionTestSupport.h"

namespace orvek {
namespace {

using platform::Json;

class AppModelStateTest : public testing::AppServicesFixture { };

TEST_F(AppModelStateTest, MessagesBecomeTheNoticeUnlessTransientEmptyOrQuitting)
{
    const std::string lasting = "Could not load your sessions. Try reopening Orvek.";
    struct Row {
        std::string text;
        bool becomesNotice;
    };
    // The first six rows match a transient prefix, the others miss it by letter case, a space or a
    // full stop, or are ordinary texts. The empty text is a case of its own.
    const Row rows[] = {
        { "Captured screenshot 3.", false },
        { "Highlight saved to the session.", false },
        { "Recording canceled.", false },
        { "Copied to clipboard.", false },
        { "Transcript updated.", false },
        { "Screenshot added.", false },
        { "copied to clipboard.", true }, // the prefixes compare case-sensitively
        { "Captured", true }, // "Captured " needs its space
        { "Recording canceled", true },
        { lasting, true },
        { "", false },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        // Set again for each row, so that a transient or empty text must leave it alone and a
        // lasting one must replace it.
        model->noticeMessage = "earlier notice";
        model->setMessage(row.text);
        EXPECT_EQ(model->message(), row.text);
        EXPECT_EQ(model->noticeMessage, row.becomesNotice ? row.text : "earlier notice");
        // The empty text is neither a notice nor transient. Its row has becomesNotice false, and
        // the second condition then makes the expected result false as well.
        EXPECT_EQ(AppModel::isTransientMessage(row.text), !row.becomesNotice && !row.text.empty());
    }

    // While the host quits, a message is stored but the notice keeps the earlier one.
    model->hostPreparingToQuit = true;
    model->setMessage(lasting);
    EXPECT_EQ(model->message(), lasting);
    EXPECT_EQ(model->noticeMessage, "earlier notice");
}

TEST_F(AppModelStateTest, EveryAssignmentOfAnObservableValueNotifiesEqualValuesIncluded)
{
    int changes = 0;
    model->addObserver([&changes] { ++changes; });
    model->busy = false; // unchanged
    model->busy = false;
    // An edit in place goes through mutate so that observers hear of it just as they do of an
    // assignment.
    model->liveCaptures.mutate([](auto& captures) { captures.emplace_back(); });
    // A transient text is used so that this step assigns the message alone and leaves the notice
    // untouched.
    model->setMessage("Copied to clipboard.");
    // Two equal assignments of busy, one mutate and one message make four.
    EXPECT_EQ(changes, 4);
    EXPECT_EQ(model->liveCaptures->size(), 1u);
    // Plain state is not observed.
    model->elapsed = 12;
    model->hostPreparingToQuit = true;
    EXPECT_EQ(changes, 4);
}

TEST_F(AppModelStateTest, InitialValues)
{
    // makeModel would overwrite phase, ready and modelLoading with the values of a finished
    // preparation, hiding what construction sets.
    auto fresh = makeRawModel();
    EXPECT_EQ(fresh->phase.get(), "Getting speech recognition ready\u2026");
    EXPECT_FALSE(fresh->ready);
    EXPECT_TRUE(fresh->modelLoading);
    EXPECT_EQ(fresh->serviceStatus.get(), "Updates are unavailable in this version of Orvek.");
    EXPECT_TRUE(fresh->sidebarOpen);
    EXPECT_FALSE(fresh->legalAccepted);
    EXPECT_EQ(fresh->sessionPageSize, 50);
    EXPECT_NE(fresh->copyToastRevision.get(), fresh->drawRequest);
    EXPECT_EQ(fresh->microphoneMeter->level.get(), 0.0F);
    EXPECT_TRUE(fresh->shortcutController);
    EXPECT_TRUE(fresh->microphoneRecovery);
    EXPECT_TRUE(fresh->resultPasteboard);
    EXPECT_TRUE(fresh->aiAvailable());
    // The helper argument alone turns the initial AI availability off; the model is otherwise
    // built like the one above.
    EXPECT_FALSE(makeRawModel({ "/opt/Orvek/OrvekNative", "--electron-helper" })->aiAvailable());

    // Accepted terms are read from the preferences.
    ASSERT_TRUE(
        LegalAcceptance::accept(LegalAcceptance::currentVersion, *preferences, scheduler.clock()->date()));
    // makeModel doesn't touch legalAccepted, so true can only come from the acceptance stored
    // above.
    EXPECT_TRUE(makeModel()->legalAccepted);
}

TEST_F(AppModelStateTest, DerivedFlags)
{
    using Adjust = std::function<void(AppModel&)>;
    struct Row {
        const char* name;
        Adjust adjust;
        bool canStart;
    };
    // Each row changes one thing on a model that could otherwise start, so a false result has that
    // one cause. The policy check answers true to block and false to allow. A session being
    // processed prevents a new recording, while a movie being finished doesn't.
    const Row rows[] = {
        { "idle with the terms accepted", [](AppModel&) {}, true },
        { "terms not accepted", [](AppModel& m) { m.legalAccepted = false; }, false },
        { "theme setup pending", [](AppModel& m) { m.themeSetupRequired = true; }, false },
        { "recording blocked", [](AppModel& m) { m.recordingBlocked = true; }, false },
        { "policy unverified", [](AppModel& m) { m.policyAccessCheck = [] { return true; }; }, false },
        { "policy verified", [](AppModel& m) { m.policyAccessCheck = [] { return false; }; }, true },
        { "a session being processed",
            [](AppModel& m) { m.processingTasks[platform::UUID::generate()] = {}; }, false },
        { "a movie being finished", [](AppModel& m) { m.movieTasks[platform::UUID::generate()] = {}; },
            true },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new model per row keeps one row's adjustment from blocking the next.
        auto built = makeModel();
        built->legalAccepted = true;
        row.adjust(*built);
        EXPECT_EQ(built->canStartRecording(), row.canStart);
    }

    // The policy check asked first; an update required blocks whatever it answers.
    int asked = 0;
    model->policyAccessCheck = [&asked] {
        ++asked;
        return false;
    };
    model->updateRequired = true;
    EXPECT_TRUE(model->applicationBlocked());
    // The required update would block by itself, yet the check must still have been asked, and
    // just once. Testing updateRequired first and skipping the check would break this.
    EXPECT_EQ(asked, 1);
    // Without a check nothing blocks on its account. Clearing it also drops the reference to the
    // local counter.
    model->policyAccessCheck = nullptr;
    model->updateRequired = false;
    EXPECT_FALSE(model->applicationBlocked());

    // processing and finishingMovies.
    EXPECT_FALSE(model->processing());
    // An empty task is enough: the flag follows the entry in the map, not the progress of the
    // task. Movie tasks are kept apart and don't count as processing.
    model->processingTasks[platform::UUID::generate()] = {};
    EXPECT_TRUE(model->processing());
    EXPECT_FALSE(model->finishingMovies());
    model->movieTasks[platform::UUID::generate()] = {};
    EXPECT_TRUE(model->finishingMovies());

    // showsLiveSession: recording or busy, and no selection or the active session selected.
    Session active(scheduler.clock()->date());
    auto other = platform::UUID::generate();
    struct LiveRow {
        const char* name;
        bool recording;
        bool busy;
        bool withActive;
        std::optional<platform::UUID> selection;
        bool shows;
    };
    // Selecting the active session isn't enough while the model is idle. With no active session a
    // selection can't match, so a busy model shows the live session only when nothing is selected.
    const LiveRow liveRows[] = {
        { "idle with a selection", false, false, true, active.id, false },
        { "recording, nothing selected", true, false, true, std::nullopt, true },
        { "recording, the active session selected", true, false, true, active.id, true },
        { "recording, another session selected", true, false, true, other, false },
        { "busy, nothing selected", false, true, false, std::nullopt, true },
        { "busy without an active session, a selection", false, true, false, other, false },
    };
    for (const auto& row : liveRows) {
        SCOPED_TRACE(row.name);
        model->recording = row.recording;
        model->busy = row.busy;
        model->active = row.withActive ? std::optional(active) : std::nullopt;
        model->selection = row.selection;
        EXPECT_EQ(model->showsLiveSession(), row.shows);
        // The id follows the active session whatever the recording, busy and selection fields say.
        EXPECT_EQ(model->activeSessionID(), row.withActive ? std::optional(active.id) : std::nullopt);
    }
}

TEST_F(AppModelStateTest, TrackSendsNothingBeforeConsentAndTheSettingsSnapshotWithRecordingStarted)
{
    // No product services before the terms are accepted: dropped, and not sent later.
    model->track(ProductEvent::recordingStarted, { { "own", "value" } });
    model->track(ProductEvent::settingChanged,
        { { "setting_name", "gestures" }, { "previous_value", "on" }, { "new_value", "off" } });
    // The terms are accepted only after the two calls above, so anything kept back from them would
    // turn up in the counts below.
    model->legalAccepted = true;
    start(testing::fullConfiguration);
    scheduler.runUntilIdle();
    EXPECT_EQ(std::ranges::count(transport->events, "recording_started"), 0);
    EXPECT_EQ(std::ranges::count(transport->events, "setting_changed"), 0);
    transport->payloads.clear();

    model->track(ProductEvent::recordingStarted, { { "own", "value" } });
    scheduler.runUntilIdle();
    std::vector<AnalyticsPayload> started;
    std::ranges::copy_if(transport->payloads, std::back_inserter(started),
        [](const AnalyticsPayload& payload) { return payload.event == ProductEvent::recordingStarted; });
    // The next line reads the first element, so a wrong count has to end the test here.
    ASSERT_EQ(started.size(), 1u);
    // The snapshot takes the place of the parameters passed in: the "own" entry given to track
    // above must not arrive.
    EXPECT_EQ(started[0].parameters, model->analyticsSettings());
}

TEST_F(AppModelStateTest, HostEventsOnlyInElectronModeAndOnlyWithASink)
{
    std::vector<std::pair<std::string, Json>> events;
    auto sink
        = [&events](const std::string& event, const Json& payload) { events.emplace_back(event, payload); };

    // Window application: the caller shows its own surface; the sink is never called.
    model->hostEvent = sink;
    // False tells the caller that no host takes the event, so it has to show the surface itself.
    // In the helper the result is true even without a sink.
    EXPECT_FALSE(model->raiseHostEvent("showMain"));
    model->microphoneRecovery->show(*model, true, false);
    EXPECT_TRUE(events.empty());

    auto electron = makeRawModel({ "/opt/Orvek/OrvekNative", "--electron-helper" });
    // Without a sink: no surface and no event.
    EXPECT_TRUE(electron->raiseHostEvent("showMain"));
    electron->hostEvent = sink;
    // The event raised before the sink was set isn't delivered late: the expected list has
    // showMain once.
    EXPECT_TRUE(electron->raiseHostEvent("showMain"));
    // The two flags choose the surface: false and true give microphoneStartFail, false and false
    // dictationFail, and true and true audioDeviceSelect.
    electron->microphoneRecovery->show(*electron, false, true);
    electron->microphoneRecovery->show(*electron, false, false);
    electron->microphoneRecovery->show(*electron, true, true);
    electron->microphoneRecovery->dismiss();
    // Every showing first withdraws the one announced before it.
    std::vector<std::pair<std::string, Json>> expected {
        { "showMain", Json::object() },
        { "microphoneRecovery", Json { { "surface", "microphoneStartFail" } } },
        { "dismissMicrophoneRecovery", Json::object() },
        { "microphoneRecovery", Json { { "surface", "dictationFail" } } },
        { "dismissMicrophoneRecovery", Json::object() },
        { "microphoneRecovery", Json { { "surface", "audioDeviceSelect" } } },
        { "dismissMicrophoneRecovery", Json::object() },
    };
    // Comparing whole lists checks order and number together. Seven events are expected: showMain,
    // three showings, two withdrawals by a following showing and one by dismiss.
    EXPECT_EQ(events, expected);
}

TEST_F(AppModelStateTest, DocumentsAccessComesFromTheBridge)
{
    testing::PermissionHost host;
    struct Row {
        int database;
        AppModel::DocumentsAccess access;
    };
    // The same model is asked after each change of the stored record, so the answer must be read
    // anew and can't be kept from an earlier call. A record of 0 means granted, 1 denied and 2
    // unknown.
    for (const Row& row : { Row { 0, AppModel::DocumentsAccess::granted },
             Row { 1, AppModel::DocumentsAccess::denied }, Row { 2, AppModel::DocumentsAccess::unknown } }) {
        host.store->setRecord(platform::StoredPermission::documents, { row.database, "", {} });
        EXPECT_EQ(model->documentsAccess(), row.access) << row.database;
    }
    EXPECT_EQ(model->documentsDirectory.filename(), "Documents");
}

} // namespace
} // namespace orvek

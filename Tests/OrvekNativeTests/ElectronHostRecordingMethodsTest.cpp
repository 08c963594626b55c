// The Electron host's recording, permission and onboarding methods over a model that records:
// refusals reply false without touching what they guard, the permission requests, the theme and
// tutorial steps, the tutorial trace, and the screenshots of the running recording.

#include "OrvekNative/Bridge/ElectronHost.h"
#include "OrvekNative/Shell/TutorialPreferences.h"

#include "RecordingTestSupport.h"

#include <algorithm>
#include <exception>

namespace orvek {
namespace {

using platform::Json;

// Calls the host's command() directly instead of sending it lines, so a reply is the result of a
// task and the written output can be dropped.
class ElectronHostRecordingMethodsTest : public testing::LiveRecordingFixture {
protected:
    ElectronHostRecordingMethodsTest()
    {
        // The first-run theme choice is behind us unless a test says otherwise.
        preferences->setBoolean("orvek.themeSetupCompleted", true);
        host = makeHost();
    }

    ~ElectronHostRecordingMethodsTest() override
    {
        // Lets go of the host and then runs what is still queued. This happens before the base
        // class is destroyed, so the model and the scheduler are still there for that work.
        host.reset();
        scheduler.runUntilIdle();
    }

    std::shared_ptr<ElectronHost> makeHost()
    {
        ElectronHost::Environment environment;
        environment.write = [](std::string_view) { return true; };
        environment.exit = [](int) {};
        environment.defaults = preferences;
        environment.clock = scheduler.clock();
        return ElectronHost::create(model, std::move(environment));
    }

    // Runs one request to its end, moving virtual time in 50 ms steps while it waits (at most a
    // minute); the reply, or the error's description after "error: ".
    Json call(const std::string& method, std::optional<Json> value = std::nullopt)
    {
        // The task holds its own pointer to the host and copies of the arguments, so it does not
        // depend on this function's locals while it is suspended.
        auto target = host;
        auto task = platform::Task<Json>::spawn(
            platform::mainExecutor(), [target, method, value]() { return target->command(method, value); });
        // A request that waits for nothing timed finishes here, with virtual time unmoved. The
        // loop then covers the others: 1,200 steps of 50 ms make 60 s.
        scheduler.runUntilIdle();
        for (int step = 0; step < 1200 && !task.isFinished(); ++step) {
            scheduler.advance(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(task.isFinished()) << method;
        // An unfinished task is cancelled and run out so that it cannot carry on into the next
        // call. Its result is not read, and the word returned matches no reply the tests expect.
        if (!task.isFinished()) {
            task.cancel();
            scheduler.runUntilIdle();
            return Json("unfinished");
        }
        try {
            // An error thrown inside the command comes out of result(). Turning it into a string
            // lets a test compare failures in the same way as replies.
            return task.result();
        } catch (const std::exception& error) {
            return Json(std::string("error: ") + error.what());
        }
    }

    // Counts lines that contain the text anywhere, without parsing them. Tests compare against an
    // earlier count, so lines already in the log do no harm.
    std::size_t traceLines(const std::string& event) const
    {
        auto all = lines("transcription-timings.jsonl");
        return static_cast<std::size_t>(
            std::ranges::count_if(all, [&](const std::string& line) { return line.find(event) != std::string::npos; }));
    }

    std::shared_ptr<ElectronHost> host;
};

TEST_F(ElectronHostRecordingMethodsTest, PermissionRequestsRefuseUnknownKindsWithoutTouchingTheController)
{
    const auto refreshes = script.freshCount();
    // An unknown word, a known word in the wrong case, a number and an explicit null, which is
    // different from passing no value at all.
    for (const auto& value : { Json("camera"), Json("Microphone"), Json(1), Json(nullptr) }) {
        EXPECT_EQ(call("permissionRequest", value), Json(false)) << value.dump();
        EXPECT_EQ(call("permissionRequestStarted", value), Json(false)) << value.dump();
    }
    // With the refresh count unchanged, the kind must have been checked before the controller was
    // asked for anything.
    EXPECT_EQ(script.freshCount(), refreshes);
    EXPECT_TRUE(model->permissions->requesting().empty());
    EXPECT_TRUE(model->permissions->requestResults().empty());
    EXPECT_EQ(count("permission_result"), 0);
}

TEST_F(ElectronHostRecordingMethodsTest, AResolvedRequestNeedsEveryKeyAndRepliesItsOwnTimeOut)
{
    // A complete report that is accepted as it stands; each case below spoils one key, so a
    // refusal can only come from that key.
    const Json valid {
        { "kind", "microphone" },
        { "before", "unknown" },
        { "after", "granted" },
        { "timedOut", false },
        { "granted", true },
        { "elapsed", 1.5 },
    };
    // Types are strict as well as words: 0 does not pass for a boolean, nor true for a number.
    // "after" appears twice, once with a wrong word and once with a wrong type.
    for (const auto& [key, bad] : std::vector<std::pair<std::string, Json>> {
             { "kind", Json("camera") },
             { "before", Json("maybe") },
             { "after", Json("Granted") },
             { "after", Json(2) },
             { "timedOut", Json(0) },
             { "granted", Json("yes") },
             { "elapsed", Json(true) },
         }) {
        // The same copy is used twice, first with the bad value and then with the key removed, so
        // each key is shown to be both checked and required.
        auto value = valid;
        value[key] = bad;
        EXPECT_EQ(call("permissionRequestResolved", value), Json(false)) << key;
        value.erase(key);
        EXPECT_EQ(call("permissionRequestResolved", value), Json(false)) << key << " missing";
    }
    EXPECT_EQ(count("permission_result"), 0);

    for (bool timedOut : { true, false }) {
        auto value = valid;
        // The reply repeats the flag from the report, so both values are sent to rule out a fixed
        // answer.
        value["timedOut"] = timedOut;
        const auto reply = call("permissionRequestResolved", value);
        ASSERT_TRUE(reply.is_object()) << reply.dump();
        EXPECT_EQ(reply["timedOut"], Json(timedOut));
        EXPECT_TRUE(reply["openedSettings"].is_boolean());
        // The detail is the entry that permissionSnapshot() gives at this moment, so a caller
        // needs no second request for it.
        EXPECT_EQ(reply["detail"], host->permissionSnapshot()["microphone"]);
    }
    // One for each accepted report, timed out or not; the fourteen refused calls above added none.
    EXPECT_EQ(count("permission_result"), 2);
}

TEST_F(ElectronHostRecordingMethodsTest, ThemeSetupRefusesOtherWordsAfterTheRefreshAndCompletesOnce)
{
    model->themeSetupRequired = true;
    auto refreshes = script.freshCount();
    EXPECT_EQ(call("completeThemeSetup", Json("Dark")), Json(false));
    // The refused word still cost a refresh, so a false reply does not mean that nothing ran.
    EXPECT_GT(script.freshCount(), refreshes);
    EXPECT_TRUE(model->themeSetupRequired.get());

    EXPECT_EQ(call("completeThemeSetup", Json("dark")), Json(true));
    EXPECT_FALSE(model->themeSetupRequired.get());
    EXPECT_EQ(preferences->string("appearance"), std::optional<std::string>("dark"));
    // A repeat after completion replies true, but the completion is not counted a second time.
    EXPECT_EQ(call("completeThemeSetup", Json("light")), Json(true));
    EXPECT_EQ(count("onboarding_completed"), 1);

    // Before the legal terms nothing is refreshed.
    model->legalAccepted = false;
    // Taken afresh because the calls above have already raised the count.
    refreshes = script.freshCount();
    // "dark" was accepted a moment ago, so this refusal comes from the legal terms alone.
    EXPECT_EQ(call("completeThemeSetup", Json("dark")), Json(false));
    EXPECT_EQ(script.freshCount(), refreshes);
}

TEST_F(ElectronHostRecordingMethodsTest, SkippingTheTutorialDuringItsRecordingAwaitsTheStop)
{
    startRecording({ true, true, true }, true);
    // Closed beforehand, so that finding it open at the end shows the completion opened it.
    model->sidebarOpen = false;
    const auto reply = call("completeTutorial", Json("skip"));
    EXPECT_FALSE(model->recording.get());
    // The stop ran to its end first, so the tutorial completes with the session list open.
    EXPECT_EQ(reply, Json(true));
    EXPECT_FALSE(model->busy.get());
    EXPECT_FALSE(model->tutorialRequired.get());
    EXPECT_TRUE(model->sidebarOpen.get());
    EXPECT_EQ(model->tutorialResultMessage.get(), "");
    // Completion is stored in the preferences as well as cleared in the model, so both places have
    // to agree.
    EXPECT_EQ(preferences->boolean(TutorialPreferences::completedKey), std::optional<bool>(true));
}

TEST_F(ElectronHostRecordingMethodsTest, SkippingRefusesWhileTheModelIsBusy)
{
    startRecording({ true, true, true }, true);
    model->busy = true;
    // The refusal comes before the stop: the recording keeps running and the tutorial stays
    // required.
    EXPECT_EQ(call("completeTutorial", Json("skip")), Json(false));
    EXPECT_TRUE(model->recording.get());
    EXPECT_TRUE(model->tutorialRequired.get());
    // Set by hand above, so it is cleared by hand before the fixture is torn down.
    model->busy = false;
}

TEST_F(ElectronHostRecordingMethodsTest, ReviewingTheTutorialNeedsItsStoredSession)
{
    model->tutorialRequired = true;
    EXPECT_EQ(call("completeTutorial", Json("review")), Json(false));
    EXPECT_TRUE(model->tutorialRequired.get());
    model->tutorialSessionID = platform::UUID::generate();
    // An ID alone is not enough: this one was just generated and names no session in the store.
    EXPECT_EQ(call("completeTutorial", Json("review")), Json(false));
    EXPECT_EQ(call("completeTutorial", Json("Review")), Json(false));
    EXPECT_TRUE(model->tutorialRequired.get());

    Session session(scheduler.clock()->date());
    session.state = "ready";
    store->create(session);
    model->tutorialSessionID = session.id;
    model->resultCopied = true;
    EXPECT_EQ(call("completeTutorial", Json("review")), Json(true));
    EXPECT_EQ(model->selection.get(), std::optional(session.id));
    // Unlike skipping, which opens the session list, reviewing selects the session and leaves the
    // list closed.
    EXPECT_FALSE(model->sidebarOpen.get());
    EXPECT_EQ(model->tutorialResultMessage.get(),
        "This is your result. Your prompt is already copied to the clipboard, ready to paste wherever you need it. "
        "Come back here whenever you want to review what Orvek captured. You\u2019re all set!");
    EXPECT_FALSE(model->tutorialRequired.get());
    // The session is still stored, but the tutorial is no longer required, so a second review is
    // refused.
    EXPECT_EQ(call("completeTutorial", Json("review")), Json(false));
}

TEST_F(ElectronHostRecordingMethodsTest, TheTutorialTraceTakesNumbersAndBooleansOnly)
{
    startRecording({ true, true, true }, true);
    const auto before = traceLines("phrase_matched");
    // One metric that is neither a number nor a boolean refuses the whole trace; the valid "words"
    // beside it is not written either.
    EXPECT_EQ(call("tutorialTranscriptionTrace",
                  Json { { "event", "phrase_matched" }, { "metrics", { { "words", 3 }, { "lag", "fast" } } } }),
        Json(false));
    // The metrics must be an object, so even an empty array is refused.
    EXPECT_EQ(call("tutorialTranscriptionTrace", Json { { "event", "phrase_matched" }, { "metrics", Json::array() } }),
        Json(false));
    EXPECT_EQ(traceLines("phrase_matched"), before);

    EXPECT_EQ(call("tutorialTranscriptionTrace",
                  Json { { "event", "phrase_matched" }, { "metrics", { { "words", 3 }, { "matched", true } } } }),
        Json(true));
    // An assertion, because the search below dereferences its result and needs at least one
    // matching line.
    ASSERT_EQ(traceLines("phrase_matched"), before + 1);
    auto all = lines("transcription-timings.jsonl");
    auto line = *std::ranges::find_if(
        all, [](const std::string& text) { return text.find("phrase_matched") != std::string::npos; });
    // Booleans go into the log as numbers, so true is written as 1.
    EXPECT_NE(line.find("\"matched\":1"), std::string::npos) << line;
}

TEST_F(ElectronHostRecordingMethodsTest, StaleSurfacesAndLowerCaseCapturesChangeNothing)
{
    // A report from an earlier presentation is accepted and ignored.
    EXPECT_EQ(call("recordingSurfacePresented", Json { { "id", "earlier" }, { "surface", "hud" } }), Json(true));
    // A bare string carries no presentation ID; it is accepted in the same way and adds no
    // surface.
    EXPECT_EQ(call("recordingSurfacePresented", Json("hud")), Json(true));
    EXPECT_TRUE(model->presentedRecordingSurfaces.empty());

    startRecording();
    Capture capture;
    capture.id = platform::UUID::generate();
    // Makes the capture one of the live ones, so the refusals below are about how its ID is
    // written and not about an absent capture.
    model->liveCaptures = std::vector<Capture> { capture };
    std::string lower = capture.id.uuidString();
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    EXPECT_EQ(call("livePreview", Json(lower)), Json(false));
    EXPECT_EQ(call("liveRemove", Json(lower)), Json(false));
    EXPECT_EQ(call("livePreview", Json(1)), Json(false));
    EXPECT_FALSE(model->capturePreview);

    // The same ID in its original spelling works, which shows that the letter case caused the
    // refusals above.
    EXPECT_EQ(call("livePreview", Json(capture.id.uuidString())), Json(true));
    EXPECT_TRUE(model->capturePreview);
    EXPECT_EQ(model->previewedCaptureID, std::optional(capture.id));
    EXPECT_EQ(call("closePreview"), Json(true));
    EXPECT_FALSE(model->capturePreview);
}


TEST_F(ElectronHostRecordingMethodsTest, AFinishedPermissionRequestRepliesItsRecordedOutcome)
{
    const auto reply = call("permissionRequest", Json("screenRecording"));
    ASSERT_TRUE(reply.is_object()) << reply.dump();
    EXPECT_TRUE(model->permissions->requesting().empty());
    // at() throws if no outcome was recorded, so this line also demands that the result is stored
    // by the time the reply arrives.
    const auto recorded = model->permissions->requestResults().at(PermissionKind::screenRecording);
    EXPECT_EQ(reply["openedSettings"], Json(recorded.openedSettings));
    EXPECT_EQ(reply["timedOut"], Json(recorded.timedOut));
    EXPECT_EQ(reply["detail"], host->permissionSnapshot()["screenRecording"]);
    EXPECT_EQ(count("permission_result"), 1);
}

TEST_F(ElectronHostRecordingMethodsTest, ContinuingNeedsEveryPermissionTheOptionsRequire)
{
    // Marks the microphone as unusable by this process. Continuing is refused, and the entry asks
    // for a restart.
    script.state->unusable = { PermissionKind::microphone };
    EXPECT_EQ(call("permissionContinue"), Json(false));
    const auto snapshot = call("permissionSnapshot");
    EXPECT_EQ(snapshot, host->permissionSnapshot());
    EXPECT_EQ(snapshot["microphone"]["requiresRestart"], Json(true));

    script.state->unusable.clear();
    EXPECT_EQ(call("permissionContinue"), Json(true));
    EXPECT_TRUE(model->permissions->completedSetup());
}

TEST_F(ElectronHostRecordingMethodsTest, OneCallMethodsNeverRefuseAMalformedValue)
{
    model->tutorialResultMessage = std::string("Shown");
    EXPECT_EQ(call("dismissTutorialResult", Json(3)), Json(true));
    EXPECT_EQ(model->tutorialResultMessage.get(), "");
    // Each method gets an array and then a plain string. Both are answered with true, so a true
    // reply from these methods does not show that the value was used.
    for (const char* method : { "analyticsActivity", "selectAudioDevice", "acceptLegal", "recordingSurfacePresented" }) {
        EXPECT_EQ(call(method, Json::array()), Json(true)) << method;
        EXPECT_EQ(call(method, Json("background")), Json(true)) << method;
    }
    // Called with no value at all and with no recording started in this test, yet "capture" and
    // "draw" reply true like the rest.
    for (const char* method : { "onSelectMicrophoneTapped", "onDictationFailDismissed", "onAudioDeviceSelectDismissed",
             "closePreview", "capture", "draw" }) {
        EXPECT_EQ(call(method), Json(true)) << method;
    }
}

} // namespace
} // namespace orvek

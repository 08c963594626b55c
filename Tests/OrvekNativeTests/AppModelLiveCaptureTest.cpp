// Live capture saving: the one capture task of a recording and its re-checks after the
// screenshot, manual captures with the pointer ring, gesture captures with and without a fitted
// highlight, repeats of an earlier gesture, "gesture-events.jsonl" byte for byte, and the failure
// message. A real store in a temporary folder, the window-server model's screenshots of small
// displays and virtual time.

#include "RecordingTestSupport.h"

#include "OrvekNative/Drawing/GestureFeedbackOverlay.h"
#include "Platform/Files/FileSystem.h"
#include "TestSupport/ExpectError.h"
#include "TestSupport/FileContents.h"

#include <cmath>

namespace orvek {
namespace {

using namespace std::chrono_literals;

// The fixture runs on virtual time, so a request stays in flight until the scheduler is run. Tests
// use that gap to look at the model, or change it, between asking for a screenshot and receiving
// it. The helpers below cover scheduling with a known time, listing the image files, ending a
// recording and building a gesture path.
class AppModelLiveCaptureTest : public testing::LiveRecordingFixture {
protected:
    AppModelLiveCaptureTest()
    {
        // The frame samples are not what these tests look at.
        model->frameSampler = []() -> platform::Awaitable<void> { co_return; };
    }

    // Recording time at which a capture scheduled now is taken.
    double scheduleAndRun(bool draw, std::optional<std::vector<Point>> gesture = std::nullopt)
    {
        // Read before the request is queued, so tests can compare it exactly with the stored
        // capture time, whatever running the scheduler does to the clock.
        const double time = now();
        model->scheduleCapture(draw, std::move(gesture));
        scheduler.runUntilIdle();
        return time;
    }

    // The capture images in the session folder.
    std::vector<std::string> captureFiles() const
    {
        std::vector<std::string> names;
        // The prefix leaves out whatever else lies in the session folder, such as
        // "gesture-events.jsonl". Directory iteration has no defined order, hence the sort before
        // returning.
        for (const auto& entry : std::filesystem::directory_iterator(sessionFolder)) {
            const auto name = entry.path().filename().string();
            if (name.starts_with("capture-")) {
                names.push_back(name);
            }
        }
        std::ranges::sort(names);
        return names;
    }

    void cancelRecording()
    {
        // Cancelling is asynchronous: it is spawned on the main executor and finishes only when
        // the scheduler runs. The lambda holds its own copy of `model` instead of reaching it
        // through the fixture.
        auto task = platform::Task<void>::spawn(platform::mainExecutor(), [model = model] { return model->cancelRecording(); });
        scheduler.runUntilIdle();
        // An ASSERT in a helper returns from the helper only; the calling test carries on after a
        // failure here.
        ASSERT_TRUE(task.isFinished());
        ASSERT_FALSE(model->recording);
    }

    // A horizontal pointer path across display 1 (wide enough for a highlight).
    static std::vector<Point> line(double time)
    {
        // Coordinates are fractions of the display. From x 0.2 to 0.6 on a display 320 points wide
        // the path covers 0.4 × 320 = 128 points, and y stays at 0.5, so the fitted highlight is a
        // line. The points are 0.1 s apart, starting at `time`.
        return { { 0.2, 0.5, time }, { 0.3, 0.5, time + 0.1 }, { 0.4, 0.5, time + 0.2 }, { 0.5, 0.5, time + 0.3 },
            { 0.6, 0.5, time + 0.4 } };
    }
};

TEST_F(AppModelLiveCaptureTest, ManualCapturesAreSavedOneAtATimeWithThePointerRing)
{
    startRecording();
    // Moves the clock off the start of the recording, so a capture stamped with the start time
    // would not match `time`.
    scheduler.advance(1500ms);
    const double time = now();
    // The second request comes while the first is in flight: dropped, not queued.
    model->captureManual(false);
    model->captureManual(false);
    // The task is already set before the scheduler has run anything, which is how the second call
    // can find a capture in flight and be dropped.
    EXPECT_TRUE(model->manualTask);
    scheduler.runUntilIdle();
    EXPECT_FALSE(model->manualTask);
    EXPECT_FALSE(model->pendingDraw);

    ASSERT_EQ(model->active->captures.size(), 1U);
    const auto capture = model->active->captures.front();
    EXPECT_EQ(capture.kind, CaptureKind::manual);
    EXPECT_DOUBLE_EQ(capture.time, time);
    EXPECT_EQ(capture.displayID, 1U);
    EXPECT_FALSE(capture.endTime);
    EXPECT_FALSE(capture.highlight);
    EXPECT_FALSE(capture.numberedStrokeCount);
    // The image's name has a UUID of its own.
    EXPECT_TRUE(capture.filename.starts_with("capture-") && capture.filename.ends_with(".jpg")) << capture.filename;
    EXPECT_NE(capture.filename, "capture-" + capture.id.uuidString() + ".jpg");
    EXPECT_EQ(captureFiles(), std::vector<std::string> { capture.filename });

    // The ring: 25 points, 10 display points around the pointer (100, 100 on a 320 × 180 display,
    // from the top left 0.3125, 0.4444), all at the capture time, closing on its first point.
    ASSERT_EQ(capture.strokes.size(), 1U);
    // 25 points make 24 steps of 15 degrees. Index 6 is therefore a quarter turn (x back at the
    // centre, y one radius further down) and index 24 a full turn, back on index 0.
    const auto& ring = capture.strokes.front();
    ASSERT_EQ(ring.size(), 25U);
    const double x = 100.0 / 320;
    // The pointer's height counts from the bottom of the display and a stroke's y from the top:
    // 180 - 100 = 80. The radius of 10 points is divided by the width for x and by the height for
    // y, so the ring is round on screen although its fractions differ.
    const double y = 80.0 / 180;
    EXPECT_NEAR(ring[0].x, x + 10.0 / 320, 1e-12);
    EXPECT_NEAR(ring[0].y, y, 1e-12);
    EXPECT_NEAR(ring[6].x, x, 1e-12);
    EXPECT_NEAR(ring[6].y, y + 10.0 / 180, 1e-12);
    EXPECT_NEAR(ring[24].x, ring[0].x, 1e-12);
    EXPECT_NEAR(ring[24].y, ring[0].y, 1e-12);
    for (const auto& point : ring) {
        // Exact equality, unlike the coordinates above: each point carries the capture time
        // itself, not a computed value.
        EXPECT_EQ(point.time, time);
    }

    // Published, stored and reported.
    EXPECT_EQ(testing::storedCaptures(model->liveCaptures.get()), testing::storedCaptures(model->active->captures));
    EXPECT_EQ(model->includedCaptureCount.get(), 1);
    EXPECT_EQ(model->captureFeedback.get(), "Screenshot saved");
    EXPECT_EQ(model->message(), "Captured 1 screenshot.");
    EXPECT_EQ(model->captureBeamStartedAt.get(), scheduler.clock()->date());
    EXPECT_EQ(model->captureMistStartedAt.get(), scheduler.clock()->date());
    EXPECT_EQ(count("screenshot_saved"), 1);
    EXPECT_EQ(testing::storedCaptures(store->load(model->active->id)->captures), testing::storedCaptures(model->active->captures));

    // With the first task finished, a new request is accepted again; only an overlapping one is
    // dropped.
    model->captureManual(false);
    scheduler.runUntilIdle();
    EXPECT_EQ(model->active->captures.size(), 2U);
    EXPECT_EQ(model->message(), "Captured 2 screenshots.");
    EXPECT_EQ(count("screenshot_saved"), 2);
    EXPECT_EQ(captureFiles().size(), 2U);
}

TEST_F(AppModelLiveCaptureTest, AGestureWithoutAHighlightIsSavedWithItsPathDrawn)
{
    startRecording();
    // 6.4 by 0 points: too small for a highlight.
    const std::vector<Point> path { { 0.5, 0.5, 0.1 }, { 0.51, 0.5, 0.2 }, { 0.52, 0.5, 0.3 } };
    scheduleAndRun(false, path);
    ASSERT_EQ(model->active->captures.size(), 1U);
    const auto& capture = model->active->captures.front();
    EXPECT_EQ(capture.kind, CaptureKind::gesture);
    EXPECT_EQ(capture.strokes, std::vector<std::vector<Point>> { path });
    EXPECT_FALSE(capture.highlight);
    EXPECT_EQ(model->captureFeedback.get(), "Highlight saved");
    EXPECT_EQ(model->message(), "Captured 1 screenshot.");
    // The mist start is set by a manual capture but stays empty for a gesture.
    EXPECT_FALSE(model->captureMistStartedAt.get());
    EXPECT_EQ(count("gesture_saved"), 1);
    EXPECT_FALSE(std::filesystem::exists(sessionFolder / "gesture-events.jsonl"));
    // Neither an event line nor evidence is kept for a gesture without a highlight. The next
    // test's path, which gets one, leaves one of each.
    EXPECT_EQ(model->gestureEvidence.count(), 0U);
}

TEST_F(AppModelLiveCaptureTest, ARepeatedGestureOnlyAddsItsTimeToTheEarlierCapture)
{
    startRecording();
    model->gestureFeedback = std::make_shared<GestureFeedbackOverlay>(windows, scheduler.clock());
    scheduler.advance(1s);
    // The same path is used for both requests, so the strokes in the two event lines are identical
    // and only the capture's time and the repeated flag differ.
    const auto path = line(0.5);
    const double first = scheduleAndRun(false, path);
    ASSERT_EQ(model->active->captures.size(), 1U);
    // A copy, not a reference: the repeat below changes the stored capture, and the id is still
    // needed for the second line.
    const auto capture = model->active->captures.front();
    ASSERT_TRUE(capture.highlight);
    EXPECT_EQ(capture.highlight->kind, GestureHighlight::Kind::line);
    EXPECT_EQ(capture.strokes, std::vector<std::vector<Point>> { path });
    EXPECT_EQ(model->gestureEvidence.count(), 1U);
    ASSERT_TRUE(model->gestureFeedback->panel());
    EXPECT_TRUE(model->gestureFeedback->panel()->isVisible());

    // The line's bytes: sorted keys, points as time, x, y, one line feed.
    const auto number = [](double value) { return platform::writeJson(platform::Json(value)); };
    const std::string points = R"([[{"time":0.5,"x":0.2,"y":0.5},{"time":0.6,"x":0.3,"y":0.5},)"
                               R"({"time":0.7,"x":0.4,"y":0.5},{"time":0.8,"x":0.5,"y":0.5},)"
                               R"({"time":0.9,"x":0.6,"y":0.5}]])";
    const auto eventsFile = sessionFolder / "gesture-events.jsonl";
    // The line's own "time" is the moment of the request, not the time of a point in the path.
    // "strokes" is a list of strokes, so the single path sits in double brackets.
    const std::string firstLine = R"({"captureID":")" + capture.id.uuidString() + R"(","repeated":false,"strokes":)"
        + points + R"(,"time":)" + number(first) + "}\n";
    EXPECT_EQ(testing::readText(eventsFile), firstLine);

    // The same gesture on the same screen later: no new screenshot.
    scheduler.advance(2s);
    // Clears what the first gesture left behind, so the panel, feedback and message checked below
    // can only come from the repeat.
    model->gestureFeedback->dismiss();
    model->captureFeedback = "";
    model->setMessage("");
    const auto published = model->liveCaptures.get();
    const double second = scheduleAndRun(false, path);
    ASSERT_EQ(model->active->captures.size(), 1U);
    EXPECT_EQ(model->active->captures.front().repeatedAt, std::optional(std::vector<double> { second }));
    // The published list stays as it was before the repeat; the added time is checked on the
    // session's capture and in the store.
    EXPECT_EQ(testing::storedCaptures(model->liveCaptures.get()), testing::storedCaptures(published));
    EXPECT_EQ(model->includedCaptureCount.get(), 1);
    EXPECT_EQ(captureFiles().size(), 1U);
    EXPECT_EQ(model->captureFeedback.get(), "Same area already captured");
    EXPECT_EQ(model->message(), "Highlight saved with the existing screenshot.");
    // A repeat does not count as another saved gesture.
    EXPECT_EQ(count("gesture_saved"), 1);
    EXPECT_EQ(model->gestureEvidence.count(), 1U);
    ASSERT_TRUE(model->gestureFeedback->panel());
    EXPECT_EQ(store->load(model->active->id)->captures.front().repeatedAt, std::optional(std::vector<double> { second }));
    const std::string secondLine = R"({"captureID":")" + capture.id.uuidString() + R"(","repeated":true,"strokes":)"
        + points + R"(,"time":)" + number(second) + "}\n";
    // The second line is appended and the first keeps its bytes.
    EXPECT_EQ(testing::readText(eventsFile), firstLine + secondLine);
}

TEST_F(AppModelLiveCaptureTest, AScreenshotThatNoLongerFitsIsDiscarded)
{
    struct Case {
        const char* name;
        bool draw;
        bool gesture;
        // What changes between the request and its screenshot.
        std::function<void()> meanwhile;
        std::size_t captures;
        bool overlay;
    };
    // Each change is applied after the request and before the scheduler runs, so it meets the
    // checks made once the screenshot has arrived. For example, the second draw press finds the
    // first still in flight and withdraws it, leaving neither an overlay nor a capture.
    const std::vector<Case> cases {
        { "a draw request opens the overlay", true, false, [] {}, 0, true },
        { "a second draw press voids the request", true, false, [this] { model->captureManual(true); }, 0, false },
        { "a draw request of a stopping recording becomes a manual capture", true, false,
            [this] { model->recording = false; }, 1, false },
        { "a gesture path of another display", false, true, [this] { model->displayTarget.displayID = 2; }, 0, false },
        { "another session", false, false, [this] { model->active->id = platform::UUID::generate(); }, 0, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startRecording();
        // Kept because one case replaces the session's id; it is put back before the recording is
        // cancelled.
        const auto sessionID = model->active->id;
        model->captureFeedback = "";
        if (c.draw) {
            model->captureManual(true);
            EXPECT_TRUE(model->pendingDraw);
        } else {
            model->scheduleCapture(false, c.gesture ? std::optional(line(0)) : std::nullopt);
        }
        c.meanwhile();
        scheduler.runUntilIdle();
        EXPECT_FALSE(model->manualTask);
        EXPECT_FALSE(model->pendingDraw);
        EXPECT_EQ(static_cast<bool>(model->drawing), c.overlay);
        EXPECT_EQ(model->drawingActive.get(), c.overlay);
        ASSERT_EQ(model->active->captures.size(), c.captures);
        if (c.captures == 1) {
            const auto& capture = model->active->captures.front();
            EXPECT_EQ(capture.kind, CaptureKind::manual);
            ASSERT_EQ(capture.strokes.size(), 1U);
            EXPECT_EQ(capture.strokes.front().size(), 25U) << "the pointer ring";
        } else {
            // A dropped screenshot is silent: the feedback cleared before the request is still
            // empty.
            EXPECT_EQ(model->captureFeedback.get(), "");
        }
        EXPECT_EQ(model->message(), c.captures == 1 ? "Captured 1 screenshot." : "");
        // The session id and recording flag are restored before the overlay is dismissed and the
        // recording cancelled, as a case may have changed either. Each case then starts its own
        // recording with no captures.
        model->active->id = sessionID;
        model->recording = true;
        model->dismissDrawing(true);
        cancelRecording();
    }
}

TEST_F(AppModelLiveCaptureTest, AFailedScreenshotOrSaveIsReportedAndTheRecordingGoesOn)
{
    startRecording();
    // No recorded display: the screenshot fails.
    model->displayTarget.displayID = std::nullopt;
    model->captureManual(false);
    scheduler.runUntilIdle();
    // Spelled out here and compared with the constant further down, so a change of wording fails
    // this test.
    EXPECT_EQ(model->message(), "Could not save the screenshot. Check available disk space and try again.");
    EXPECT_EQ(std::ranges::count(appModelErrors(), std::string(AppModel::captureSaveFailedDiagnostic)), 1);
    EXPECT_FALSE(model->manualTask);
    EXPECT_TRUE(model->recording);

    // A session folder that cannot take the image: the same message, nothing appended.
    model->displayTarget.displayID = 1;
    // Without clearing it, the message of the first failure would satisfy the check after the
    // second.
    model->setMessage("");
    // Removes the whole folder, so this time the failure comes from writing the image and not from
    // taking the screenshot.
    std::filesystem::remove_all(sessionFolder);
    model->captureManual(false);
    scheduler.runUntilIdle();
    EXPECT_EQ(model->message(), AppModel::captureSaveFailedMessage);
    // The capture must not be listed when its image could not be written, neither in the session
    // nor in the published list.
    EXPECT_TRUE(model->active->captures.empty());
    EXPECT_TRUE(model->liveCaptures.get().empty());

    // The event log cannot be created there either.
    EXPECT_THROW_CASE(model->saveGestureEvent(model->active->id, platform::UUID::generate(), 1, {}, false),
        platform::CocoaError, code, platform::CocoaError::Code::fileWriteUnknown);
}

} // namespace
} // namespace orvek

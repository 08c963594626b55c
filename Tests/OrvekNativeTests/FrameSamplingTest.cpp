// Frame sampling of a running recording: the pace of the capture task, the frame records of
// "frames.jsonl" byte for byte (frontmost application, window title, a drawing's strokes), the
// capture failure and its notice, a movie that refuses a frame, and a screenshot without a
// recorded display.

#include "RecordingTestSupport.h"

#include "OrvekNative/Drawing/DrawingView.h"
#include "OrvekNative/Screen/FloatingPanel.h"
#include "Platform/Async/Enter.h"
#include "Platform/Async/Sleep.h"
#include "Platform/Text/Text.h"
#include "TestSupport/ExpectError.h"

#include <stdexcept>

namespace orvek {
namespace {

class FrameSamplingTest : public testing::LiveRecordingFixture {
protected:
    // A screenshot of the recorded display as the model takes it.
    ScreenShot screenShot(bool excludingAnnotations = false)
    {
        auto task = platform::Task<ScreenShot>::spawn(
            platform::mainExecutor(), [this, excludingAnnotations] { return model->takeScreenShot(excludingAnnotations); });
        scheduler.runUntilIdle();
        return task.result();
    }

    // A drawing overlay over display 1 whose view holds one horizontal stroke.
    void openDrawingWithStroke()
    {
        auto view = std::make_shared<DrawingView>(screenShot(true), model->origin);
        auto panel = std::make_shared<DrawingPanel>(windows, smallMain.frame);
        panel->setContentView(view);
        panel->makeKeyAndOrderFront();
        panel->makeFirstResponder(view.get());
        const double uptime = scheduler.clock()->seconds(platform::ClockKind::uptime);
        panel->sendMouseDown({ { 20, 90 }, uptime, 0 });
        panel->sendMouseDragged({ { 160, 90 }, uptime, 0 });
        panel->sendMouseUp({ { 300, 90 }, uptime, 0 });
        ASSERT_EQ(view->strokes().size(), 1U);
        model->drawing = panel;
        drawingView = view;
    }

    std::shared_ptr<DrawingView> drawingView;
};

TEST_F(FrameSamplingTest, SamplesFallOnWholeSecondsAndASlowSampleSkipsAhead)
{
    std::vector<double> times;
    model->frameSampler = [this, &times]() -> platform::Awaitable<void> {
        times.push_back(now());
        // The third sample takes 1.4 s: it ends at 3.4, and the next one waits for 4.
        if (times.size() == 3) {
            co_await platform::sleep(scheduler.clock(), platform::ClockKind::uptime, std::chrono::milliseconds(1400));
        }
    };
    startRecording();
    ASSERT_EQ(times, (std::vector<double> { 0 }));
    scheduler.advance(std::chrono::milliseconds(5500));
    ASSERT_EQ(times.size(), 5U);
    const std::vector<double> expected { 0, 1, 2, 4, 5 };
    for (std::size_t index = 0; index < expected.size(); ++index) {
        EXPECT_NEAR(times[index], expected[index], 1e-9) << index;
    }

    // The stop's cancellation ends the task within its wait.
    model->captureTask.cancel();
    scheduler.advance(std::chrono::seconds(2));
    EXPECT_EQ(times.size(), 5U);
}

TEST_F(FrameSamplingTest, FrameRecordsAreWrittenByteForByte)
{
    constexpr std::int32_t notes = 4100;
    workspace->launch(platform::RunningApplication(notes, "com.example.notes", false, "Notes"));
    workspace->launch(platform::RunningApplication(4200, "com.example.nameless", false, std::nullopt));
    workspace->setFrontmost(notes);
    // 600 characters of two code points each ("e" and a combining acute accent).
    std::string longTitle;
    for (int index = 0; index < 600; ++index) {
        longTitle += "e\xCC\x81";
    }
    accessibilityTree->setFocusedWindowTitle(notes, "Plan / Draft");
    accessibilityTrust->setTrusted(false);

    startRecording();
    // The screenshot's own filter: the menu bar across the whole width.
    const std::string filter = R"("keyframeNoiseFilter":{"pixelScale":1,"topRightHeight":24,"topRightWidth":320})";
    const auto record = [&](int index, const std::string& before, const std::string& keyframeFilter, bool repeats,
                            const std::string& after) {
        char file[32];
        std::snprintf(file, sizeof file, "frames\\/%06d.jpg", index);
        return "{" + before + R"("candidate":false,"displayID":1,"file":")" + file + R"(","height":180,)" + keyframeFilter
            + R"(,"repeatsPrevious":)" + (repeats ? "true" : "false") + R"(,"time":)" + std::to_string(index)
            + R"(,"width":320)" + after + "}";
    };
    const std::string cutTitle = platform::graphemePrefix(longTitle, 500);
    ASSERT_EQ(cutTitle.size(), 1500U);

    // Second by second: what changes before the sample, and the line it must give.
    struct Case {
        const char* name;
        std::function<void()> before;
        std::string line;
    };
    const std::vector<Case> cases {
        { "not trusted: no application", [] {}, record(0, "", filter, false, "") },
        { "trusted: the frontmost application and its window",
            [&] { accessibilityTrust->setTrusted(true); },
            record(1, R"("appName":"Notes",)", filter, true, R"(,"windowTitle":"Plan \/ Draft")") },
        { "a long title is cut to 500 characters",
            [&] { accessibilityTree->setFocusedWindowTitle(notes, longTitle); },
            record(2, R"("appName":"Notes",)", filter, true, R"(,"windowTitle":")" + cutTitle + "\"") },
        { "this process in front: neither key",
            [&] { workspace->setFrontmost(workspace->currentProcessIdentifier()); },
            record(3, "", filter, true, "") },
        { "no name and no readable title",
            [&] { workspace->setFrontmost(4200); },
            record(4, R"("appName":"",)", filter, true, "") },
        { "an open drawing's strokes are burned in",
            [&] {
                accessibilityTrust->setTrusted(false);
                openDrawingWithStroke();
            },
            record(5, "", R"("keyframeNoiseFilter":{"pixelScale":1,"topRightHeight":0,"topRightWidth":0})", false, "") },
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        SCOPED_TRACE(cases[index].name);
        if (index > 0) {
            cases[index].before();
            scheduler.advance(std::chrono::seconds(1));
        }
        bool complete = false;
        const auto written = lines("frames.jsonl", &complete);
        EXPECT_TRUE(complete);
        ASSERT_EQ(written.size(), index + 1);
        EXPECT_EQ(written.back(), cases[index].line);
        EXPECT_EQ(model->rawFrameCount, static_cast<std::int64_t>(index + 1));
        EXPECT_TRUE(std::filesystem::exists(sessionFolder / FrameWriter::frameFileName(static_cast<std::int64_t>(index))));
    }
    // The drawing got the new clean screenshot of the unchanged scene and kept its stroke.
    EXPECT_EQ(drawingView->strokes().size(), 1U);
    EXPECT_NEAR(drawingView->shot().pointer.time - model->origin, 5, 1e-9);
    // The record was saved with each frame.
    EXPECT_EQ(onlySession().frameCount, 6);
    EXPECT_EQ(model->message(), "");
}

TEST_F(FrameSamplingTest, RepeatedCaptureFailuresMarkTheNoticeOnce)
{
    startRecording();
    ASSERT_EQ(model->rawFrameCount, 1);
    for (int failure = 0; failure < 3; ++failure) {
        screen->failNextCapture(std::make_exception_ptr(std::runtime_error("The window server refused.")));
        scheduler.advance(std::chrono::seconds(1));
        EXPECT_EQ(model->message(), AppModel::captureFailedMessage);
        EXPECT_EQ(model->active->notice, AppModel::captureFailedNotice);
        EXPECT_FALSE(model->captureBusy);
    }
    EXPECT_EQ(model->rawFrameCount, 1);
    EXPECT_EQ(lines("frames.jsonl").size(), 1U);

    // Sampling goes on; the next frame is numbered after the last written one and the notice is
    // saved with its record.
    scheduler.advance(std::chrono::seconds(1));
    EXPECT_EQ(model->rawFrameCount, 2);
    const auto written = lines("frames.jsonl");
    ASSERT_EQ(written.size(), 2U);
    EXPECT_NE(written.back().find(R"("file":"frames\/000001.jpg")"), std::string::npos);
    EXPECT_NE(written.back().find(R"("time":4)"), std::string::npos);
    EXPECT_EQ(onlySession().notice, AppModel::captureFailedNotice);
}

TEST_F(FrameSamplingTest, AMovieThatRefusesAFrameIsDroppedSilently)
{
    startRecording();
    auto live = model->movie;
    ASSERT_TRUE(live);
    ASSERT_TRUE(hasMovieStaging(sessionFolder));
    // The writer closes under the recording (its encoder gone) while a staging folder is there.
    auto closing = platform::Task<void>::spawn(platform::mainExecutor(), [live] { return platform::enter(*live, live->cancel()); });
    scheduler.runUntilIdle();
    std::filesystem::create_directory(live->staging());
    ASSERT_TRUE(hasMovieStaging(sessionFolder));

    scheduler.advance(std::chrono::seconds(1));
    EXPECT_FALSE(model->movie);
    EXPECT_FALSE(hasMovieStaging(sessionFolder));
    EXPECT_EQ(model->message(), "");
    EXPECT_EQ(model->active->notice, "");
    EXPECT_EQ(model->rawFrameCount, 2);
    // The recording goes on without a movie.
    scheduler.advance(std::chrono::seconds(1));
    EXPECT_EQ(model->rawFrameCount, 3);
    EXPECT_TRUE(model->recording);
}

TEST_F(FrameSamplingTest, WithoutARecordedDisplayTheScreenshotAsksForOne)
{
    startRecording();
    model->displayTarget = RecordingDisplayTarget {};
    EXPECT_THROW_CASE(screenShot(), LocalError, message(), AppModel::noDisplayMessage);
    // For the frame sample it is a capture failure.
    scheduler.advance(std::chrono::seconds(1));
    EXPECT_EQ(model->message(), AppModel::captureFailedMessage);
    EXPECT_EQ(model->rawFrameCount, 1);
}

} // namespace
} // namespace orvek

// The pointer tick of a running recording: the lines of "pointer.jsonl" (position, edges, the
// movement threshold, leaving the display, the gesture switch and an open drawing), gesture paths
// handed on as captures, a log that cannot be written, and the recorder's failure report.

#include "RecordingTestSupport.h"

#include "OrvekNative/Screen/FloatingPanel.h"

namespace orvek {
namespace {

class PointerLogTest : public testing::LiveRecordingFixture {
protected:
    PointerLogTest()
    {
        // The frames are not what these tests look at.
        model->frameSampler = []() -> platform::Awaitable<void> { co_return; };
    }

    // Moves the pointer (global points, origin bottom left) and lets one tick run.
    void moveTo(double x, double y)
    {
        screen->setPointerLocation({ x, y });
        tick();
    }
    void tick() { scheduler.advance(std::chrono::nanoseconds(1'000'000'000 / 30)); }

    struct Logged {
        std::uint32_t displayID;
        double x;
        double y;
    };
    // The logged samples; every line must be the canonical form of its object, and each time the
    // recording time of a tick.
    std::vector<Logged> logged()
    {
        bool complete = false;
        std::vector<Logged> result;
        for (const auto& line : lines("pointer.jsonl", &complete)) {
            const auto json = platform::parseJson(line);
            EXPECT_EQ(platform::writeJson(json), line);
            EXPECT_EQ(json.size(), 4U) << line;
            EXPECT_GT(json.at("time").get<double>(), 0) << line;
            result.push_back({ json.at("displayID").get<std::uint32_t>(), json.at("x").get<double>(), json.at("y").get<double>() });
        }
        EXPECT_TRUE(complete);
        return result;
    }
};

TEST_F(PointerLogTest, AMovingPointerIsLoggedAsDisplayFractionsFromTheTopLeft)
{
    startRecording();
    struct Step {
        const char* name;
        platform::ScreenPoint pointer;
        std::optional<std::pair<double, double>> line; // nothing: no line
    };
    const std::vector<Step> steps {
        { "first sample", { 80, 45 }, std::pair { 0.25, 0.75 } },
        { "resting", { 80, 45 }, std::nullopt },
        { "below the threshold", { 80.01, 45.005 }, std::nullopt },
        { "moved", { 160, 90 }, std::pair { 0.5, 0.5 } },
        { "left edge", { 0, 90 }, std::pair { 0, 0.5 } },
        { "bottom edge", { 0, 0 }, std::pair { 0, 1 } },
        { "another display: nothing, and the tracker forgets", { 400, 50 }, std::nullopt },
        { "back at the same place: logged again at once", { 0, 0 }, std::pair { 0, 1 } },
    };
    std::size_t expected = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        moveTo(step.pointer.x, step.pointer.y);
        tick();
        const auto samples = logged();
        if (step.line) {
            ++expected;
        }
        ASSERT_EQ(samples.size(), expected);
        if (step.line) {
            EXPECT_EQ(samples.back().displayID, 1U);
            EXPECT_NEAR(samples.back().x, step.line->first, 1e-12);
            EXPECT_NEAR(samples.back().y, step.line->second, 1e-12);
            EXPECT_EQ(model->lastPoint, (Point { samples.back().x, samples.back().y, model->lastPoint->time }));
        }
        if (std::string(step.name).starts_with("another display")) {
            EXPECT_FALSE(model->lastPoint);
        }
    }
    // The tick keeps the recording clock.
    EXPECT_NEAR(model->elapsed, now(), 1e-9);
}

TEST_F(PointerLogTest, NothingIsLoggedWithoutTheGestureSwitchOrWhileDrawing)
{
    startRecording(CaptureOptions { true, true, false });
    for (double x : { 10, 20, 30 }) {
        moveTo(x, 50);
    }
    EXPECT_TRUE(logged().empty());
    EXPECT_FALSE(model->lastPoint);

    model->setOptions(CaptureOptions { true, true, true });
    model->active->options.gestures = true;
    model->drawing = std::make_shared<DrawingPanel>(windows, smallMain.frame);
    for (double x : { 40, 50 }) {
        moveTo(x, 50);
    }
    EXPECT_TRUE(logged().empty());
    model->drawing.reset();
    moveTo(60, 50);
    EXPECT_EQ(logged().size(), 1U);
}

TEST_F(PointerLogTest, AScribbleIsHandedOnAsAGestureCapture)
{
    startRecording();
    // Four horizontal passes across the display within a narrow band.
    std::optional<Point> completing;
    for (int pass = 0; pass < 4; ++pass) {
        for (int step = 0; step <= 8; ++step) {
            const double x = pass % 2 == 0 ? 60 + step * 25 : 260 - step * 25;
            moveTo(x, 90 + (step % 2));
            if (!completing && !model->active->captures.empty()) {
                completing = model->lastPoint;
            }
        }
    }
    ASSERT_EQ(model->active->captures.size(), 1U);
    const auto& capture = model->active->captures.front();
    EXPECT_EQ(capture.kind, CaptureKind::gesture);
    ASSERT_EQ(capture.strokes.size(), 1U);
    EXPECT_GE(capture.strokes.front().size(), 3U);
    // The path ends with the logged sample that completed it.
    EXPECT_EQ(capture.strokes.front().back(), completing);
}

TEST_F(PointerLogTest, AnUnwritableLogIsReportedOnceAndTrackingGoesOn)
{
    startRecording();
    model->pointerLog = std::make_unique<std::ofstream>("/dev/full", std::ios::binary);
    ASSERT_TRUE(*model->pointerLog);
    for (double x : { 10, 20, 30 }) {
        moveTo(x, 50);
    }
    EXPECT_EQ(model->message(), AppModel::pointerLogFailedMessage);
    EXPECT_EQ(std::ranges::count(appModelErrors(), std::string(AppModel::pointerLogFailedMessage)), 1);
    ASSERT_TRUE(model->lastPoint);
    EXPECT_NEAR(model->lastPoint->x, 30.0 / 320, 1e-12);
    EXPECT_EQ(model->gestures.points.size(), 3U);
}

TEST_F(PointerLogTest, ARecorderFailureStopsTheRecording)
{
    int stops = 0;
    model->onStop = [&stops]() -> platform::Awaitable<void> {
        ++stops;
        co_return;
    };
    startRecording();
    ASSERT_TRUE(recorder.state->session);
    recorder.state->session->onFatalAudioFailure("The input device vanished.");
    tick();
    EXPECT_EQ(model->message(), AppModel::audioStoppedMessage);
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(model->recording);
    // Stopped: later ticks do nothing.
    tick();
    EXPECT_EQ(stops, 1);
}

} // namespace
} // namespace orvek

/*
 * Runs the online walkthrough pipeline against a scripted provider, so each test decides which
 * cleaned texts, screen ranges and frame choices come back. The fixture builds one fixed
 * ten-second session, starts the pipeline as a task on the main executor and pumps the test
 * scheduler until it is idle, after which the test reads the task's result or error. One test
 * follows a successful pass and checks which keyframes were offered for choosing. The other sends
 * back replies that do not fit the session and expects a specific error case, except for an empty
 * choice, which is accepted.
 */
#include "CaptureCore/AI/OnlineWalkthroughPipeline.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TestScheduler.h"
#include "TestSupport/ExpectError.h"

#include <gtest/gtest.h>

namespace orvek {
namespace {

using platform::Awaitable;

class FakeWalkthroughProvider final : public OnlineWalkthroughProvider {
public:
    std::vector<std::string> texts;
    std::vector<SpeechScreenRange> ranges;
    std::vector<std::string> frames;
    // Stays empty until chooseFrames is called, so a test can tell a provider that was not asked
    // from one that was asked with no candidates.
    std::optional<std::vector<KeyframeInterval>> askedWith;

    Awaitable<std::vector<std::string>> cleanup(std::vector<Speech>) override { co_return texts; }
    Awaitable<std::vector<SpeechScreenRange>> screenRanges(std::vector<Speech>) override { co_return ranges; }
    Awaitable<std::vector<std::string>> chooseFrames(std::vector<Speech>, std::vector<KeyframeInterval> candidates) override
    {
        askedWith = candidates;
        co_return frames;
    }
};

KeyframeInterval keyframe(const std::string& file, double time, double end)
{
    KeyframeInterval interval;
    interval.frame.file = file;
    interval.frame.time = time;
    interval.end = end;
    return interval;
}

class OnlineWalkthroughPipelineTest : public ::testing::Test {
protected:
    platform::Task<OnlineWalkthroughResult> run()
    {
        Session session;
        session.duration = 10;
        // Two segments, so the provider has to return exactly two cleaned texts; the times of
        // these segments reappear unchanged in the result with the new texts.
        session.speech = { { 0, 1, "a" }, { 1, 2, "b" } };
        Capture automatic;
        automatic.kind = CaptureKind::automatic;
        Capture manual;
        manual.kind = CaptureKind::manual;
        manual.filename = "manual.jpg";
        session.captures = { automatic, manual };
        // A lambda cannot capture data members by name, so locals are made here; the coroutine's
        // inputs are then held by value and not reached through the fixture.
        auto keyframes = this->keyframes;
        auto provider = this->provider;
        auto task = platform::Task<OnlineWalkthroughResult>::spawn(platform::mainExecutor(),
            [session, keyframes, provider]() { return OnlineWalkthroughPipeline::run(session, keyframes, provider); });
        // Drains the queued work before the task is handed back, so callers can ask for the result
        // without pumping the scheduler themselves.
        scheduler.runUntilIdle();
        return task;
    }

    platform::TestScheduler scheduler;
    std::shared_ptr<FakeWalkthroughProvider> provider = std::make_shared<FakeWalkthroughProvider>();
    // Placed around the range 2 to 5 used below: one ends where it starts, one lies inside, one
    // starts where it ends and one starts after it.
    std::vector<KeyframeInterval> keyframes { keyframe("touch.jpg", 0, 2), keyframe("inside.jpg", 2, 4),
        keyframe("atEnd.jpg", 5, 6), keyframe("after.jpg", 6, 7) };
};

TEST_F(OnlineWalkthroughPipelineTest, CandidatesOverlapARange)
{
    provider->texts = { "A", "B" };
    provider->ranges = { { 2, 5 } };
    provider->frames = { "atEnd.jpg" };
    auto result = run().result();
    // A keyframe ending at the range's start is not a candidate; one starting at its end is.
    ASSERT_TRUE(provider->askedWith);
    ASSERT_EQ(provider->askedWith->size(), 2u);
    EXPECT_EQ(provider->askedWith->at(0).frame.file, "inside.jpg");
    EXPECT_EQ(provider->askedWith->at(1).frame.file, "atEnd.jpg");
    ASSERT_EQ(result.keyframes.size(), 1u);
    EXPECT_EQ(result.keyframes[0].frame.file, "atEnd.jpg");
    EXPECT_EQ(result.speech, (std::vector<Speech> { { 0, 1, "A" }, { 1, 2, "B" } }));
    ASSERT_EQ(result.explicitScreenshots.size(), 1u);
    EXPECT_EQ(result.explicitScreenshots[0].filename, "manual.jpg");
}

TEST_F(OnlineWalkthroughPipelineTest, RefusesWhatDoesNotFit)
{
    using Case = OnlineProcessingError::Case;
    struct Row {
        const char* name;
        std::vector<std::string> texts;
        std::vector<SpeechScreenRange> ranges;
        std::vector<std::string> frames;
        std::optional<Case> failure;
    };
    // The duration is 10, so a range ending at 10.5 is refused. The frame after.jpg does exist
    // among the keyframes, but it starts at 6, past the range's end at 5, so it was not offered
    // and counts as unknown.
    const Row rows[] = {
        { "one text short", { "A" }, {}, {}, Case::invalidCleanup },
        { "range past the duration", { "A", "B" }, { { 1, 10.5 } }, {}, Case::invalidRange },
        { "range backwards", { "A", "B" }, { { 3, 2 } }, {}, Case::invalidRange },
        { "unknown frame", { "A", "B" }, { { 2, 5 } }, { "after.jpg" }, Case::unknownFrame },
        { "none chosen", { "A", "B" }, { { 2, 5 } }, {}, std::nullopt },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        provider->texts = row.texts;
        provider->ranges = row.ranges;
        provider->frames = row.frames;
        auto task = run();
        if (row.failure) {
            EXPECT_THROW_CASE(task.result(), OnlineProcessingError, errorCase(), *row.failure);
        } else {
            EXPECT_TRUE(task.result().keyframes.empty());
        }
    }
}

} // namespace
} // namespace orvek

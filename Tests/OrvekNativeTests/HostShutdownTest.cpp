// The model's part of the front-end host's shutdown: new recordings refused, both messages
// cleared, every running processing task cancelled and no more notice mirroring. Virtual time.

#include "RecordingTestSupport.h"

#include "Platform/Async/Sleep.h"

namespace orvek {
namespace {

using namespace std::chrono_literals;

class HostShutdownTest : public testing::RecordingFixture { };

TEST_F(HostShutdownTest, CancelsEveryProcessingTaskAndStopsMirroringMessages)
{
    model->setMessage("The microphone was busy.");
    ASSERT_EQ(model->noticeMessage.get(), "The microphone was busy.");
    std::vector<platform::UUID> sessions { platform::UUID::generate(), platform::UUID::generate() };
    std::vector<platform::Task<void>> tasks;
    for (const auto& sessionID : sessions) {
        auto task = platform::Task<void>::spawn(
            platform::mainExecutor(), []() -> platform::Awaitable<void> { co_await platform::sleep(platform::ClockKind::uptime, 1h); });
        model->processingTasks[sessionID] = task;
        model->processingStates.mutate([&](auto& states) { states[sessionID] = "Transcribing\u2026"; });
        tasks.push_back(task);
    }
    scheduler.runUntilIdle();

    model->prepareForHostShutdown();
    EXPECT_TRUE(model->hostPreparingToQuit);
    EXPECT_EQ(model->message(), "");
    EXPECT_EQ(model->noticeMessage.get(), "");
    EXPECT_TRUE(model->processingTasks.empty());
    EXPECT_TRUE(model->processingStates.get().empty());
    scheduler.runUntilIdle();
    for (const auto& task : tasks) {
        EXPECT_TRUE(task.isCancelled());
        EXPECT_TRUE(task.isFinished());
    }

    // A later error is the message but no longer the notice; no recording starts.
    model->setMessage("Could not save the settings.");
    EXPECT_EQ(model->message(), "Could not save the settings.");
    EXPECT_EQ(model->noticeMessage.get(), "");
    toggle();
    EXPECT_FALSE(model->recording);
    EXPECT_EQ(recorder.state->starts, 0);
}

} // namespace
} // namespace orvek

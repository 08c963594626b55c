/*
 * Checks which activation notices a WorkspaceModel posts as applications come to the front, are
 * activated or refuse it. Two tasks on the main executor count the notices from a shared
 * NotificationCenter, while a table of steps drives one workspace. Since the counting is
 * asynchronous, every step is followed by a run of the scheduler before the counts are compared.
 */
#include <gtest/gtest.h>

#include "Platform/Async/Executors.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/Notifications/ApplicationNotifications.h"
#include "Platform/Notifications/NotificationCenter.h"
#include "Platform/Workspace/WorkspaceModel.h"

#include <functional>
#include <memory>
#include <string>

using namespace orvek::platform;

namespace {

// Counts the notifications of one name for as long as the scheduler runs.
std::shared_ptr<int> countNotices(NotificationCenter& center, const std::string& name)
{
    // Shared by the test and the counting task, so the number stays valid whichever of them ends
    // first.
    auto count = std::make_shared<int>(0);
    auto stream = std::make_shared<AsyncStream<Notification>>(center.notifications(name));
    Task<void>::spawn(mainExecutor(), [count, stream]() -> Awaitable<void> {
        while (co_await stream->next())
            ++*count;
    });
    return count;
}

} // namespace

// Each row acts on the workspace after the rows before it and says which notices it posts.
TEST(WorkspaceModelTest, AnApplicationComingToTheFrontPostsTheActivationNotices)
{
    TestScheduler scheduler;
    NotificationCenter center;
    WorkspaceModel workspace(&center);
    // Process 10 is the workspace's own, so only its activation is expected to raise the
    // application notice as well.
    workspace.setCurrentProcessIdentifier(10);
    workspace.launch({ 10, "ai.orvek.app", false });
    workspace.launch({ 20, "com.example.editor", false });
    workspace.launch({ 30, "com.example.ended", false });
    workspace.terminate(30);
    // Counting begins after the set-up, with process 30 already ended.
    auto becameActive = countNotices(center, applicationDidBecomeActiveNotification);
    auto activated = countNotices(center, workspaceDidActivateApplicationNotification);

    struct Row {
        const char* what;
        std::function<void()> act;
        int applicationNotices;
        int workspaceNotices;
    };
    // The order matters: the second row expects nothing because 20 is in front already, and the
    // last expects both notices because the row before it left nothing in front.
    const Row rows[] = {
        { "another application to the front", [&] { workspace.setFrontmost(20); }, 0, 1 },
        { "the same one again", [&] { workspace.setFrontmost(20); }, 0, 0 },
        { "this process activated", [&] { EXPECT_TRUE(workspace.activate(10)); }, 1, 1 },
        { "an ended application", [&] { EXPECT_FALSE(workspace.activate(30)); }, 0, 0 },
        { "a refused activation", [&] {
              workspace.setRefusesActivation(20, true);
              EXPECT_FALSE(workspace.activate(20));
          },
            0, 0 },
        { "nothing in front", [&] { workspace.setFrontmost(std::nullopt); }, 0, 0 },
        { "this process to the front", [&] { workspace.setFrontmost(10); }, 1, 1 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The counters are never reset, so a row is judged by its difference: the third takes
        // becameActive from 0 to 1 and activated from 1 to 2.
        const int applicationBefore = *becameActive;
        const int workspaceBefore = *activated;
        row.act();
        // The counters rise only when their tasks run; without this the differences would be read
        // too early.
        scheduler.runUntilIdle();
        EXPECT_EQ(*becameActive - applicationBefore, row.applicationNotices);
        EXPECT_EQ(*activated - workspaceBefore, row.workspaceNotices);
    }
}

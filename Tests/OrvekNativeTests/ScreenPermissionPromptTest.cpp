// Whether the screen-recording prompt appeared: the window list's numbers, and the ten looks
// 100 ms apart for a new window, a modal panel or a cancellation.

#include "PermissionControllerTestSupport.h"

#include "OrvekNative/Permissions/ScreenPermissionPrompt.h"
#include "OrvekNative/Screen/FloatingPanel.h"

#include <gtest/gtest.h>

using namespace orvek;
using orvek::testing::PermissionControllerFixture;
using WindowIDs = ScreenPermissionPrompt::WindowIDs;

class ScreenPermissionPromptTest : public PermissionControllerFixture {
protected:
    // Starts an observation against the fixture's windows and virtual clock and runs the work that
    // is already due. On return the task has either finished or is waiting for time to advance, so
    // the tests check isFinished() before they read the result.
    platform::Task<bool> observe(std::optional<WindowIDs> previous)
    {
        // previous is captured by value because a waiting task outlives this call.
        auto task = platform::Task<bool>::spawn(platform::mainExecutor(), [this, previous]() {
            return ScreenPermissionPrompt::observeAfterImmediateDenial(previous, windows, scheduler.clock());
        });
        scheduler.runUntilIdle();
        return task;
    }
};

TEST_F(ScreenPermissionPromptTest, TheWindowListGivesTheNumbersOfOtherWindowsAndVisiblePanels)
{
    addOtherWindow(40);
    addOtherWindow(41);
    auto panel = std::make_shared<FloatingPanel>(windows, platform::ScreenRect { { 10, 10 }, { 50, 50 } }, scheduler.clock());
    // The panel exists but has not been ordered front, so its number is still absent.
    EXPECT_EQ(ScreenPermissionPrompt::visibleWindowIDs(), (WindowIDs { 40, 41 }));
    panel->orderFront();
    EXPECT_EQ(ScreenPermissionPrompt::visibleWindowIDs(), (WindowIDs { 40, 41, panel->windowNumber() }));

    // A window list that fails gives an empty set, not an error, and so does a host whose last
    // member is null.
    screen->setWindowListFails(true);
    EXPECT_TRUE(ScreenPermissionPrompt::visibleWindowIDs().empty());
    installNativePermissionHost({ store, workspace, nullptr });
    EXPECT_TRUE(ScreenPermissionPrompt::visibleWindowIDs().empty());
}

TEST_F(ScreenPermissionPromptTest, NothingNotedAnswersFalseAtOnceAndAnUnchangedListAfterTenLooks)
{
    auto unnoted = observe(std::nullopt);
    ASSERT_TRUE(unnoted.isFinished());
    EXPECT_FALSE(unnoted.result());

    addOtherWindow(40);
    auto unchanged = observe(ScreenPermissionPrompt::visibleWindowIDs());
    // Ten looks 100 ms apart take one second, so the task must still be waiting at 0.99 s.
    advance(0.99);
    EXPECT_FALSE(unchanged.isFinished());
    advance(0.01);
    ASSERT_TRUE(unchanged.isFinished());
    EXPECT_FALSE(unchanged.result());

    // A window that went away is no new window.
    auto fewer = observe(WindowIDs { 40, 12 });
    // The list holds just 40 now: 12 is missing and nothing was added, so the looks run their full
    // second.
    advance(1);
    ASSERT_TRUE(fewer.isFinished());
    EXPECT_FALSE(fewer.result());
}

TEST_F(ScreenPermissionPromptTest, ANewWindowAModalPanelOrACancellationEndTheLooksWithTrue)
{
    struct Row {
        const char* name;
        std::function<void(platform::Task<bool>&)> act;
    };
    std::shared_ptr<FloatingPanel> modal;
    const Row rows[] = {
        { "new window", [&](platform::Task<bool>&) { addOtherWindow(60); } },
        { "modal panel",
            [&](platform::Task<bool>&) {
                modal = std::make_shared<FloatingPanel>(windows, platform::ScreenRect { { 0, 0 }, { 10, 10 } }, scheduler.clock());
                windows->setModalWindow(modal.get());
            } },
        { "cancelled", [&](platform::Task<bool>& task) { task.cancel(); } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts without window 60 and without a modal panel; either one left over from
        // an earlier row would change what the next observation sees.
        screen->removeWindow(60);
        modal.reset();
        auto task = observe(ScreenPermissionPrompt::visibleWindowIDs());
        // 0.45 s lies between two looks, so a new window or modal panel is noticed at the next
        // one, at 0.5 s.
        advance(0.45);
        ASSERT_FALSE(task.isFinished());
        row.act(task);
        advance(0.05);
        ASSERT_TRUE(task.isFinished());
        EXPECT_TRUE(task.result());
    }
    EXPECT_EQ(windows->modalWindow(), nullptr); // the closed panel is no longer modal
}

/*
 * Runs the X11 activation back end against a private Xvfb server and checks what it reports when
 * the active window changes. The driver in user plays both the client applications and the window
 * manager, while one ActiveWindowX11 feeds the WorkspaceDesktop and the AccessibilityTreeX11 under
 * test. A test that needs windows settled first makes them, announces the client list and then
 * calls watch(); activate() then names the active window and collects the notices that follow.
 * Observer tasks append to notices and stop the main loop, so each wait ends with an event, not a
 * fixed delay.
 */
#include "Platform/Accessibility/AccessibilityTreeX11.h"
#include "Platform/Async/Asio.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/Task.h"
#include "Platform/Notifications/ApplicationNotifications.h"
#include "Platform/Notifications/NotificationCenter.h"
#include "Platform/Workspace/WorkspaceDesktop.h"
#include "Platform/X11/ActiveWindowX11.h"
#include "TestSupport/XvfbServer.h"
#include "X11InputDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

using namespace orvek::platform;
using orvek::testing::runMainLoopUntilStopped;

namespace {

// Stands for a foreign application: it is passed as the pid of a window, and differing from
// getpid() is what matters.
constexpr long otherProcess = 4242;

class X11ActivationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = std::make_unique<orvek::testing::XvfbServer>(800, 600);
        // Needs the server's display, so the server has to come first.
        user = std::make_unique<orvek::testing::X11InputDriver>(server->display());
    }

    // The back ends under test, made once the test's windows are settled.
    void watch()
    {
        windows = ActiveWindowX11::create(notifications, server->display());
        ASSERT_NE(windows, nullptr);
        // Workspace and tree share the same windows object, so both answer from a single view of
        // the active window.
        workspace = std::make_shared<WorkspaceDesktop>(nullptr, std::nullopt, windows);
        tree = std::make_shared<AccessibilityTreeX11>(windows);
        observeNotices();
    }

    void TearDown() override
    {
        // Observers go first because their tasks write to notices through a raw pointer and wait
        // on streams from notifications. The server goes last, after everything made from its
        // display.
        stopObservingNotices();
        user.reset();
        tree.reset();
        workspace.reset();
        windows.reset();
        server.reset();
    }

    // A window with a process, WM_CLASS and a UTF-8 title.
    Window applicationWindow(long pid, const char* className, const std::string& title)
    {
        Display* display = user->connection();
        Window made = user->window(50, 50, 200, 100, pid);
        // Xlib's fields are non-const, hence the casts. The second one, the class, is what the
        // workspace is expected to report as the application's name, as with "Notes".
        XClassHint hint { const_cast<char*>("instance"), const_cast<char*>(className) };
        XSetClassHint(display, made, &hint);
        // Format 8 makes the length a count of bytes, not characters: the dash in "Draft — notes"
        // adds three.
        XChangeProperty(display, made, XInternAtom(display, "_NET_WM_NAME", False), XInternAtom(display, "UTF8_STRING", False), 8,
            PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
        XSync(display, False);
        return made;
    }

    // Announces the window as the active one, as the window manager does, and runs the main loop until the workspace's notice arrives; answers
    // the names of the notices posted meanwhile, in order.
    std::vector<std::string> activate(Window window)
    {
        // Drops the notices of an earlier activation, so the result covers this one alone.
        notices.clear();
        user->announceActive(window);
        EXPECT_TRUE(runMainLoopUntilStopped());
        return notices;
    }

    // Records the notices of both names until TearDown cancels the tasks.
    void observeNotices()
    {
        for (const auto& name : { applicationDidBecomeActiveNotification, workspaceDidActivateApplicationNotification }) {
            // There is one task per name, and both append to the same log, which therefore keeps
            // the order in which the notices were received.
            observers.push_back(Task<void>::spawn(mainExecutor(),
                [stream = notifications.notifications(name), log = &notices]() mutable -> Awaitable<void> {
                    while (auto notice = co_await stream.next()) {
                        log->push_back(notice->name);
                        // Only the workspace's notice ends the wait. For our own window it is
                        // expected second, so the become-active notice is already logged by then.
                        if (notice->name == workspaceDidActivateApplicationNotification)
                            MainLoop::shared().stop();
                    }
                }));
        }
    }

    void stopObservingNotices()
    {
        for (const auto& observer : observers)
            observer.cancel();
        // Cancelled tasks need the main loop to finish. Each round queues a stop and runs up to
        // it, and ten rounds is the limit, so a stuck task cannot hang the teardown.
        for (int round = 0; round < 10 && !std::all_of(observers.begin(), observers.end(), [](const auto& o) { return o.isFinished(); }); ++round) {
            MainLoop::shared().post([] { MainLoop::shared().stop(); });
            MainLoop::shared().run();
        }
        observers.clear();
    }

    std::vector<Task<void>> observers;
    std::vector<std::string> notices;
    NotificationCenter notifications;
    std::unique_ptr<orvek::testing::XvfbServer> server;
    std::shared_ptr<ActiveWindowX11> windows;
    std::shared_ptr<WorkspaceDesktop> workspace;
    std::shared_ptr<AccessibilityTreeX11> tree;
    std::unique_ptr<orvek::testing::X11InputDriver> user;
};

} // namespace

TEST_F(X11ActivationTest, ActivatingAnotherClientsWindowPostsTheNoticeWithItsApplicationAndTitle)
{
    Window notes = applicationWindow(otherProcess, "Notes", "Draft \xE2\x80\x94 notes");
    Window ours = applicationWindow(::getpid(), "Orvek", "Orvek");
    user->announceClients({ notes, ours });
    watch();

    // A foreign application yields the workspace's notice alone; the become-active notice is
    // expected only when our own process comes forward, as at the end of this test.
    EXPECT_EQ(activate(notes), (std::vector<std::string> { workspaceDidActivateApplicationNotification }));
    auto frontmost = workspace->frontmostApplication();
    ASSERT_TRUE(frontmost);
    EXPECT_EQ(*frontmost, (RunningApplication { int(otherProcess), std::nullopt, false, "Notes" }));
    EXPECT_EQ(tree->focusedApplicationStatus(), AccessibilityErrorCode::success);
    EXPECT_EQ(tree->focusedWindowTitle(otherProcess), "Draft \xE2\x80\x94 notes");
    EXPECT_EQ(tree->focusedWindowTitle(::getpid()), std::nullopt) << "not the application in front";
    EXPECT_EQ(workspace->runningApplications(),
        (std::vector<RunningApplication> { *frontmost, { ::getpid(), std::nullopt, false, "Orvek" } }));

    EXPECT_EQ(activate(ours),
        (std::vector<std::string> { applicationDidBecomeActiveNotification, workspaceDidActivateApplicationNotification }));
}

TEST_F(X11ActivationTest, WithoutAnActiveWindowNoApplicationIsFocused)
{
    // The window made next is never announced as a client or as active, so merely existing must
    // not make it count as running or focused.
    watch();
    applicationWindow(otherProcess, "Notes", "Draft");
    EXPECT_EQ(tree->focusedApplicationStatus(), AccessibilityErrorCode::noValue);
    EXPECT_EQ(tree->focusedWindowTitle(otherProcess), std::nullopt);
    EXPECT_EQ(workspace->frontmostApplication(), std::nullopt);
    EXPECT_TRUE(workspace->runningApplications().empty());
}

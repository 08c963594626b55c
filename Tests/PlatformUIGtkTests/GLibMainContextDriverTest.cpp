#include "Platform/Async/Asio.h"
#include "Platform/Async/MainLoop.h"
#include "Platform/Async/Timer.h"
#include "Platform/UIGtk/GLibMainContextDriver.h"
#include "PlatformX11Tests/X11InputDriver.h"

#include <gtest/gtest.h>

#include <glib-unix.h>
#include <glib.h>
#include <thread>
#include <unistd.h>

using namespace orvek::platform;
using orvek::platform::gtk::GLibMainContextDriver;
using orvek::testing::runMainLoopUntilStopped;

namespace {

struct DriverTestLog {
    std::vector<std::string> events;
    bool onMainLoop = true;

    void note(std::string event)
    {
        events.push_back(std::move(event));
        onMainLoop = onMainLoop && MainLoop::shared().isCurrent();
    }
};

} // namespace

TEST(GLibMainContextDriverTest, GLibsTimeoutsIdlesAndDescriptorsRunAsHandlersOfTheMainLoop)
{
    auto driver = GLibMainContextDriver::start(MainLoop::shared().executor());
    ASSERT_NE(driver, nullptr);
    DriverTestLog log;
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);

    // Each source is added by the one before it, so the order below holds however late the loop
    // runs: the idle adds the time-out, the time-out has the main loop write the byte.
    struct Chain {
        DriverTestLog* log;
        int writeEnd;
        Timer write;
    } chain { &log, pipe[1], {} };
    g_idle_add_once([](gpointer data) {
        static_cast<Chain*>(data)->log->note("idle");
        g_timeout_add_once(20, [](gpointer data) {
            auto* chain = static_cast<Chain*>(data);
            chain->log->note("timeout");
            chain->write = MainLoop::shared().scheduleOnce(std::chrono::milliseconds(20), [fd = chain->writeEnd] {
                EXPECT_EQ(::write(fd, "x", 1), 1);
            });
        }, data);
    }, &chain);
    g_unix_fd_add(pipe[0], G_IO_IN, [](gint fd, GIOCondition, gpointer data) -> gboolean {
        char byte = 0;
        EXPECT_EQ(::read(fd, &byte, 1), 1);
        static_cast<DriverTestLog*>(data)->note(std::string("read ") + byte);
        MainLoop::shared().stop();
        return G_SOURCE_REMOVE;
    }, &log);

    EXPECT_TRUE(runMainLoopUntilStopped());
    EXPECT_EQ(log.events, (std::vector<std::string> { "idle", "timeout", "read x" }));
    EXPECT_TRUE(log.onMainLoop);

    driver->stop();
    ::close(pipe[0]);
    ::close(pipe[1]);
}

TEST(GLibMainContextDriverTest, ADescriptorClosedUnderGLibIsReportedInvalidAndTheLoopGoesOn)
{
    // The loop's own descriptors exist before the pipe's end is closed, so none takes its number.
    auto executor = MainLoop::shared().executor();
    DriverTestLog log;
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    g_unix_fd_add(pipe[0], G_IO_IN, [](gint, GIOCondition condition, gpointer data) -> gboolean {
        static_cast<DriverTestLog*>(data)->note(condition & G_IO_NVAL ? "invalid" : "readable");
        return G_SOURCE_REMOVE;
    }, &log);
    g_timeout_add_once(20, [](gpointer data) {
        static_cast<DriverTestLog*>(data)->note("timeout");
        MainLoop::shared().stop();
    }, &log);
    ::close(pipe[0]);

    auto driver = GLibMainContextDriver::start(executor);
    ASSERT_NE(driver, nullptr);
    EXPECT_TRUE(runMainLoopUntilStopped());
    EXPECT_EQ(log.events, (std::vector<std::string> { "invalid", "timeout" }));

    driver->stop();
    ::close(pipe[1]);
}

TEST(GLibMainContextDriverTest, ADescriptorNumberReusedForAnotherFileIsWaitedOnAnew)
{
    auto driver = GLibMainContextDriver::start(MainLoop::shared().executor());
    ASSERT_NE(driver, nullptr);
    // The first pipe's reader is waited on; its source then closes it and, in the same dispatch, a
    // second pipe takes the same descriptor number for a source of its own. The second pipe's byte
    // comes from another thread, started once that pipe exists, so nothing but its descriptor wakes
    // the loop.
    struct Pipes {
        int first[2] = { -1, -1 };
        int second[2] = { -1, -1 };
        DriverTestLog log;
        std::thread writer;
    } pipes;
    ASSERT_EQ(::pipe(pipes.first), 0);
    g_unix_fd_add(pipes.first[0], G_IO_IN, [](gint fd, GIOCondition, gpointer data) -> gboolean {
        auto* state = static_cast<Pipes*>(data);
        char byte = 0;
        EXPECT_EQ(::read(fd, &byte, 1), 1);
        state->log.note("first");
        ::close(state->first[0]);
        ::close(state->first[1]);
        EXPECT_EQ(::pipe(state->second), 0);
        EXPECT_EQ(state->second[0], fd) << "the descriptor number is not reused";
        g_unix_fd_add(state->second[0], G_IO_IN, [](gint, GIOCondition, gpointer data) -> gboolean {
            static_cast<Pipes*>(data)->log.note("second");
            MainLoop::shared().stop();
            return G_SOURCE_REMOVE;
        }, data);
        state->writer = std::thread([fd = state->second[1]] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_EQ(::write(fd, "y", 1), 1);
        });
        return G_SOURCE_REMOVE;
    }, &pipes);
    auto first = MainLoop::shared().scheduleOnce(std::chrono::milliseconds(20), [&pipes] {
        EXPECT_EQ(::write(pipes.first[1], "x", 1), 1);
    });

    EXPECT_TRUE(runMainLoopUntilStopped(std::chrono::seconds(5)));
    if (pipes.writer.joinable())
        pipes.writer.join();
    EXPECT_EQ(pipes.log.events, (std::vector<std::string> { "first", "second" }));
    driver->stop();
    ::close(pipes.second[0]);
    ::close(pipes.second[1]);
}

// A descriptor GLib watches for its error or hang-up only (as GIO's mount monitor watches
// /proc/self/mountinfo, which always reads as readable) does not wake the loop while it is merely
// readable, and still wakes it when it hangs up.
TEST(GLibMainContextDriverTest, ADescriptorWatchedForErrorsOnlyWakesTheLoopOnlyForThem)
{
    auto driver = GLibMainContextDriver::start(MainLoop::shared().executor());
    ASSERT_NE(driver, nullptr);
    // Counts the cycles of GLib's context: every cycle checks every source.
    struct Cycles {
        GSource source;
        int checks;
    };
    static GSourceFuncs counting {
        [](GSource*, gint* timeout) -> gboolean {
            *timeout = -1;
            return FALSE;
        },
        [](GSource* source) -> gboolean {
            ++reinterpret_cast<Cycles*>(source)->checks;
            return FALSE;
        },
        [](GSource*, GSourceFunc, gpointer) -> gboolean { return G_SOURCE_CONTINUE; },
        nullptr, nullptr, nullptr,
    };
    auto* cycles = reinterpret_cast<Cycles*>(g_source_new(&counting, sizeof(Cycles)));
    cycles->checks = 0;
    g_source_attach(&cycles->source, nullptr);

    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    ASSERT_EQ(::write(pipe[1], "x", 1), 1);
    DriverTestLog log;
    g_unix_fd_add(pipe[0], GIOCondition(0), [](gint, GIOCondition condition, gpointer data) -> gboolean {
        static_cast<DriverTestLog*>(data)->note(condition & G_IO_HUP ? "hang-up" : "other");
        MainLoop::shared().stop();
        return G_SOURCE_REMOVE;
    }, &log);
    // A readable descriptor that nobody reads: the loop sleeps until the time-out.
    g_timeout_add_once(50, [](gpointer) { MainLoop::shared().stop(); }, nullptr);
    EXPECT_TRUE(runMainLoopUntilStopped());
    EXPECT_LT(cycles->checks, 10) << "the loop woke for a descriptor that is only readable";
    EXPECT_TRUE(log.events.empty());

    // Its writer closes: the hang-up reaches its source.
    ::close(pipe[1]);
    EXPECT_TRUE(runMainLoopUntilStopped());
    EXPECT_EQ(log.events, std::vector<std::string> { "hang-up" });

    g_source_destroy(&cycles->source);
    g_source_unref(&cycles->source);
    driver->stop();
    ::close(pipe[0]);
}

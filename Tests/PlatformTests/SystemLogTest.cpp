/*
 * Checks that a log handle follows the process-wide destination when it is replaced, and that the
 * syslog destination obeys the process's log mask. Both tests change state shared by the whole
 * process and reset it before they end.
 */
#include "Platform/Log/SystemLog.h"

#include "Platform/Log/LogRecorder.h"

#include <gtest/gtest.h>
#include <syslog.h>

using namespace orvek::platform;

TEST(SystemLogTest, HandlesWriteThroughTheCurrentDestination)
{
    // Made before the recorder is installed, so a destination fixed at construction would miss the
    // entry.
    LogHandle handle("ai.orvek.diagnostics", "CoreAudio");
    auto recorder = std::make_shared<LogRecorder>(LogLevel::error);
    setDefaultSystemLog(recorder);

    EXPECT_FALSE(handle.isEnabled(LogLevel::info));
    EXPECT_TRUE(handle.isEnabled(LogLevel::error));
    handle.write(LogLevel::info, "dropped");
    handle.write(LogLevel::error, "kept %s");
    std::vector<LogRecorder::Entry> expected { { "ai.orvek.diagnostics", "CoreAudio", LogLevel::error,
        "kept %s" } };
    EXPECT_EQ(recorder->entries(), expected);

    setDefaultSystemLog(nullptr);
    EXPECT_NE(defaultSystemLog(), recorder);
    handle.write(LogLevel::error, "to syslog");
    EXPECT_EQ(recorder->entries().size(), 1u);
}

TEST(SystemLogTest, SyslogLevelsFollowTheProcessMask)
{
    SyslogSystemLog log;
    int previous = ::setlogmask(LOG_UPTO(LOG_WARNING));
    EXPECT_TRUE(log.isEnabled(LogLevel::error));
    EXPECT_TRUE(log.isEnabled(LogLevel::fault));
    EXPECT_FALSE(log.isEnabled(LogLevel::info));
    ::setlogmask(LOG_MASK(LOG_DEBUG));
    // The mask is a set, not a threshold: with LOG_DEBUG alone, even the more severe error level
    // is off.
    EXPECT_FALSE(log.isEnabled(LogLevel::error));
    ::setlogmask(previous);
    // Format characters in the text are never interpreted.
    log.write("ai.orvek.diagnostics", "Test", LogLevel::error, "100% %s %n");
}

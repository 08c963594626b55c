/*
 * Sends log lines to a process-wide destination held in one shared slot, which starts as syslog.
 * LogHandle looks the slot up on each call and then calls the destination outside the lock,
 * through a shared pointer that keeps it alive if another thread replaces it meanwhile.
 */
#include "Platform/Log/SystemLog.h"

#include <mutex>
#include <syslog.h>

namespace orvek::platform {

namespace {

int priority(LogLevel level)
{
    switch (level) {
    case LogLevel::debug:
        return LOG_DEBUG;
    case LogLevel::info:
        return LOG_INFO;
    case LogLevel::notice:
        return LOG_NOTICE;
    case LogLevel::error:
        return LOG_ERR;
    case LogLevel::fault:
        return LOG_CRIT;
    }
    return LOG_ERR;
}

std::mutex& defaultLogMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<SystemLog>& defaultLogSlot()
{
    // Created on first use, so logging works during static initialization too.
    static std::shared_ptr<SystemLog> slot = std::make_shared<SyslogSystemLog>();
    return slot;
}

} // namespace

// With the mask LOG_UPTO(LOG_NOTICE), which is 63, info has priority 6 and bit 64, so it is
// disabled.
bool SyslogSystemLog::isEnabled(LogLevel level) const
{
    // setlogmask(0) reads the mask without changing it.
    return (::setlogmask(0) & LOG_MASK(priority(level))) != 0;
}

void SyslogSystemLog::write(
    std::string_view subsystem, std::string_view category, LogLevel level, std::string_view message)
{
    std::string line;
    // The 3 covers the slash, the colon and the space.
    line.reserve(subsystem.size() + category.size() + message.size() + 3);
    line.append(subsystem).append("/").append(category).append(": ").append(message);
    // The text is passed as an argument, never as the format.
    ::syslog(LOG_USER | priority(level), "%s", line.c_str());
}

std::shared_ptr<SystemLog> defaultSystemLog()
{
    std::lock_guard lock(defaultLogMutex());
    return defaultLogSlot();
}

void setDefaultSystemLog(std::shared_ptr<SystemLog> log)
{
    std::lock_guard lock(defaultLogMutex());
    // The slot is never null, so LogHandle can dereference it unchecked.
    defaultLogSlot() = log ? std::move(log) : std::make_shared<SyslogSystemLog>();
}

LogHandle::LogHandle(std::string subsystem, std::string category)
    : m_subsystem(std::move(subsystem))
    , m_category(std::move(category))
{
}

bool LogHandle::isEnabled(LogLevel level) const
{
    return defaultSystemLog()->isEnabled(level);
}

void LogHandle::write(LogLevel level, std::string_view message) const
{
    defaultSystemLog()->write(m_subsystem, m_category, level, message);
}

} // namespace orvek::platform

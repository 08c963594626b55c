/*
 * Keeps log lines in a vector, with one mutex guarding both the vector and the minimum level so
 * that filtering and storing happen as one step.
 */
#include "Platform/Log/LogRecorder.h"

namespace orvek::platform {

LogRecorder::LogRecorder(LogLevel minimumLevel)
    : m_minimumLevel(minimumLevel)
{
}

bool LogRecorder::isEnabled(LogLevel level) const
{
    std::lock_guard lock(m_mutex);
    return level >= m_minimumLevel;
}

void LogRecorder::write(
    std::string_view subsystem, std::string_view category, LogLevel level, std::string_view message)
{
    std::lock_guard lock(m_mutex);
    if (level < m_minimumLevel) {
        return;
    }
    m_entries.push_back({ std::string(subsystem), std::string(category), level, std::string(message) });
}

// Returns a copy, so the caller can inspect it while other threads keep writing.
std::vector<LogRecorder::Entry> LogRecorder::entries() const
{
    std::lock_guard lock(m_mutex);
    return m_entries;
}

void LogRecorder::clear()
{
    std::lock_guard lock(m_mutex);
    m_entries.clear();
}

// Lines already kept stay, whatever their level.
void LogRecorder::setMinimumLevel(LogLevel level)
{
    std::lock_guard lock(m_mutex);
    m_minimumLevel = level;
}

} // namespace orvek::platform

#pragma once

// A system log that keeps every line in memory, for tests: install it with setDefaultSystemLog()
// and read what was written. Levels below the recorder's minimum report as disabled and are not
// kept. Thread-safe.

#include "Platform/Log/SystemLog.h"

#include <mutex>
#include <string>
#include <vector>

namespace orvek::platform {

class LogRecorder final : public SystemLog {
public:
    struct Entry {
        std::string subsystem;
        std::string category;
        LogLevel level;
        std::string message;
        bool operator==(const Entry&) const = default;
    };

    explicit LogRecorder(LogLevel minimumLevel = LogLevel::debug);

    [[nodiscard]] bool isEnabled(LogLevel level) const override;
    void write(std::string_view subsystem, std::string_view category, LogLevel level,
        std::string_view message) override;

    [[nodiscard]] std::vector<Entry> entries() const;
    void clear();
    void setMinimumLevel(LogLevel level);

private:
    mutable std::mutex m_mutex;
    LogLevel m_minimumLevel;
    std::vector<Entry> m_entries;
};

} // namespace orvek::platform

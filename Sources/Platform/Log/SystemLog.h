#pragma once

// The system log: where the product's diagnostic lines go.
//
// SystemLog is the destination interface; SyslogSystemLog writes to syslog(3) and LogRecorder
// (LogRecorder.h) keeps lines in memory for tests. The process has one current destination,
// defaultSystemLog(), which tests replace with setDefaultSystemLog(). A LogHandle names the
// subsystem and category of its lines and writes through the current destination, so a handle
// made before a test swaps the destination writes to the new one.
//
// Every member may be called from any thread at the same time.

#include <memory>
#include <string>
#include <string_view>

namespace orvek::platform {

enum class LogLevel { debug, info, notice, error, fault };

class SystemLog {
public:
    virtual ~SystemLog() = default;

    // Whether lines of this level are kept at all (a caller may skip building them otherwise).
    [[nodiscard]] virtual bool isEnabled(LogLevel level) const = 0;
    virtual void write(
        std::string_view subsystem, std::string_view category, LogLevel level, std::string_view message)
        = 0;
};

// syslog(3) with the user facility. Each line reads "<subsystem>/<category>: <message>" at the
// priority of its level (debug, info, notice, err, crit for a fault). A level is enabled when the
// process's syslog mask (setlogmask) lets its priority through. When no syslog daemon listens,
// lines are lost quietly, as syslog(3) does.
class SyslogSystemLog final : public SystemLog {
public:
    [[nodiscard]] bool isEnabled(LogLevel level) const override;
    void write(std::string_view subsystem, std::string_view category, LogLevel level,
        std::string_view message) override;
};

// The current destination; syslog until replaced.
[[nodiscard]] std::shared_ptr<SystemLog> defaultSystemLog();
// Replaces the current destination; nullptr restores syslog. For tests.
void setDefaultSystemLog(std::shared_ptr<SystemLog> log);

// A subsystem and category, the address of a stream of log lines. Value type.
class LogHandle {
public:
    LogHandle(std::string subsystem, std::string category);

    [[nodiscard]] const std::string& subsystem() const { return m_subsystem; }
    [[nodiscard]] const std::string& category() const { return m_category; }

    [[nodiscard]] bool isEnabled(LogLevel level) const;
    void write(LogLevel level, std::string_view message) const;

private:
    std::string m_subsystem;
    std::string m_category;
};

} // namespace orvek::platform

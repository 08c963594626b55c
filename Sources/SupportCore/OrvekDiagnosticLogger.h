#pragma once

// The diagnostic logger of every component: one value per component, each with its category.
//
// Only failures are written. debug() and info() write nothing and never build their message.
// error(), warning() and fault() take the same path: the message text is cut to its first 500
// characters (grapheme clusters); a line whose category and cut text were written less than 60
// seconds ago is dropped; otherwise, when a sink is installed, the sink receives the category's
// failure event, the category and the caller's source line (never the text), and then the text
// goes to the system log at error level under the subsystem "ai.orvek.diagnostics" and the
// category. Recently written lines are remembered in one process-wide table of at most 512
// entries; when it is full of lines younger than 60 seconds, new lines are dropped.
//
// Messages are OrvekLogMessage values: literal text only, with values written as "[omitted]" and
// never evaluated. Time comes from the wall clock of platform::defaultClock(); the system log is
// platform::defaultSystemLog(). Both can be replaced by tests.
//
// Loggers are copied freely. Every member may be called from any thread at the same time; the
// process-wide lock is held only around the table, never while the sink or the system log runs,
// so a sink may log through this logger itself. A sink that configure() just replaced may still
// receive a call that had already read it.

#include "Platform/Log/SystemLog.h"
#include "SupportCore/OrvekLogMessage.h"

#include <functional>
#include <initializer_list>
#include <source_location>
#include <string>

namespace orvek {

class OrvekDiagnosticLogger {
public:
    // Receives (failure event, category, source line) of each written line, on the logging thread.
    using Sink = std::function<void(const std::string& event, const std::string& category, int line)>;

    // The subsystem argument is ignored: every handle uses "ai.orvek.diagnostics".
    OrvekDiagnosticLogger(std::string subsystem, std::string category);

    // Not written; the message is never built.
    void debug(OrvekLogMessage::Literal) const { }
    void debug(std::initializer_list<OrvekLogMessage::Segment>) const { }
    void debug(const OrvekLogMessage&) const { }
    void info(OrvekLogMessage::Literal) const { }
    void info(std::initializer_list<OrvekLogMessage::Segment>) const { }
    void info(const OrvekLogMessage&) const { }

    // Written as failures (see the header comment). `line` defaults to the line of the call.
    void error(OrvekLogMessage::Literal message,
        int line = static_cast<int>(std::source_location::current().line())) const;
    void error(std::initializer_list<OrvekLogMessage::Segment> message,
        int line = static_cast<int>(std::source_location::current().line())) const;
    void error(const OrvekLogMessage& message,
        int line = static_cast<int>(std::source_location::current().line())) const;
    void warning(OrvekLogMessage::Literal message,
        int line = static_cast<int>(std::source_location::current().line())) const;
    void warning(std::initializer_list<OrvekLogMessage::Segment> message,
        int line = static_cast<int>(std::source_location::current().line())) const;
    void warning(const OrvekLogMessage& message,
        int line = static_cast<int>(std::source_location::current().line())) const;
    void fault(OrvekLogMessage::Literal message,
        int line = static_cast<int>(std::source_location::current().line())) const;
    void fault(std::initializer_list<OrvekLogMessage::Segment> message,
        int line = static_cast<int>(std::source_location::current().line())) const;
    void fault(const OrvekLogMessage& message,
        int line = static_cast<int>(std::source_location::current().line())) const;

    // Installs the process-wide sink, replacing any other; an empty Sink removes it.
    static void configure(Sink sink);
    // Forgets the lines written recently, so that the next of each is written again. For tests,
    // which otherwise share the duplicate window with every earlier test of their process.
    static void forgetRecentLines();

    [[nodiscard]] const platform::LogHandle& logger() const { return m_logger; }
    [[nodiscard]] const std::string& category() const { return m_category; }

private:
    [[nodiscard]] std::string failureEvent() const;
    void emit(const std::string& text, int line) const;

    platform::LogHandle m_logger;
    std::string m_category;
};

} // namespace orvek

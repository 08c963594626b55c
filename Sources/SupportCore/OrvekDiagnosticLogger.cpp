/*
 * Funnels errors, warnings and faults into emit(), which decides under one process-wide lock
 * whether a line is written and then reports it with the lock released. The severity is not passed
 * on, so the same text logged as a warning and then as an error counts as a duplicate. The table
 * of recent lines and the sink are shared by all loggers, while each logger brings its own
 * category, which is part of the duplicate key and selects the failure event.
 */
#include "SupportCore/OrvekDiagnosticLogger.h"

#include "Platform/Text/Text.h"
#include "Platform/Time/Clock.h"

#include <mutex>
#include <unordered_map>

namespace orvek {

namespace {

constexpr const char* subsystemName = "ai.orvek.diagnostics";
constexpr std::size_t cutLength = 500;
// The window excludes its end: a line written at 100 s is dropped at 159.9 s and written again at
// 160 s.
constexpr double duplicateWindowSeconds = 60;
constexpr std::size_t recentCapacity = 512;

// The state every logger of the process shares.
struct Shared {
    // Guards both the table and the sink.
    std::mutex lock;
    // Key (category + "false" + cut text) -> wall time, in seconds since 2001, it was last written.
    std::unordered_map<std::string, double> recent;
    OrvekDiagnosticLogger::Sink sink;
};

Shared& shared()
{
    static Shared state;
    return state;
}

} // namespace

// The log handle is declared before the category member, so it is initialized while the argument
// still holds its text; the move comes second. Swapping the two members would hand the handle a
// moved-from string.
OrvekDiagnosticLogger::OrvekDiagnosticLogger(std::string subsystem, std::string category)
    : m_logger(subsystemName, category)
    , m_category(std::move(category))
{
    static_cast<void>(subsystem);
}

void OrvekDiagnosticLogger::error(OrvekLogMessage::Literal message, int line) const
{
    emit(std::string(message.text()), line);
}

void OrvekDiagnosticLogger::error(std::initializer_list<OrvekLogMessage::Segment> message, int line) const
{
    emit(OrvekLogMessage(message).text(), line);
}

void OrvekDiagnosticLogger::error(const OrvekLogMessage& message, int line) const
{
    emit(message.text(), line);
}

void OrvekDiagnosticLogger::warning(OrvekLogMessage::Literal message, int line) const
{
    emit(std::string(message.text()), line);
}

void OrvekDiagnosticLogger::warning(std::initializer_list<OrvekLogMessage::Segment> message, int line) const
{
    emit(OrvekLogMessage(message).text(), line);
}

void OrvekDiagnosticLogger::warning(const OrvekLogMessage& message, int line) const
{
    emit(message.text(), line);
}

void OrvekDiagnosticLogger::fault(OrvekLogMessage::Literal message, int line) const
{
    emit(std::string(message.text()), line);
}

void OrvekDiagnosticLogger::fault(std::initializer_list<OrvekLogMessage::Segment> message, int line) const
{
    emit(OrvekLogMessage(message).text(), line);
}

void OrvekDiagnosticLogger::fault(const OrvekLogMessage& message, int line) const
{
    emit(message.text(), line);
}

void OrvekDiagnosticLogger::configure(Sink sink)
{
    auto& state = shared();
    std::lock_guard guard(state.lock);
    state.sink = std::move(sink);
}

void OrvekDiagnosticLogger::forgetRecentLines()
{
    auto& state = shared();
    std::lock_guard guard(state.lock);
    state.recent.clear();
}

// Maps the category by exact, case-sensitive match; a category not listed here counts as a
// recording failure.
std::string OrvekDiagnosticLogger::failureEvent() const
{
    const std::string& c = m_category;
    if (c == "WhisperASR" || c == "ParakeetASR" || c == "DictationASRCache" || c == "DictationVADCache"
        || c == "VADService") {
        return "native_asr_failed";
    }
    if (c == "AudioCapture" || c == "CoreAudio" || c == "AudioRouteMonitor") {
        return "native_audio_failed";
    }
    if (c == "AIController") {
        return "native_ai_failed";
    }
    if (c == "Accessibility") {
        return "native_accessibility_failed";
    }
    return "native_recording_failed";
}

void OrvekDiagnosticLogger::emit(const std::string& text, int line) const
{
    // Cut before the key is built, so two texts that differ only after the first 500 characters
    // are duplicates of each other.
    std::string cut = platform::graphemePrefix(text, cutLength);
    std::string key = m_category + "false" + cut;

    bool write = false;
    Sink sink;
    {
        auto& state = shared();
        std::lock_guard guard(state.lock);
        // One reading of the wall clock serves every test below.
        double now = platform::defaultClock()->date().timeIntervalSinceReferenceDate;

        auto entry = state.recent.find(key);
        // A line written less than a minute ago is dropped without refreshing its time. When the
        // wall clock was set back, the difference is negative and the line stays dropped until
        // the clock passes the recorded time by a minute.
        bool duplicate = entry != state.recent.end() && now - entry->second < duplicateWindowSeconds;
        if (!duplicate) {
            // Expired entries are removed only once the table is full, so the full scan is not
            // paid on every line.
            if (state.recent.size() >= recentCapacity) {
                std::erase_if(state.recent,
                    [now](const auto& recorded) { return now - recorded.second >= duplicateWindowSeconds; });
            }
            // If 512 fresh entries remain after the purge, the line is neither recorded nor
            // written. Writing it unrecorded would let its repeats through unchecked.
            if (state.recent.size() < recentCapacity) {
                state.recent[key] = now;
                write = true;
            }
        }
        // The copy keeps the callable alive for the call below, even if configure() replaces it
        // meanwhile.
        sink = state.sink;
    }
    if (!write) {
        return;
    }
    // The sink does not depend on the log level: it is called even when the system log has errors
    // disabled.
    if (sink) {
        sink(failureEvent(), m_category, line);
    }
    if (m_logger.isEnabled(platform::LogLevel::error)) {
        m_logger.write(platform::LogLevel::error, cut);
    }
}

} // namespace orvek

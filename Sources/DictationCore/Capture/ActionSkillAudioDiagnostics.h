#pragma once

// Structured audio diagnostic events and their process-wide sink.
//
// The audio stack (capture, hardware input, core audio service, dictation runner and cue player,
// voice-activity detection, facade and narration recorder) names each of its steps with a snake_case
// event name and reports it through ActionSkillAudioDiagnostics::emit. The vocabulary is closed: a
// name outside ActionSkillAudioDiagnosticEvent::events() is reported as "native_audio_failed".
// Events never carry identifiers or values: the trace identifier, session identifier and fields a
// caller passes are dropped when the event is made, so an event is its time, level word and name.
//
// The application installs no sink, so at run time emit ends after the sink check; a sink installed
// with configure() receives every event.

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace orvek {

// Text fields a caller may pass with an event; they are never carried into it.
using AudioDiagnosticFields = std::map<std::string, std::string>;

// The text of a flag field: "true" or "false".
[[nodiscard]] inline const char* diagnosticFlag(bool value) { return value ? "true" : "false"; }

struct ActionSkillAudioDiagnosticEvent {
    // Makes a normalised event:
    //   - a timestamp that is not finite is replaced by the current time;
    //   - the level becomes "error" for exactly "error", "warning" or "fault", "info" for any other text;
    //   - an event name outside events() (exact, case-sensitive) becomes "native_audio_failed";
    //   - the trace identifier, session identifier and fields are discarded.
    ActionSkillAudioDiagnosticEvent(double timestamp, std::string_view level, std::string_view event,
        std::optional<std::string> traceID = std::nullopt,
        std::optional<std::string> sessionID = std::nullopt, const AudioDiagnosticFields& fields = {});

    // Seconds since 1970-01-01 00:00:00 UTC.
    double timestamp = 0;
    // "error" or "info".
    std::string level;
    // A name of the allow-list, or "native_audio_failed".
    std::string event;
    // Always absent.
    std::optional<std::string> traceID;
    // Always absent.
    std::optional<std::string> sessionID;
    // Always empty.
    AudioDiagnosticFields fields;

    // "component" ("ActionSkillAudio"), "timestamp", "level", "event" and "fields", plus "traceId" and
    // "sessionId" when present (never, after normalisation).
    [[nodiscard]] nlohmann::json dictionary() const;

    // The allow-list of the 230 event names. Built once on first use (thread-safe), never changed.
    static const std::unordered_set<std::string>& events();

    bool operator==(const ActionSkillAudioDiagnosticEvent&) const = default;
};

// The process-wide emitter. Every member may be called from any thread.
class ActionSkillAudioDiagnostics {
public:
    // Receives events; called from whichever thread emits, outside any lock of ours, so it may itself
    // call configure() or emit(). Calls from different threads are not ordered with each other.
    using Sink = std::function<void(const ActionSkillAudioDiagnosticEvent&)>;

    ActionSkillAudioDiagnostics() = delete;

    // Installs `sink`, or removes the installed one when given an empty function; the previous sink
    // is released (after any call of it that is running on another thread has returned).
    static void configure(Sink sink);

    // Makes an event with the current wall-clock time and hands it to the installed sink, if any.
    // Never fails; a sink that throws has its exception dropped. Never called from the real-time
    // audio thread (it allocates and locks).
    static void emit(std::string_view level, std::string_view event,
        const std::optional<std::string>& traceID = std::nullopt,
        const std::optional<std::string>& sessionID = std::nullopt,
        const AudioDiagnosticFields& fields = {}) noexcept;
};

} // namespace orvek

#pragma once

// The vocabulary every speech recogniser speaks: a timed piece of text, the result a streaming
// recogniser emits, and the options of a streaming pass.
//
// Plain immutable values; safe to copy and to hand between tasks and threads.

#include "Platform/Time/Date.h"

#include <optional>
#include <string>
#include <vector>

namespace orvek {

// One timed piece of recognised text. Its time base is its producer's: seconds on the capture
// timeline (the streaming recognisers, from the start times of the chunks they were given; seconds
// from the window's first sample when the chunks carry no times), or seconds on the audio file's
// timeline plus the caller's offset (whole-file engine).
struct TranscriptionSegment {
    // A token, word or phrase as the producer cuts it; may begin or end with spaces.
    std::string text;
    double startTime = 0;
    double endTime = 0;
    // 0 to 1.
    float confidence = 0;

    bool operator==(const TranscriptionSegment&) const = default;
};

struct TranscriptionResult {
    // The whole transcript of the pass so far (committed text, then the current window's text),
    // without leading or trailing white space.
    std::string text;
    // The user-facing message when the recogniser failed on this audio. A result with a failure
    // ends its pass.
    std::optional<std::string> failure;
    // Decoded text was discarded as not speech, or nothing was decoded.
    bool hasRejectedSpeech = false;
    // True only on the last result of a pass.
    bool isFinal = false;
    // 0 to 1: confidence of the latest recognition.
    float confidence = 0;
    // Timed pieces of the latest recognised window, or of the transcript.
    std::vector<TranscriptionSegment> segments;
    // When the result was built (wall clock).
    platform::Date timestamp;
    // Milliseconds the voice-activity detector spent on the chunks this result covers.
    std::optional<double> vadDurationMs;
    // Milliseconds the recognition call took.
    std::optional<double> asrDurationMs;
    // Milliseconds from the capture of the first chunk the engine received to this result.
    std::optional<double> pipelineDurationMs;
    // The engine's text before its own clean-up (Whisper only).
    std::optional<std::string> rawProviderText;

    bool operator==(const TranscriptionResult&) const = default;
};

struct ASRStreamingOptions {
    enum class Latency { standard, fastFirstResult };

    Latency latency = Latency::standard;

    bool operator==(const ASRStreamingOptions&) const = default;
};

} // namespace orvek

#pragma once

// What DictationRunner::stop() returns: the final text and two verdicts, one for the audio side
// (microphone closed at a verified boundary, end cue played, system output restored, no fatal
// audio failure) and one for the processing side (every captured sample reached the recogniser).
// A plain value; the facade converts it field by field into its stop status.

#include <optional>
#include <string>

namespace orvek {

// Not an aggregate: coroutines return it (see Platform/Async/Forward.h).
struct DictationRunnerStopResult {
    DictationRunnerStopResult(std::string text, bool audioLifecycleSucceeded, bool processingSucceeded,
        std::optional<std::string> processingError)
        : text(std::move(text))
        , audioLifecycleSucceeded(audioLifecycleSucceeded)
        , processingSucceeded(processingSucceeded)
        , processingError(std::move(processingError))
    {
    }

    // The last recognised text; empty when nothing was recognised.
    std::string text;
    bool audioLifecycleSucceeded = false;
    bool processingSucceeded = false;
    // Why processing did not succeed; absent when it did.
    std::optional<std::string> processingError;

    bool operator==(const DictationRunnerStopResult&) const = default;
};

} // namespace orvek

#pragma once

// AI processing of a session's transcript. AIProcessing has no instances; its operations are
// static. Everything but run() is pure and may be called from any thread.
//
// run() turns a finished session's transcript into an AIResult: an optional cleanup stage
// (organize: the service returns a cleaned, passage-structured transcript, checked by organize())
// and an optional summary stage (summarize: title, summary and points, checked by
// validateNugget()). A failed stage is recorded in the result and never ends the run; only invalid
// input (AIProcessingError::inputTooLarge) and cancellation of the calling task
// (platform::CancellationError) end it with an error. run() executes on the caller's task and
// executor; requests and callbacks are strictly sequential. Durations are milliseconds with
// their fraction, on the continuous clock of the given Clock; completedAt is its wall-clock date.

#include "CaptureCore/AI/AIProvider.h"
#include "CaptureCore/AI/AIResult.h"
#include "CaptureCore/Services/ProductEvent.h"
#include "CaptureCore/Session/Session.h"
#include "CaptureCore/Session/Speech.h"
#include "Platform/Async/Forward.h"
#include "Platform/Time/Clock.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek {

class AIProcessing {
public:
    AIProcessing() = delete;

    // The most speech segments one run accepts.
    static constexpr std::int64_t maximumSourceSegments = 12000;

    // The one identity of a transcript for AI results: SHA-256, as 64 lower-case hexadecimal
    // digits, of the canonical JSON of the segments (sorted keys "end", "start", "text", compact).
    // Every place that writes or compares AIResult::sourceDigest uses this function.
    //
    // Segments that cannot be encoded (a time that is not finite) give the digest of a fixed text
    // that no JSON encoding produces, so they never match a result computed from real speech.
    [[nodiscard]] static std::string digest(const std::vector<Speech>& speech);

    // The most UTF-8 bytes of transcript text one run accepts, summed over all segments.
    static constexpr std::size_t maximumTranscriptBytes = 160'000;
    // The longest source word made by joining segments, in UTF-16 code units.
    static constexpr std::size_t maximumSourceWordUTF16 = 4000;
    // A cleanup attempt that failed within this many milliseconds (inclusive) is sent once more.
    static constexpr double quickFailureMilliseconds = 10'000;

    struct Completed {
        AIResult result;
    };

    // One unit of source text sent for cleanup: the position in the speech of its first segment
    // and the (possibly joined) segment.
    struct SourceWord {
        std::int64_t id = 0;
        Speech speech;

        bool operator==(const SourceWord&) const = default;
    };

    using StatusCallback = std::function<platform::Awaitable<void>(AIStage)>;
    using EventCallback = std::function<platform::Awaitable<void>(ProductEvent)>;

    // The pipeline (see the header comment). Reads only the session's speech and duration.
    [[nodiscard]] static platform::Awaitable<Completed> run(Session session, AIOptions options,
        std::shared_ptr<AIProvider> provider, StatusCallback status, EventCallback event,
        std::shared_ptr<platform::Clock> clock);

    // The segments joined into words where the recogniser split a word.
    [[nodiscard]] static std::vector<SourceWord> sourceWords(const std::vector<Speech>& speech);

    // The cleaned transcript of a cleanup reply against the source words it answers (passage form
    // when `passages` is present, else edit form); throws AIProcessingError::invalidResponse.
    [[nodiscard]] static std::vector<Speech> organize(const AIOutput& output, const std::vector<Speech>& source);

    // The nugget of a summary reply; throws AIProcessingError::invalidResponse.
    [[nodiscard]] static AINugget validateNugget(const AIOutput& output);

    // The digit runs of a text, in order.
    [[nodiscard]] static std::vector<std::string> numbers(std::string_view text);
};

} // namespace orvek

// The AI processing pipeline: input validation, the cleanup stage with its single quick retry,
// the summary stage, and the result record.

#include "CaptureCore/AI/AIProcessing.h"

#include "CaptureCore/AI/AIProcessingError.h"
#include "CaptureCore/Session/Output.h"
#include "Platform/Async/Cancellation.h"
#include "Platform/Async/Task.h"
#include "Platform/Text/Text.h"
#include "Platform/Text/TextCharacters.h"

#include <cmath>
#include <set>

namespace orvek {

namespace {

using platform::Awaitable;

std::chrono::nanoseconds monotonicNow(const platform::Clock& clock)
{
    return clock.now(platform::ClockKind::continuous);
}

// Milliseconds since `start`, with their fraction. The difference is taken in nanoseconds first,
// so that a large clock reading does not eat the fraction.
double millisecondsSince(std::chrono::nanoseconds start, const platform::Clock& clock)
{
    // For example, 1,500,000 nanoseconds give 1.5.
    return static_cast<double>((monotonicNow(clock) - start).count()) / 1e6;
}

// Guards the whole run: starts must not descend, though equal starts and overlapping segments are
// accepted, as is an empty transcript.
void validateInput(const Session& session)
{
    const auto& speech = session.speech;
    auto refuse = [] { throw AIProcessingError(AIProcessingError::Case::inputTooLarge); };
    if (speech.size() > static_cast<std::size_t>(AIProcessing::maximumSourceSegments)) {
        refuse();
    }
    std::size_t bytes = 0;
    for (const auto& segment : speech) {
        bytes += segment.text.size();
    }
    if (bytes > AIProcessing::maximumTranscriptBytes) {
        refuse();
    }
    // Finiteness is tested explicitly because a NaN makes every ordering comparison false and
    // would pass the range checks.
    if (!std::isfinite(session.duration) || session.duration < 0) {
        refuse();
    }
    for (std::size_t i = 0; i < speech.size(); ++i) {
        const auto& segment = speech[i];
        if (!std::isfinite(segment.start) || !std::isfinite(segment.end) || segment.start < 0
            || segment.start > segment.end) {
            refuse();
        }
        if (i + 1 < speech.size() && segment.start > speech[i + 1].start) {
            refuse();
        }
    }
}

// The outcome of one request: the validated value (absent when the attempt failed), the reply's
// metrics on success, and the attempt's duration.
template <typename T>
struct AttemptOutcome {
    AttemptOutcome(std::optional<T> value, std::optional<AIMetrics> metrics, double milliseconds)
        : value(std::move(value))
        , metrics(std::move(metrics))
        , milliseconds(milliseconds)
    {
    }
    std::optional<T> value;
    std::optional<AIMetrics> metrics;
    double milliseconds;
};

// One request: check cancellation, read the clock, send the stage's event, call the provider,
// check the reply's version and stage and validate its output. A failure other than cancellation
// is dropped; cancellation (noticed here or thrown by the provider) is thrown.
template <typename T>
Awaitable<AttemptOutcome<T>> attempt(AIRequest request, std::shared_ptr<AIProvider> provider,
    AIProcessing::EventCallback event, std::function<T(const AIOutput&)> validate,
    std::shared_ptr<platform::Clock> clock)
{
    platform::checkCancellation();
    // Read before the event is sent, so time spent in the event callback counts towards the
    // attempt and towards the quick-failure limit. That callback runs outside the try block, so an
    // exception from it is not turned into a failed attempt.
    auto start = monotonicNow(*clock);
    if (auto analyticsEvent = productEvent::aiCall(request.stage)) {
        co_await event(*analyticsEvent);
    }
    std::optional<T> value;
    std::optional<AIMetrics> metrics;
    bool cancelled = false;
    try {
        AIReply reply = co_await provider->call(request);
        // A reply that arrives after the task was cancelled is discarded.
        platform::checkCancellation();
        if (reply.version != 1 || reply.stage != request.stage) {
            throw AIProcessingError(AIProcessingError::Case::invalidResponse);
        }
        // Validation comes first: if it throws, neither value nor metrics is set, and the attempt
        // counts as failed without metrics.
        value = validate(reply.output);
        metrics = reply.metrics;
    } catch (const platform::CancellationError&) {
        cancelled = true;
    } catch (const std::exception&) {
        // Cancellation can surface as some other error from the provider, so the task's own state
        // decides whether this was a failure or a cancellation.
        cancelled = platform::isTaskCancelled();
    }
    if (cancelled) {
        throw platform::CancellationError();
    }
    double elapsed = millisecondsSince(start, *clock);
    AttemptOutcome<T> outcome(std::move(value), std::move(metrics), elapsed);
    co_return outcome;
}

// The ellipsis "…" is not in this set, unlike the one used for cleaned passages, so a segment
// ending in it can still be joined to the next.
bool isSentenceEnd(std::string_view character)
{
    static const std::set<std::string, std::less<>> ends { ".", "!", "?", "。", "！", "？" };
    return ends.contains(character);
}

// A missing space on both sides of the boundary marks a split word: "Hel" and "lo" join, "Hello"
// and " world" do not.
bool joinsOnto(const Speech& last, const Speech& segment)
{
    if (last.text.empty() || segment.text.empty()) {
        return false;
    }
    auto lastClusters = platform::graphemeClusters(last.text);
    std::string_view lastCharacter = lastClusters.back();
    if (platform::isWhitespaceOrNewline(platform::firstScalar(lastCharacter))
        || platform::isWhitespaceOrNewline(platform::firstScalar(segment.text))) {
        return false;
    }
    // "3." followed by "14" joins into "3.14", while "end." followed by "Next" stays apart.
    if (isSentenceEnd(lastCharacter)) {
        // A decimal point between the digits of a number the recogniser split.
        bool decimalPoint = lastCharacter == "." && lastClusters.size() >= 2
            && platform::isNumeric(lastClusters[lastClusters.size() - 2])
            && platform::isNumeric(platform::graphemePrefix(segment.text, 1));
        if (!decimalPoint) {
            return false;
        }
    }
    return platform::utf16Length(last.text) + platform::utf16Length(segment.text)
        <= AIProcessing::maximumSourceWordUTF16;
}

} // namespace

// Each segment is tried against the word built so far, so one word can absorb several segments.
// "Hel", "lo", " world" give "Hello" with id 0 and " world" with id 2.
std::vector<AIProcessing::SourceWord> AIProcessing::sourceWords(const std::vector<Speech>& speech)
{
    std::vector<SourceWord> words;
    for (std::size_t i = 0; i < speech.size(); ++i) {
        const Speech& segment = speech[i];
        if (!words.empty() && joinsOnto(words.back().speech, segment)) {
            Speech& last = words.back().speech;
            last.text += segment.text;
            // A later segment may end before an earlier one, so the word keeps the greater end.
            last.end = std::max(last.end, segment.end);
        } else {
            words.push_back(SourceWord { static_cast<std::int64_t>(i), segment });
        }
    }
    return words;
}

// The title must contain more than white space, but its 120 characters are counted untrimmed.
// Summary and points need only be non-empty, and a nugget without points is accepted.
AINugget AIProcessing::validateNugget(const AIOutput& output)
{
    auto reject = [] { throw AIProcessingError(AIProcessingError::Case::invalidResponse); };
    if (!output.nugget) {
        reject();
    }
    const AINugget& nugget = *output.nugget;
    if (platform::trimmingWhitespaceAndNewlines(nugget.title).empty() || platform::graphemeCount(nugget.title) > 120) {
        reject();
    }
    if (nugget.summary.empty() || platform::graphemeCount(nugget.summary) > 1000) {
        reject();
    }
    if (nugget.points.size() > 8) {
        reject();
    }
    for (const auto& point : nugget.points) {
        if (point.empty() || platform::graphemeCount(point) > 500) {
            reject();
        }
    }
    return nugget;
}

Awaitable<AIProcessing::Completed> AIProcessing::run(Session session, AIOptions options,
    std::shared_ptr<AIProvider> provider, StatusCallback status, EventCallback event,
    std::shared_ptr<platform::Clock> clock)
{
    auto runStart = monotonicNow(*clock);
    // Must precede the digest: it guarantees finite times, so the segments have a JSON form. An
    // error here leaves run() before any callback or request.
    validateInput(session);
    const std::vector<Speech>& speech = session.speech;
    // The digest covers the segments as given, not the joined words, so it can be compared with
    // the digest of the session's own speech.
    AIResult result(digest(speech), options, std::nullopt, std::nullopt, clock->date());
    std::vector<SourceWord> words = sourceWords(speech);
    std::vector<Speech> display = Output::passages(speech);

    if (options.cleanup && !speech.empty()) {
        co_await status(AIStage::organize);
        AIInput input;
        input.source.emplace();
        input.passages.emplace();
        std::vector<Speech> source;
        for (std::size_t i = 0; i < words.size(); ++i) {
            const Speech& word = words[i].speech;
            input.source->push_back(word.text);
            // The number sent is the position in words, not SourceWord::id, which has gaps after a
            // join. organize() reads the reply's numbers as indexes into source, which is filled
            // in the same order.
            input.passages->push_back(AIPassage { static_cast<std::int64_t>(i), word.start, word.end, word.text });
            source.push_back(word);
        }
        std::function<std::vector<Speech>(const AIOutput&)> map
            = [source](const AIOutput& output) { return AIProcessing::organize(output, source); };
        AIRequest first(AIStage::organize, input, 2);
        auto outcome = co_await attempt<std::vector<Speech>>(first, provider, event, map, clock);
        double total = outcome.milliseconds;
        // A failure after 3,000 ms is retried, one after 12,000 ms is not. Both attempts add to
        // the step's time, but value and metrics come from the retry alone.
        if (!outcome.value && outcome.milliseconds <= quickFailureMilliseconds) {
            AIRequest retry(AIStage::organize, input, 1);
            outcome = co_await attempt<std::vector<Speech>>(retry, provider, event, map, clock);
            total += outcome.milliseconds;
        }
        AIStep step;
        step.stage = AIStage::organize;
        step.roundTripMilliseconds = total;
        step.metrics = outcome.metrics;
        step.succeeded = outcome.value.has_value();
        result.steps.push_back(step);
        // Stays absent when cleanup failed. A successful cleanup may still give an empty list.
        result.passages = outcome.value;
    }

    // Falls back to the display passages when cleanup was off or failed. A present but empty
    // cleanup result is used as it is, and the summary is then skipped. This is a reference, so
    // result.passages must not change while it is in use.
    const std::vector<Speech>& summarised = result.passages ? *result.passages : display;
    if (options.summary && !summarised.empty()) {
        co_await status(AIStage::summarize);
        AIInput input;
        input.passages.emplace();
        for (std::size_t i = 0; i < summarised.size(); ++i) {
            const Speech& passage = summarised[i];
            input.passages->push_back(
                AIPassage { static_cast<std::int64_t>(i), passage.start, passage.end, passage.text });
        }
        std::function<AINugget(const AIOutput&)> validate = &AIProcessing::validateNugget;
        AIRequest request(AIStage::summarize, input, 2);
        // The summary gets one attempt, however quickly it fails.
        auto outcome = co_await attempt<AINugget>(request, provider, event, validate, clock);
        AIStep step;
        step.stage = AIStage::summarize;
        step.roundTripMilliseconds = outcome.milliseconds;
        step.metrics = outcome.metrics;
        step.succeeded = outcome.value.has_value();
        result.steps.push_back(step);
        result.nugget = outcome.value;
    }

    // Only stages that ran have a step, so a skipped stage is not reported as a failure.
    for (const auto& step : result.steps) {
        if (!step.succeeded) {
            result.failures.push_back(step.stage);
        }
    }
    result.totalMilliseconds = millisecondsSince(runStart, *clock);
    Completed completed { std::move(result) };
    co_return completed;
}

} // namespace orvek

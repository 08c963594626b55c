#pragma once

// The record of one AI run: one AIStep per stage attempted, and the AIResult kept with a session.
//
// A stored result belongs to a session's transcript only while its sourceDigest equals
// AIProcessing::digest of the session's current speech (Session::validAI).
//
// Coded forms by field name. AIResult requires "sourceDigest", "options", "steps",
// "totalMilliseconds", "failures" and "completedAt"; "passages" and "nugget" are optional.
// completedAt is written in the date form of the encoder that codes the enclosing record.
// Plain values; safe to copy between threads.

#include "CaptureCore/AI/AINugget.h"
#include "CaptureCore/AI/AIOptions.h"
#include "CaptureCore/AI/AIReply.h"
#include "CaptureCore/AI/AIStage.h"
#include "CaptureCore/Session/Coding.h"
#include "CaptureCore/Session/Speech.h"
#include "Platform/Time/Clock.h"

#include <optional>
#include <string>
#include <vector>

namespace orvek {

// One stage of one run. metrics is optional; the other three keys required.
struct AIStep {
    AIStage stage = AIStage::organize;
    double roundTripMilliseconds = 0; // measured by the pipeline
    std::optional<AIMetrics> metrics; // the reply's metrics when the stage succeeded
    bool succeeded = false; // whether the stage's output was accepted
};

struct AIResult {
    // An empty result; decoding fills it.
    AIResult() = default;
    // Steps and failures empty, totalMilliseconds 0. completedAt defaults to the process clock's
    // current date; the pipeline passes its own clock's reading.
    AIResult(std::string sourceDigest, AIOptions options, std::optional<std::vector<Speech>> passages,
        std::optional<AINugget> nugget, platform::Date completedAt = platform::defaultClock()->date());

    // The record of a run that failed as a whole: the digest of the speech it would have used, the
    // given options, no passages, nugget or steps, and the failures organize (when cleanup is on)
    // followed by summarize (when summary is on).
    [[nodiscard]] static AIResult failed(const std::vector<Speech>& source, AIOptions options,
        platform::Date completedAt = platform::defaultClock()->date());

    std::string sourceDigest; // AIProcessing::digest of the speech the run started from
    AIOptions options;
    std::optional<std::vector<Speech>> passages; // the cleaned transcript
    std::optional<AINugget> nugget; // title, summary and points
    std::vector<AIStep> steps; // one per stage attempted, in the order run
    double totalMilliseconds = 0; // duration of the whole run
    std::vector<AIStage> failures; // stages that did not succeed, in order
    platform::Date completedAt; // when the result was made
};

[[nodiscard]] Json toJSON(const AIStep& step);
void fromJSON(const Json& json, AIStep& step);

// Dates in the given form; the two-argument forms use seconds since 2001-01-01 00:00:00 UTC.
[[nodiscard]] Json toJSON(
    const AIResult& result, const DateCoding& dates = DateCoding::secondsSinceReferenceDate());
void fromJSON(const Json& json, AIResult& result, const DateCoding& dates);
void fromJSON(const Json& json, AIResult& result);

} // namespace orvek

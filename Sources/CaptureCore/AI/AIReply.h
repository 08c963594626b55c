#pragma once

// What the AI service answers for one stage: the reply body (AIReply) with the stage's output
// (AIOutput, holding AITextEdit and AINugget values) and the call's metrics (AIMetrics).
//
// Coded forms by field name; optional fields are left out when absent and read as absent when
// missing or null. A reply needs all four keys, even where its output would be empty.
// Plain values; safe to copy between threads.

#include "CaptureCore/AI/AINugget.h"
#include "CaptureCore/AI/AIStage.h"
#include "CaptureCore/Session/Coding.h"
#include "CaptureCore/Session/Speech.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvek {

// One replacement proposed by the cleanup stage. Both keys required.
struct AITextEdit {
    std::int64_t id = 0; // the number of the source word concerned
    std::string text; // the replacement
};

// What a stage returns; every field optional.
struct AIOutput {
    std::optional<std::vector<Speech>> passages; // cleaned passages with their times
    std::optional<std::vector<std::int64_t>> ends; // source words at which cleaned passages end
    std::optional<std::vector<std::int64_t>> omitted; // source words left out of the cleaned text
    std::optional<std::vector<AITextEdit>> edits; // replacements of source words
    std::optional<AINugget> nugget; // title, summary and points
};

// The service's account of one call. providerAttempts is optional; the other five keys required.
struct AIMetrics {
    std::string model;
    double milliseconds = 0; // the service's own processing time
    std::int64_t inputTokens = 0;
    std::int64_t outputTokens = 0;
    std::int64_t thinkingTokens = 0;
    std::optional<std::int64_t> providerAttempts;
};

// The body of the service's answer. All four keys required.
struct AIReply {
    // An empty reply; decoding fills it.
    AIReply() = default;
    AIReply(AIStage stage, AIOutput output, AIMetrics metrics)
        : stage(stage)
        , output(std::move(output))
        , metrics(std::move(metrics))
    {
    }

    std::int64_t version = 1; // reply format version
    AIStage stage = AIStage::organize;
    AIOutput output;
    AIMetrics metrics;
};

[[nodiscard]] Json toJSON(const AITextEdit& edit);
void fromJSON(const Json& json, AITextEdit& edit);
[[nodiscard]] Json toJSON(const AIOutput& output);
void fromJSON(const Json& json, AIOutput& output);
[[nodiscard]] Json toJSON(const AIMetrics& metrics);
void fromJSON(const Json& json, AIMetrics& metrics);
[[nodiscard]] Json toJSON(const AIReply& reply);
void fromJSON(const Json& json, AIReply& reply);

} // namespace orvek

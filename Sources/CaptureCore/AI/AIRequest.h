#pragma once

// What is sent to the AI service for one stage: the request body (AIRequest) with its payload
// (AIInput) and the numbered passages of a title-and-summary request (AIPassage).
//
// Coded forms by field name; optional fields are left out when absent and read as absent when
// missing or null. Plain values; safe to copy between threads.

#include "CaptureCore/AI/AIStage.h"
#include "CaptureCore/Session/Coding.h"
#include "CaptureCore/Session/Speech.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvek {

// One numbered passage of transcript. All four keys required.
struct AIPassage {
    std::int64_t id = 0; // the passage's number within the request
    double start = 0; // seconds from the start of the recording
    double end = 0;
    std::string text;

    // The passage as a transcript segment; the number is dropped.
    [[nodiscard]] Speech speech() const { return { start, end, text }; }

    bool operator==(const AIPassage&) const = default;
};

// The payload of a request; which field a stage fills is the pipeline's rule. Both keys optional.
struct AIInput {
    // The transcript as numbered source words; a word's number is its position, counting from 0.
    std::optional<std::vector<std::string>> source;
    // The passages sent to the title-and-summary stage.
    std::optional<std::vector<AIPassage>> passages;
};

// The body of one call to the AI service. All three keys required.
struct AIRequest {
    // An empty request; decoding fills it.
    AIRequest() = default;
    AIRequest(AIStage stage, AIInput input, std::int64_t version = 2)
        : version(version)
        , stage(stage)
        , input(std::move(input))
    {
    }

    std::int64_t version = 2; // request format version
    AIStage stage = AIStage::organize;
    AIInput input;
};

[[nodiscard]] Json toJSON(const AIPassage& passage);
void fromJSON(const Json& json, AIPassage& passage);
[[nodiscard]] Json toJSON(const AIInput& input);
void fromJSON(const Json& json, AIInput& input);
[[nodiscard]] Json toJSON(const AIRequest& request);
void fromJSON(const Json& json, AIRequest& request);

} // namespace orvek

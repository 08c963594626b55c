#pragma once

// The stages of AI processing, coded as their raw words. The pipeline only ever sends organize
// and summarize; locate and verify belong to the wire vocabulary and are never produced here.

#include "CaptureCore/Session/Coding.h"

#include <optional>
#include <string>
#include <string_view>

namespace orvek {

enum class AIStage { organize, summarize, locate, verify };

[[nodiscard]] std::string toString(AIStage stage);
template <> [[nodiscard]] std::optional<AIStage> fromString<AIStage>(std::string_view rawValue);

// The progress text shown while a stage runs; empty for locate and verify.
[[nodiscard]] std::string status(AIStage stage);

} // namespace orvek

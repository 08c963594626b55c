/*
 * Maps stages to their coded words and back, and to the progress text shown to the user. toString
 * and fromString must stay exact inverses, because requests and results store the word.
 */
#include "CaptureCore/AI/AIStage.h"

namespace orvek {

std::string toString(AIStage stage)
{
    switch (stage) {
    case AIStage::organize:
        return "organize";
    case AIStage::summarize:
        return "summarize";
    case AIStage::locate:
        return "locate";
    case AIStage::verify:
        return "verify";
    }
    // Reached only by a value outside the enum, such as one made by a cast.
    return "organize";
}

template <> std::optional<AIStage> fromString<AIStage>(std::string_view rawValue)
{
    // The match is exact and case-sensitive: "Organize" gives nullopt.
    if (rawValue == "organize")
        return AIStage::organize;
    if (rawValue == "summarize")
        return AIStage::summarize;
    if (rawValue == "locate")
        return AIStage::locate;
    if (rawValue == "verify")
        return AIStage::verify;
    return std::nullopt;
}

std::string status(AIStage stage)
{
    switch (stage) {
    case AIStage::organize:
        return "Cleaning up your transcript\u2026";
    case AIStage::summarize:
        return "Writing a title and summary\u2026";
    case AIStage::locate:
    case AIStage::verify:
        break;
    }
    return "";
}

} // namespace orvek

#pragma once

// The title, summary and key points of a session, as the AI wrote them or as the user edited them.
// Coded form: "title", "summary" and "points", all required. A plain value.

#include "CaptureCore/Session/Coding.h"

#include <string>
#include <vector>

namespace orvek {

struct AINugget {
    std::string title; // may be empty
    std::string summary;
    std::vector<std::string> points; // in order

    bool operator==(const AINugget&) const = default;
};

[[nodiscard]] Json toJSON(const AINugget& nugget);
void fromJSON(const Json& json, AINugget& nugget);

} // namespace orvek

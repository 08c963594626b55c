#pragma once

// Which AI stages run: cleanup (organize) and summary (summarize).
//
// Coded form: "cleanup" required; "summary" optional, and when it is missing or null it takes the
// value decoded for "cleanup". Encoding writes both. A plain value; safe to copy between threads.

#include "CaptureCore/Session/Coding.h"

namespace orvek {

struct AIOptions {
    bool cleanup = false;
    bool summary = false;

    // Both stages on: the value used when nothing is stored.
    [[nodiscard]] static AIOptions defaultSettings() { return { true, true }; }
    // Whether at least one stage runs.
    [[nodiscard]] bool enabled() const { return cleanup || summary; }

    bool operator==(const AIOptions&) const = default;
};

[[nodiscard]] Json toJSON(const AIOptions& options);
void fromJSON(const Json& json, AIOptions& options);

} // namespace orvek

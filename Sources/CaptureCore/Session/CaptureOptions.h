#pragma once

// Which kinds of capture a recording takes. Coded form: "automatic", "manual" and "gestures", all
// three required (decoding takes no defaults). A plain value; safe to copy between threads.

#include "CaptureCore/Session/Coding.h"

namespace orvek {

struct CaptureOptions {
    bool automatic = true;
    bool manual = true;
    bool gestures = true;

    bool operator==(const CaptureOptions&) const = default;
};

[[nodiscard]] Json toJSON(const CaptureOptions& options);
void fromJSON(const Json& json, CaptureOptions& options);

} // namespace orvek

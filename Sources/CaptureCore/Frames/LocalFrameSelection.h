#pragma once

// Turns a sequence of per-frame scene numbers into automatic captures: one capture per scene, whose
// end moves on while the scene lasts, with the time of every later return to the scene in its
// `repeatedAt`. A plain value; use one instance from one thread at a time.

#include "CaptureCore/Session/Capture.h"
#include "Platform/UUID/UUID.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvek {

struct LocalFrameSelection {
    std::map<std::int64_t, platform::UUID> images; // the capture made for each scene number
    std::set<std::int64_t> closed; // scenes that were left at least once
    std::optional<std::int64_t> last; // the scene of the previous observation

    // One sampled frame showing scene `cluster`: the first frame of a scene appends a new automatic
    // capture to `captures`; a frame that continues the scene moves its capture's end to `time`;
    // the first frame of a return to a left scene appends `time` to its `repeatedAt`. A capture
    // that is no longer in `captures` is left alone.
    void observe(std::int64_t cluster, const std::string& file, double time, std::uint32_t display,
        std::vector<Capture>& captures);
};

} // namespace orvek

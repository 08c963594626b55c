#pragma once

// Runs the keyframe decision over every saved frame of a session after the recording and stores
// the cluster index ("frame-clusters.json") and the keyframe index ("keyframes.json").
//
// load() reads the frame log merged with a matching cluster index; a complete clustering of the
// current version is returned as it is (nothing written, no progress). Otherwise every frame is
// decoded in time order (a frame marked as repeating the previous one on the same display reuses
// that very image object), decided, and reported to `progress` as (frames done, frames in total).
// Cancellation of the calling task is checked before each frame and before writing; the cluster
// index is written first, then the keyframe index, each by atomic replace. Nothing is written
// when a frame cannot be read ("A saved screen frame is unavailable for grouping.") or the call is
// cancelled.
//
// Frames are read, decoded and turned into pixels on a thread of the call's own, at most two frames
// ahead of the decision, which takes them in time order; that thread also measures each frame's
// change regions against the keyframe the decision has at that moment, which the decision uses
// only if it still has that keyframe. The clustering is that of one loop doing everything, whatever
// the threads' timing. A frame that cannot be read fails the call when the decision reaches it; the
// reading thread ends with the call.
//
// With a `readAhead`, the decision tells it the crops it will read next (see RegionOCRKeyframes),
// so that a second recognition engine reads them meanwhile; the clustering is the same.
//
// Memory stays flat: only the frames read ahead (with the keyframe they were measured from), the
// current one and what the decision keeps (its keyframe and two history images) are alive at a
// time; an opaque frame's pixels are its image's own buffer. Runs synchronously on the calling
// thread (the post-recording processing task), which makes every decision and every recognition.

#include "CaptureCore/Frames/FrameSample.h"
#include "OrvekNative/Frames/RegionOCRKeyframes.h"
#include "Platform/Time/Clock.h"

#include <filesystem>
#include <functional>
#include <vector>

namespace orvek {

struct ScreenClusterReview {
    using Progress = std::function<void(std::int64_t done, std::int64_t total)>;

    static std::vector<FrameSample> load(const std::filesystem::path& directory, double duration, const Progress& progress,
        const RegionOCRKeyframes::Recognizer& recognize,
        std::shared_ptr<const platform::Clock> clock = platform::SystemClock::shared(),
        const RegionOCRKeyframes::ReadAhead& readAhead = {});
};

} // namespace orvek

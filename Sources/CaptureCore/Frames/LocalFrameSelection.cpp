/*
 * Keeps one capture per scene number by storing only the capture's id and searching the caller's
 * vector for it on each later frame, so captures may be reordered or removed between calls.
 */
#include "CaptureCore/Frames/LocalFrameSelection.h"

#include <algorithm>

namespace orvek {

void LocalFrameSelection::observe(
    std::int64_t cluster, const std::string& file, double time, std::uint32_t display, std::vector<Capture>& captures)
{
    const bool sceneChanged = last && *last != cluster;
    if (sceneChanged)
        closed.insert(*last);

    auto image = images.find(cluster);
    if (image == images.end()) {
        Capture capture(time, time, file, CaptureKind::automatic, display, {});
        // The id has to be copied out before the capture is moved into the vector.
        images[cluster] = capture.id;
        captures.push_back(std::move(capture));
        last = cluster;
        return;
    }

    auto capture = std::find_if(
        captures.begin(), captures.end(), [&](const Capture& candidate) { return candidate.id == image->second; });
    if (capture != captures.end()) {
        if (closed.contains(cluster)) {
            // Only the first frame of a return is recorded; further frames of it change nothing.
            if (last != cluster) {
                if (!capture->repeatedAt)
                    capture->repeatedAt.emplace();
                capture->repeatedAt->push_back(time);
            }
        } else {
            // Only a first stay gets here: for scenes 1, 1, 2, 1 the end stays at the second
            // frame.
            capture->endTime = time;
        }
    }
    last = cluster;
}

} // namespace orvek

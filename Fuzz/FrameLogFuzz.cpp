// The frame log and the cluster index of a session folder. The input up to its first NUL byte is
// "frames.jsonl", the rest "frame-clusters.json". Loading fails only with the errors it documents,
// and what it returns is in time order, with every file inside "frames/".

#include "CaptureCore/Frames/FrameTimeline.h"
#include "FuzzCheck.h"
#include "Platform/Files/FileSystem.h"

#include <algorithm>

using namespace orvek;
namespace files = orvek::platform::files;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto& folder = fuzz::scratchFolder();
    std::string_view input = fuzz::text(data, size);
    std::size_t split = std::min(input.find('\0'), input.size());
    files::writeFile(folder / "frames.jsonl", input.substr(0, split), files::WriteOption::plain);
    files::writeFile(folder / "frame-clusters.json", input.substr(std::min(split + 1, input.size())),
        files::WriteOption::plain);

    std::vector<FrameSample> samples;
    try {
        samples = FrameTimeline::loadForReview(folder);
    } catch (const platform::Error&) {
        return 0;
    }
    fuzz::check(std::is_sorted(samples.begin(), samples.end(),
                    [](const FrameSample& a, const FrameSample& b) { return a.time < b.time; }),
        "samples are in time order");
    for (const FrameSample& sample : samples) {
        fuzz::check(sample.file.starts_with("frames/") && sample.file.find("..") == std::string::npos,
            "every frame file lies inside frames/");
    }
    double duration = samples.empty() ? 0 : samples.back().time + 1;
    auto keyframes = FrameTimeline::keyframes(samples, duration);
    auto clusters = FrameTimeline::clusters(samples, duration);
    std::size_t visits = 0;
    for (const auto& cluster : clusters)
        visits += cluster.visits.size();
    fuzz::check(visits == keyframes.size(), "the clusters hold every keyframe interval once");
    return 0;
}

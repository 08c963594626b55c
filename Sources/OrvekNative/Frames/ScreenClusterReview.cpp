#include "OrvekNative/Frames/ScreenClusterReview.h"

#include "CaptureCore/Frames/FrameTimeline.h"
#include "OrvekNative/Frames/FrameWriter.h"
#include "OrvekNative/Shell/LocalError.h"
#include "Platform/Async/Cancellation.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Json/Json.h"

namespace orvek {

using namespace platform;

namespace {

struct DecodedFrame {
    images::SharedImage image;
    RegionOCRKeyframes::Pixels pixels;
    std::uint32_t display = 0;
};

DecodedFrame decode(const std::filesystem::path& directory, const FrameSample& sample)
{
    std::optional<images::Image> image;
    try {
        image = images::decode(files::readFile(directory / sample.file));
    } catch (const CocoaError&) {
        image.reset();
    }
    if (!image) {
        throw LocalError("A saved screen frame is unavailable for grouping.");
    }
    DecodedFrame frame;
    frame.image = images::share(std::move(*image));
    frame.pixels = std::make_shared<const std::vector<std::uint8_t>>(FrameWriter::keyframeSignature(frame.image));
    frame.display = sample.displayID;
    return frame;
}

} // namespace

std::vector<FrameSample> ScreenClusterReview::load(const std::filesystem::path& directory, double duration, const Progress& progress,
    const RegionOCRKeyframes::Recognizer& recognize, std::shared_ptr<const Clock> clock)
{
    auto samples = FrameTimeline::loadForReview(directory);
    bool complete = std::all_of(samples.begin(), samples.end(), [](const FrameSample& sample) {
        return sample.clusterID && sample.clusterVersion == FrameTimeline::clusteringVersion;
    });
    if (complete) {
        return samples;
    }
    RegionOCRKeyframes decision(std::move(clock));
    std::vector<FrameSample> clustered;
    clustered.reserve(samples.size());
    std::optional<DecodedFrame> last;
    const auto total = std::int64_t(samples.size());
    for (std::int64_t i = 1; i <= total; ++i) {
        checkCancellation();
        const auto& sample = samples[std::size_t(i - 1)];
        DecodedFrame frame = sample.repeatsPrevious.value_or(false) && last && last->display == sample.displayID
            ? *last
            : decode(directory, sample);
        frame.display = sample.displayID;
        auto filter = sample.keyframeNoiseFilter.value_or(KeyframeNoiseFilter { 0, 0, 1.0 });
        auto [cluster, timing] = decision.assign(frame.image, frame.pixels, sample.displayID, filter, sample.time, recognize);
        FrameSample result = sample;
        result.clusterID = cluster;
        result.clusterVersion = FrameTimeline::clusteringVersion;
        clustered.push_back(std::move(result));
        last = std::move(frame); // the frame before it is released here
        if (progress) {
            progress(i, total);
        }
    }
    checkCancellation();
    FrameTimeline::ClusterIndex index { FrameTimeline::clusteringVersion, clustered };
    files::writeFile(directory / "frame-clusters.json", writeJson(toJSON(index), JsonFormatting::prettyPrinted), files::WriteOption::atomic);
    FrameTimeline::saveKeyframeIndex(directory, duration);
    return clustered;
}

} // namespace orvek

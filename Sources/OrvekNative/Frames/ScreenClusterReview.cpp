#include "OrvekNative/Frames/ScreenClusterReview.h"

#include "CaptureCore/Frames/FrameTimeline.h"
#include "OrvekNative/Frames/FrameWriter.h"
#include "OrvekNative/Shell/LocalError.h"
#include "Platform/Async/Cancellation.h"
#include "Platform/Async/Prefetcher.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Images/PixelBufferPool.h"
#include "Platform/Json/Json.h"

#include <mutex>

namespace orvek {

using namespace platform;

namespace {

// Frames decoded ahead of the decision: enough to keep the reading thread busy while the decision
// recognises text, few enough to keep memory flat (each frame is width x height x 4 bytes).
constexpr std::size_t framesReadAhead = 2;

struct DecodedFrame {
    images::SharedImage image;
    RegionOCRKeyframes::Pixels pixels;
    std::uint32_t display = 0;
    // Measured on the reading thread from the keyframe the decision had then; the decision uses
    // them only if that is still its keyframe.
    std::optional<RegionOCRKeyframes::PrecomputedRegions> regions;
};

// The decision's current keyframe pixels, published for the reading thread.
class KeyframeBoard {
public:
    void publish(const RegionOCRKeyframes::Pixels& anchor)
    {
        std::lock_guard lock(m_lock);
        m_anchor = anchor;
    }
    RegionOCRKeyframes::Pixels current() const
    {
        std::lock_guard lock(m_lock);
        return m_anchor;
    }

private:
    mutable std::mutex m_lock;
    RegionOCRKeyframes::Pixels m_anchor;
};

// The change regions of a frame against the keyframe published now, when there is one of its size.
std::optional<RegionOCRKeyframes::PrecomputedRegions> regionsAhead(
    const KeyframeBoard& board, const FrameSample& sample, const DecodedFrame& frame)
{
    auto anchor = board.current();
    if (!anchor || !frame.image || anchor->size() != frame.pixels->size()) {
        return std::nullopt;
    }
    const auto filter = RegionOCRKeyframes::effectiveFilter(
        sample.keyframeNoiseFilter.value_or(KeyframeNoiseFilter { 0, 0, 1.0 }), frame.image->width);
    auto regions = RegionOCRKeyframes::changeRegions(*anchor, *frame.pixels, frame.image->width, frame.image->height, filter);
    return RegionOCRKeyframes::PrecomputedRegions { std::move(anchor), filter, std::move(regions) };
}

DecodedFrame decode(const std::filesystem::path& directory, const FrameSample& sample, images::PixelBufferPool& pool)
{
    std::optional<images::Image> image;
    try {
        image = images::decode(files::readFile(directory / sample.file), pool);
    } catch (const CocoaError&) {
        image.reset();
    }
    if (!image) {
        throw LocalError("A saved screen frame is unavailable for grouping.");
    }
    DecodedFrame frame;
    frame.image = pool.share(std::move(*image));
    frame.pixels = FrameWriter::sharedKeyframeSignature(frame.image);
    frame.display = sample.displayID;
    return frame;
}

} // namespace

std::vector<FrameSample> ScreenClusterReview::load(const std::filesystem::path& directory, double duration, const Progress& progress,
    const RegionOCRKeyframes::Recognizer& recognize, std::shared_ptr<const Clock> clock, const RegionOCRKeyframes::ReadAhead& readAhead)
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
    // Frames are read and decoded in order on the prefetcher's thread, which keeps the last one for
    // a repeat and measures each new frame's change regions against the keyframe of the moment;
    // the decision takes the frames in the same order, so its outcome is that of one loop.
    KeyframeBoard board;
    // Decoded frames go back to this pool when the decision lets them go: the next frame is
    // decoded into a buffer whose pages are already there.
    auto buffers = images::PixelBufferPool::create();
    Prefetcher<DecodedFrame> frames(samples.size(), framesReadAhead,
        [&directory, &samples, &board, &buffers, read = std::optional<DecodedFrame>()](std::size_t index) mutable {
            const auto& sample = samples[index];
            if (sample.repeatsPrevious.value_or(false) && read && read->display == sample.displayID) {
                return *read; // a repeat is decided from the regions of the frame it repeats
            }
            DecodedFrame frame = decode(directory, sample, *buffers);
            frame.regions = regionsAhead(board, sample, frame);
            read = frame;
            return frame;
        });
    const auto total = std::int64_t(samples.size());
    for (std::int64_t i = 1; i <= total; ++i) {
        checkCancellation();
        const auto& sample = samples[std::size_t(i - 1)];
        DecodedFrame frame = frames.next();
        auto filter = sample.keyframeNoiseFilter.value_or(KeyframeNoiseFilter { 0, 0, 1.0 });
        auto [cluster, timing] = decision.assign(frame.image, frame.pixels, sample.displayID, filter, sample.time, recognize,
            frame.regions ? &*frame.regions : nullptr, &readAhead);
        board.publish(decision.anchor());
        FrameSample result = sample;
        result.clusterID = cluster;
        result.clusterVersion = FrameTimeline::clusteringVersion;
        clustered.push_back(std::move(result));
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

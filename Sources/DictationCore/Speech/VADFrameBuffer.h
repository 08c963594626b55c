#pragma once

// Cuts resampled 16 kHz chunks into the fixed frames the voice-activity detector classifies,
// never across a break in the capture timeline, and pads the short last frame of a recording.
//
// A plain value owned by one task (the detection run); no locking.

#include "DictationCore/Speech/VADAudioChunk.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace orvek {

class VADFrameBuffer {
public:
    // Adds the chunk at the end; an empty chunk is ignored.
    void append(VADAudioChunk chunk);

    // The next frame, or nothing when none is due. A frame holds `size` samples of continuous
    // audio, except one cut short by a break in the timeline (the samples in front of it) and one
    // taken with `flush` (the remainder). Parts whose start times differ from continuity by more
    // than one sample (1/16000 s) are a break; parts without a start time are always continuous.
    // The frame has the capture instant of the first part and its start time advanced by the
    // samples of that part already handed out; its vadDurationMs is 0.
    [[nodiscard]] std::optional<VADAudioChunk> popFrame(std::int64_t size, bool flush);

    [[nodiscard]] bool isEmpty() const { return m_parts.empty(); }

private:
    struct Part {
        VADAudioChunk audio;
        // Samples at the front of audio.samples already handed out; 0 <= offset < count.
        std::int64_t offset = 0;
    };

    std::vector<Part> m_parts;
};

// The last frame of a recording, padded with zeros up to the frame size.
struct TrailingVADClassificationFrame {
    // Exactly the frame size.
    std::vector<float> samples;
    // How many of `samples` are real audio; the rest are zeros at the end.
    std::int64_t realSampleCount = 0;

    bool operator==(const TrailingVADClassificationFrame&) const = default;
};

// The last `frameSize` samples of the joined chunks, zero-padded at the end to `frameSize`;
// nothing when `frameSize` is not positive or the chunks hold no samples.
[[nodiscard]] std::optional<TrailingVADClassificationFrame> makeTrailingVADClassificationFrame(
    const std::vector<std::vector<float>>& chunks, std::int64_t frameSize);

} // namespace orvek

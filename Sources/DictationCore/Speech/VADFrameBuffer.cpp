/*
 * Queues chunks of samples and cuts frames of a requested size from the front. append() stores a
 * chunk with a read offset of 0; popFrame() first measures the continuous audio at the front
 * without changing anything, then copies it out, advances the offsets and drops used-up parts. A
 * frame may thus span several chunks and a chunk may serve several frames. Separately,
 * makeTrailingVADClassificationFrame builds one frame of fixed length from the end of the chunks
 * it is given.
 */
#include "DictationCore/Speech/VADFrameBuffer.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvek {

namespace {

// Two parts more than one sample apart on the capture timeline are not continuous.
constexpr double continuityTolerance = 1.0 / recognitionSampleRate;

std::int64_t sampleCount(const VADAudioChunk& chunk)
{
    return static_cast<std::int64_t>(chunk.samples.size());
}

} // namespace

void VADFrameBuffer::append(VADAudioChunk chunk)
{
    if (chunk.samples.empty())
        return;
    m_parts.push_back(Part { std::move(chunk), 0 });
}

std::optional<VADAudioChunk> VADFrameBuffer::popFrame(std::int64_t size, bool flush)
{
    if (size < 1 || m_parts.empty())
        return std::nullopt;

    std::int64_t available = 0;
    std::size_t partsInFrame = 0;
    bool brokeAtGap = false;
    for (std::size_t i = 0; i < m_parts.size(); ++i) {
        const auto& part = m_parts[i];
        if (i > 0) {
            const auto& previous = m_parts[i - 1];
            if (previous.audio.sourceStartTime && part.audio.sourceStartTime) {
                // A chunk of 1600 samples at 2.0 s should be followed by one at 2.1 s; a start of
                // 2.1001 s is off by more than 1/16000 s and breaks the frame. Parts are joined
                // unchecked when either has no start time.
                double expected = *previous.audio.sourceStartTime
                    + static_cast<double>(sampleCount(previous.audio)) / recognitionSampleRate;
                double actual = *part.audio.sourceStartTime + static_cast<double>(part.offset) / recognitionSampleRate;
                // A difference that is not a number counts as a break as well.
                if (!(std::abs(actual - expected) <= continuityTolerance)) {
                    brokeAtGap = true;
                    break;
                }
            }
        }
        available += sampleCount(part.audio) - part.offset;
        ++partsInFrame;
        if (available >= size)
            break;
    }
    // Audio before a gap is returned short even without `flush`, since later chunks could not
    // continue it: 100 samples before a gap give a frame of 100 when 256 were asked for.
    if (!brokeAtGap && available < size && !flush)
        return std::nullopt;

    const auto& first = m_parts.front();
    VADAudioChunk frame;
    frame.captureInstant = first.audio.captureInstant;
    // A part already read up to sample 800 starts 0.05 s after its chunk. The capture instant is
    // not shifted in this way.
    if (first.audio.sourceStartTime)
        frame.sourceStartTime = *first.audio.sourceStartTime + static_cast<double>(first.offset) / recognitionSampleRate;

    std::int64_t needed = std::min(available, size);
    frame.samples.reserve(static_cast<std::size_t>(needed));
    std::size_t usedUp = 0;
    for (std::size_t i = 0; i < partsInFrame && needed > 0; ++i) {
        auto& part = m_parts[i];
        std::int64_t take = std::min(sampleCount(part.audio) - part.offset, needed);
        auto begin = part.audio.samples.begin() + part.offset;
        frame.samples.insert(frame.samples.end(), begin, begin + take);
        part.offset += take;
        needed -= take;
        // Only the last part touched can be left partly read, so the used-up ones are all at the
        // front and a count is enough to erase them.
        if (part.offset >= sampleCount(part.audio))
            ++usedUp;
    }
    m_parts.erase(m_parts.begin(), m_parts.begin() + static_cast<std::ptrdiff_t>(usedUp));
    return frame;
}

std::optional<TrailingVADClassificationFrame> makeTrailingVADClassificationFrame(
    const std::vector<std::vector<float>>& chunks, std::int64_t frameSize)
{
    if (frameSize <= 0)
        return std::nullopt;
    std::vector<float> joined;
    for (const auto& chunk : chunks)
        joined.insert(joined.end(), chunk.begin(), chunk.end());
    if (joined.empty())
        return std::nullopt;
    auto size = static_cast<std::size_t>(frameSize);
    if (joined.size() > size)
        joined.erase(joined.begin(), joined.end() - static_cast<std::ptrdiff_t>(size));
    TrailingVADClassificationFrame frame;
    // Counted before the padding, which would hide it: chunks {1, 2} and {3} with a frame size of
    // 4 give samples 1, 2, 3, 0 and a count of 3. With more samples than fit, the oldest were
    // dropped above.
    frame.realSampleCount = static_cast<std::int64_t>(joined.size());
    joined.resize(size, 0.0f);
    frame.samples = std::move(joined);
    return frame;
}

} // namespace orvek

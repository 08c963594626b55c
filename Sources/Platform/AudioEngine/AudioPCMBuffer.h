#pragma once

// A buffer of PCM audio in one format, allocated once with a fixed frame capacity and reused: the
// render buffer of the hardware input unit, decoded sound files, converter input and output.
//
// The samples live in one allocation made by create(). A deinterleaved format has one buffer per
// channel, an interleaved format one buffer holding every channel frame by frame. Two views of
// the same memory are offered:
//   - floatChannelData(): for 32-bit float formats, an array of channel pointers (one per channel
//     when deinterleaved, a single one when interleaved; step through it with stride());
//   - mutableAudioBufferList(): the buffer list a hardware unit renders into, whose byte sizes
//     follow frameLength.
//
// Neither view allocates, locks or throws, so the real-time audio thread may use them, and
// setFrameLength() too. The pointers stay valid for the buffer's life. A buffer is used from one
// thread at a time.

#include "Platform/AudioEngine/AudioFormat.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace orvek::platform {

// One buffer of a buffer list: the channels it interleaves and its bytes.
struct AudioBuffer {
    std::uint32_t numberChannels = 0;
    std::uint32_t dataByteSize = 0;
    void* data = nullptr;
};

// The buffers a unit renders one slice into.
struct AudioBufferList {
    std::span<AudioBuffer> buffers;
};

class AudioPCMBuffer {
public:
    // A zero-filled buffer with room for frameCapacity frames and a frame length of 0; null when
    // the format is not a common one, has no channels, the capacity is 0 or the memory cannot be
    // had.
    [[nodiscard]] static std::unique_ptr<AudioPCMBuffer> create(const AudioFormat& format, std::uint32_t frameCapacity);

    AudioPCMBuffer(const AudioPCMBuffer&) = delete;
    AudioPCMBuffer& operator=(const AudioPCMBuffer&) = delete;

    [[nodiscard]] const AudioFormat& format() const { return m_format; }
    [[nodiscard]] std::uint32_t frameCapacity() const { return m_frameCapacity; }
    [[nodiscard]] std::uint32_t frameLength() const { return m_frameLength; }
    // The number of valid frames; must not exceed frameCapacity().
    void setFrameLength(std::uint32_t frameLength) noexcept;

    // Channel pointers for 32-bit float formats, else null.
    [[nodiscard]] float* const* floatChannelData() const noexcept;
    // Samples between two frames of one channel in its buffer: the channel count when interleaved, else 1.
    [[nodiscard]] std::uint32_t stride() const noexcept { return m_stride; }

    [[nodiscard]] AudioBufferList& mutableAudioBufferList() noexcept { return m_bufferList; }
    [[nodiscard]] const AudioBufferList& audioBufferList() const noexcept { return m_bufferList; }

private:
    AudioPCMBuffer(const AudioFormat& format, std::uint32_t frameCapacity);

    AudioFormat m_format;
    std::uint32_t m_frameCapacity;
    std::uint32_t m_frameLength = 0;
    std::uint32_t m_stride;
    std::uint32_t m_bytesPerFrame;
    std::vector<double> m_storage; // doubles: every sample type is aligned within it
    std::vector<AudioBuffer> m_buffers;
    std::vector<float*> m_floatChannels;
    AudioBufferList m_bufferList;
};

} // namespace orvek::platform

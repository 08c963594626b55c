/*
 * Builds PCM buffers whose two views point into one shared allocation. create() screens the format
 * and capacity, then the constructor sizes the storage and points the buffer list and the float
 * channel pointers into it. Because the views hold raw addresses, the vectors behind them must not
 * be resized afterwards. setFrameLength() later changes just the byte sizes.
 */
#include "Platform/AudioEngine/AudioPCMBuffer.h"

#include <cassert>
#include <new>

namespace orvek::platform {

std::unique_ptr<AudioPCMBuffer> AudioPCMBuffer::create(const AudioFormat& format, std::uint32_t frameCapacity)
{
    if (format.commonFormat() == AudioCommonFormat::otherFormat || format.channelCount() == 0 || frameCapacity == 0)
        return nullptr;
    try {
        return std::unique_ptr<AudioPCMBuffer>(new AudioPCMBuffer(format, frameCapacity));
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (const std::length_error&) {
        return nullptr;
    }
}

AudioPCMBuffer::AudioPCMBuffer(const AudioFormat& format, std::uint32_t frameCapacity)
    : m_format(format)
    , m_frameCapacity(frameCapacity)
    , m_stride(format.isInterleaved() ? format.channelCount() : 1)
    , m_bytesPerFrame(format.streamDescription().bytesPerFrame)
{
    const std::uint32_t bufferCount = format.isInterleaved() ? 1 : format.channelCount();
    // Each buffer starts on a double boundary; 64-bit sizes cannot overflow for 32-bit inputs.
    const std::uint64_t bufferBytes = std::uint64_t { frameCapacity } * m_bytesPerFrame;
    // Checked for the full capacity, so the 32-bit product in setFrameLength() cannot wrap for a
    // shorter length.
    if (bufferBytes > UINT32_MAX)
        throw std::length_error("audio buffer larger than a buffer list can describe");
    // Rounds up to whole doubles: 3 frames of 4 bytes are 12 bytes, and (12 + 7) / 8 gives 2
    // doubles.
    const std::uint64_t bufferDoubles = (bufferBytes + sizeof(double) - 1) / sizeof(double);
    m_storage.assign(bufferDoubles * bufferCount, 0.0);

    m_buffers.resize(bufferCount);
    for (std::uint32_t index = 0; index < bufferCount; ++index) {
        m_buffers[index].numberChannels = format.isInterleaved() ? format.channelCount() : 1;
        m_buffers[index].data = m_storage.data() + index * bufferDoubles;
    }
    if (format.commonFormat() == AudioCommonFormat::pcmFormatFloat32) {
        for (auto& buffer : m_buffers)
            m_floatChannels.push_back(static_cast<float*>(buffer.data));
    }
    m_bufferList.buffers = m_buffers;
}

void AudioPCMBuffer::setFrameLength(std::uint32_t frameLength) noexcept
{
    assert(frameLength <= m_frameCapacity);
    // Where the assertion is compiled out, the clamp still keeps the byte sizes within the
    // storage.
    if (frameLength > m_frameCapacity)
        frameLength = m_frameCapacity;
    m_frameLength = frameLength;
    for (auto& buffer : m_buffers)
        buffer.dataByteSize = frameLength * m_bytesPerFrame;
}

float* const* AudioPCMBuffer::floatChannelData() const noexcept
{
    return m_floatChannels.empty() ? nullptr : m_floatChannels.data();
}

} // namespace orvek::platform

/*
 * Reads sound files through libsndfile as float frames, either into separate channel buffers or
 * into one interleaved span. Both ways of reading share the file's single read position, which
 * each read moves forward and seek() sets, so mixed calls continue from one another. A short
 * result means the end of the file, while failures are thrown as AudioFileError.
 */
#include "Platform/AudioFiles/AudioFile.h"

#include "Platform/AudioEngine/AudioPCMBuffer.h"
#include "Platform/AudioFiles/DecodedAudio.h"

#include <sndfile.h>

#include <algorithm>
#include <vector>

namespace orvek::platform {

struct AudioFile::Handle {
    SNDFILE* file = nullptr;
    ~Handle()
    {
        // Since the handle owns the file from the moment it is opened, the later checks in
        // openForReading can throw without leaking it.
        if (file)
            sf_close(file);
    }
};

std::unique_ptr<AudioFile> AudioFile::openForReading(const std::filesystem::path& path)
{
    auto handle = std::make_unique<Handle>();
    SF_INFO info {};
    handle->file = sf_open(path.c_str(), SFM_READ, &info);
    // There is no handle to ask after a failed open; with a null one libsndfile reports its latest
    // open error.
    if (!handle->file)
        throw AudioFileError(AudioFileError::Kind::openFailed, sf_strerror(nullptr));
    // Zero and negative counts are refused before the cast, which would turn a negative one into a
    // huge number. The reading methods rely on this, as they divide by the channel count.
    if (info.channels <= 0 || static_cast<std::uint32_t>(info.channels) > maximumDecodedChannelCount)
        throw AudioFileError(AudioFileError::Kind::openFailed, "Unsupported number of channels in the sound file.");
    auto format = AudioFormat::standard(static_cast<double>(info.samplerate), static_cast<std::uint32_t>(info.channels));
    if (!format)
        throw AudioFileError(AudioFileError::Kind::openFailed, "Unsupported sample rate in the sound file.");
    return std::unique_ptr<AudioFile>(new AudioFile(std::move(handle), std::max<sf_count_t>(info.frames, 0), *format));
}

AudioFile::AudioFile(std::unique_ptr<Handle> handle, std::int64_t length, AudioFormat processingFormat)
    : m_handle(std::move(handle))
    , m_length(length)
    , m_processingFormat(processingFormat)
{
}

// Defined here because destroying the unique_ptr needs the complete Handle type.
AudioFile::~AudioFile() = default;

void AudioFile::read(AudioPCMBuffer& buffer)
{
    const std::uint32_t channels = m_processingFormat.channelCount();
    float* const* destination = buffer.floatChannelData();
    if (!destination || buffer.format().channelCount() != channels || buffer.format().isInterleaved())
        throw AudioFileError(AudioFileError::Kind::readFailed, "The buffer does not have the file's processing format.");
    // libsndfile reads interleaved frames: a bounded chunk at a time, spread into the channels.
    constexpr std::uint32_t chunkFrames = 4096;
    std::vector<float> chunk(static_cast<std::size_t>(chunkFrames) * channels);
    std::uint32_t filled = 0;
    while (filled < buffer.frameCapacity()) {
        // A capacity of 10000 frames is read as 4096, 4096 and 1808. The loop condition keeps this
        // subtraction from wrapping.
        const auto wanted = std::min(chunkFrames, buffer.frameCapacity() - filled);
        const auto got = sf_readf_float(m_handle->file, chunk.data(), wanted);
        if (got < 0 || sf_error(m_handle->file) != SF_ERR_NO_ERROR)
            throw AudioFileError(AudioFileError::Kind::readFailed, sf_strerror(m_handle->file));
        if (got == 0)
            break;
        // In a stereo chunk, frame 2 of channel 1 comes from index 5.
        for (sf_count_t frame = 0; frame < got; ++frame)
            for (std::uint32_t channel = 0; channel < channels; ++channel)
                destination[channel][filled + static_cast<std::uint32_t>(frame)]
                    = chunk[static_cast<std::size_t>(frame) * channels + channel];
        filled += static_cast<std::uint32_t>(got);
    }
    // Reached only without an error, so a failed read leaves the old frame length even though
    // samples may have been overwritten. At the end of the file the length becomes 0.
    buffer.setFrameLength(filled);
}

std::int64_t AudioFile::readInterleaved(std::span<float> destination)
{
    const std::uint32_t channels = m_processingFormat.channelCount();
    // For stereo, 512 floats hold 256 frames, while 511 are refused.
    if (destination.size() % channels != 0)
        throw AudioFileError(AudioFileError::Kind::readFailed, "The buffer does not hold a whole number of frames.");
    const auto wanted = static_cast<sf_count_t>(destination.size() / channels);
    sf_count_t filled = 0;
    while (filled < wanted) {
        // The offset is in floats but the count in frames: after 100 stereo frames the next write
        // starts at float 200.
        const auto got = sf_readf_float(m_handle->file, destination.data() + filled * channels, wanted - filled);
        if (got < 0 || sf_error(m_handle->file) != SF_ERR_NO_ERROR)
            throw AudioFileError(AudioFileError::Kind::readFailed, sf_strerror(m_handle->file));
        if (got == 0)
            break;
        filled += got;
    }
    // Counted in frames, not floats; anything in the span beyond them is left untouched.
    return filled;
}

void AudioFile::seek(std::int64_t frame)
{
    // The length itself is a valid position, from which there are no frames left to read.
    if (frame < 0 || frame > m_length)
        throw AudioFileError(AudioFileError::Kind::readFailed, "The position lies outside the sound file.");
    if (sf_seek(m_handle->file, static_cast<sf_count_t>(frame), SEEK_SET) < 0)
        throw AudioFileError(AudioFileError::Kind::readFailed, sf_strerror(m_handle->file));
}

} // namespace orvek::platform

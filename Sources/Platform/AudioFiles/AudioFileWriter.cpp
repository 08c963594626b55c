/*
 * Writes float PCM buffers to a new CAF file through libsndfile. create() checks the format, opens
 * the file and turns on header updates before it hands out the writer, so write() can rely on an
 * open handle and a nonzero channel count. write() compares each buffer with the stored format,
 * interleaves it when there is more than one channel, and appends it. Handle owns the library's
 * file and closes it when the writer is destroyed.
 */
#include "Platform/AudioFiles/AudioFileWriter.h"

#include "Platform/AudioEngine/AudioPCMBuffer.h"
#include "Platform/AudioFiles/AudioFile.h"

#include <sndfile.h>

#include <vector>

namespace orvek::platform {

struct AudioFileWriter::Handle {
    SNDFILE* file = nullptr;
    ~Handle()
    {
        // The handle is made before sf_open runs, so file is still null here when opening failed.
        if (file)
            sf_close(file);
    }
};

std::unique_ptr<AudioFileWriter> AudioFileWriter::create(const std::filesystem::path& path, const AudioFormat& format)
{
    if (!format.isStandard() || format.channelCount() == 0)
        throw AudioFileError(AudioFileError::Kind::openFailed, "The file format is not 32-bit float audio.");
    SF_INFO info {};
    info.samplerate = static_cast<int>(format.sampleRate());
    info.channels = static_cast<int>(format.channelCount());
    info.format = SF_FORMAT_CAF | SF_FORMAT_FLOAT | SF_ENDIAN_LITTLE;
    // The header field is an int, so the cast drops any fraction: 44100.5 becomes 44100, no longer
    // equals the requested rate and is refused.
    if (static_cast<double>(info.samplerate) != format.sampleRate())
        throw AudioFileError(AudioFileError::Kind::openFailed, "The sample rate is not a whole number of hertz.");
    auto handle = std::make_unique<Handle>();
    handle->file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!handle->file)
        throw AudioFileError(AudioFileError::Kind::openFailed, sf_strerror(nullptr));
    // Without this libsndfile writes the frame count into the header only when the file is
    // closed, and a file left open by a killed process reads back as 0 frames.
    sf_command(handle->file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    // The constructor is private, so std::make_unique cannot reach it.
    return std::unique_ptr<AudioFileWriter>(new AudioFileWriter(std::move(handle), format));
}

AudioFileWriter::AudioFileWriter(std::unique_ptr<Handle> handle, AudioFormat format)
    : m_handle(std::move(handle))
    , m_format(format)
{
}

AudioFileWriter::~AudioFileWriter() = default;

void AudioFileWriter::write(const AudioPCMBuffer& buffer)
{
    const std::uint32_t channels = m_format.channelCount();
    float* const* source = buffer.floatChannelData();
    if (!source || buffer.format() != m_format)
        throw AudioFileError(AudioFileError::Kind::writeFailed, "The buffer does not have the file's format.");
    const auto frames = buffer.frameLength();
    if (frames == 0)
        return;
    sf_count_t written = 0;
    if (channels == 1) {
        written = sf_writef_float(m_handle->file, source[0], frames);
    } else {
        // libsndfile takes interleaved frames.
        std::vector<float> interleaved(static_cast<std::size_t>(frames) * channels);
        // With two channels, frame 3 of channel 1 lands at index 3 * 2 + 1 = 7.
        for (std::uint32_t frame = 0; frame < frames; ++frame)
            for (std::uint32_t channel = 0; channel < channels; ++channel)
                interleaved[static_cast<std::size_t>(frame) * channels + channel] = source[channel][frame];
        written = sf_writef_float(m_handle->file, interleaved.data(), frames);
    }
    // Both sides count frames, not samples, so the comparison holds for any channel count.
    if (written != static_cast<sf_count_t>(frames))
        throw AudioFileError(AudioFileError::Kind::writeFailed, sf_strerror(m_handle->file));
}

} // namespace orvek::platform

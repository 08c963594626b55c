#pragma once

// A sound file opened for reading from disk (CAF, WAV and the other containers libsndfile knows):
// its length in frames, its processing format, and its samples read into a PCM buffer.
//
// The processing format is always 32-bit float, deinterleaved, at the file's rate and channel
// count, whatever the file stores. A file with no channels, a rate that is not a positive number
// or more than maximumDecodedChannelCount channels is refused when opened, so a damaged header
// cannot make the reader allocate without bound; the caller limits the length it accepts before
// it allocates a buffer for it.
//
// Errors: AudioFileError, whose what() is the library's own description of the failure.
// One object is used from one thread at a time.

#include "Platform/AudioEngine/AudioFormat.h"
#include "Platform/Core/Error.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace orvek::platform {

class AudioPCMBuffer;

class AudioFileError : public Error {
public:
    enum class Kind { openFailed, readFailed, writeFailed };
    AudioFileError(Kind kind, const std::string& libraryMessage)
        : Error(libraryMessage)
        , m_kind(kind)
    {
    }
    [[nodiscard]] Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

class AudioFile {
public:
    // Opens the file; throws AudioFileError (openFailed).
    [[nodiscard]] static std::unique_ptr<AudioFile> openForReading(const std::filesystem::path& path);
    ~AudioFile();
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    // Frames in the file.
    [[nodiscard]] std::int64_t length() const { return m_length; }
    // 32-bit float, deinterleaved, at the file's rate and channel count.
    [[nodiscard]] const AudioFormat& processingFormat() const { return m_processingFormat; }

    // Reads from the current position until the buffer is full or the file ends, and sets the
    // buffer's frame length to the frames read. The buffer must have the processing format.
    // Throws AudioFileError (readFailed).
    void read(AudioPCMBuffer& buffer);
    // Reads interleaved frames from the current position into `destination` (a whole number of
    // frames) until it is full or the file ends; answers the frames read. Throws AudioFileError
    // (readFailed).
    [[nodiscard]] std::int64_t readInterleaved(std::span<float> destination);
    // Moves the read position to `frame` (0...length()). Throws AudioFileError (readFailed).
    void seek(std::int64_t frame);

private:
    struct Handle;
    AudioFile(std::unique_ptr<Handle> handle, std::int64_t length, AudioFormat processingFormat);

    std::unique_ptr<Handle> m_handle;
    std::int64_t m_length;
    AudioFormat m_processingFormat;
};

} // namespace orvek::platform

#pragma once

// A sound file written from the start: a Core Audio Format (CAF) file of 32-bit little-endian
// float samples at a given rate and channel count, written with libsndfile.
//
// The header is brought up to date after every write, so a file whose writer never closed it (the
// process was killed) still reads back with every frame written; without that a CAF written by
// libsndfile reads back as empty until it is closed. Releasing the writer completes and closes
// the file.
//
// Errors: AudioFileError with libsndfile's description: openFailed when the file cannot be created
// (it is created or truncated), writeFailed when a write stores fewer frames than given.
// One object is used from one thread at a time.

#include "Platform/AudioEngine/AudioFormat.h"

#include <filesystem>
#include <memory>

namespace orvek::platform {

class AudioPCMBuffer;

class AudioFileWriter {
public:
    // Creates the file for `format` (32-bit float deinterleaved; its rate and channel count are the
    // file's). Throws AudioFileError (openFailed).
    [[nodiscard]] static std::unique_ptr<AudioFileWriter> create(const std::filesystem::path& path, const AudioFormat& format);
    ~AudioFileWriter();
    AudioFileWriter(const AudioFileWriter&) = delete;
    AudioFileWriter& operator=(const AudioFileWriter&) = delete;

    // The format given to create().
    [[nodiscard]] const AudioFormat& processingFormat() const { return m_format; }

    // Appends the buffer's frameLength() frames. The buffer must have the processing format.
    // Throws AudioFileError (writeFailed).
    void write(const AudioPCMBuffer& buffer);

private:
    struct Handle;
    AudioFileWriter(std::unique_ptr<Handle> handle, AudioFormat format);

    std::unique_ptr<Handle> m_handle;
    AudioFormat m_format;
};

} // namespace orvek::platform

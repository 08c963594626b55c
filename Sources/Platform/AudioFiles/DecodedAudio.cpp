/*
 * Decodes a sound held in memory by giving libsndfile a set of callbacks that act as a read-only
 * file over the bytes. The callbacks share one MemoryFile, whose position moves with each read and
 * seek. decodeAudio() opens that virtual file, checks the header's claims before it allocates
 * anything from them, then reads all frames in one call and trims the result to what arrived. Each
 * failure becomes an AudioDecodeError whose kind picks the text put in front of the detail.
 */
#include "Platform/AudioFiles/DecodedAudio.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace orvek::platform {

namespace {

std::string describe(AudioDecodeError::Kind kind, const std::string& libraryMessage)
{
    switch (kind) {
    case AudioDecodeError::Kind::unreadable:
        return "The sound data could not be opened: " + libraryMessage;
    case AudioDecodeError::Kind::badFormat:
        return "The sound data describes no playable stream: " + libraryMessage;
    case AudioDecodeError::Kind::tooLarge:
        return "The sound is too long to decode: " + libraryMessage;
    case AudioDecodeError::Kind::readFailed:
        return "The sound data could not be read: " + libraryMessage;
    }
    // Reached only when kind holds a value outside the enumerators.
    return libraryMessage;
}

// The read cursor of the virtual file libsndfile reads from.
struct MemoryFile {
    // A view, not a copy: the caller's bytes must stay alive until the decode is done.
    std::span<const std::uint8_t> bytes;
    sf_count_t position = 0;
};

sf_count_t length(void* user)
{
    return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size());
}

sf_count_t seek(sf_count_t offset, int whence, void* user)
{
    auto* file = static_cast<MemoryFile*>(user);
    auto size = static_cast<sf_count_t>(file->bytes.size());
    sf_count_t base = whence == SEEK_CUR ? file->position : whence == SEEK_END ? size : 0;
    auto target = base + offset;
    // The end itself is a valid position: in 100 bytes, SEEK_END with offset 0 gives 100, while
    // offset 1 is refused and leaves the position as it was.
    if (target < 0 || target > size)
        return -1;
    file->position = target;
    return target;
}

sf_count_t read(void* destination, sf_count_t count, void* user)
{
    auto* file = static_cast<MemoryFile*>(user);
    auto size = static_cast<sf_count_t>(file->bytes.size());
    // With 100 bytes and the position at 90, a request for 20 yields 10. At the end the result is
    // 0, and a negative count is treated as 0.
    auto available = std::clamp<sf_count_t>(size - file->position, 0, std::max<sf_count_t>(count, 0));
    if (available > 0)
        std::memcpy(destination, file->bytes.data() + file->position, static_cast<std::size_t>(available));
    file->position += available;
    return available;
}

sf_count_t write(const void*, sf_count_t, void*)
{
    return 0; // read-only
}

sf_count_t tell(void* user)
{
    return static_cast<MemoryFile*>(user)->position;
}

struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

} // namespace

// The base is initialised first, so describe() reads the message before it is moved into the
// member.
AudioDecodeError::AudioDecodeError(Kind kind, std::string libraryMessage)
    : Error(describe(kind, libraryMessage))
    , m_kind(kind)
    , m_libraryMessage(std::move(libraryMessage))
{
}

DecodedAudio decodeAudio(std::span<const std::uint8_t> bytes)
{
    SF_VIRTUAL_IO io { length, seek, read, write, tell };
    // Declared before the handle so that it is destroyed after it: the library keeps this pointer
    // and may use it until sf_close returns.
    MemoryFile file { bytes, 0 };
    SF_INFO info {};
    std::unique_ptr<SNDFILE, SndfileCloser> handle(sf_open_virtual(&io, SFM_READ, &info, &file));
    if (!handle)
        throw AudioDecodeError(AudioDecodeError::Kind::unreadable, sf_strerror(nullptr));

    if (info.channels <= 0 || static_cast<std::uint32_t>(info.channels) > maximumDecodedChannelCount
        || info.samplerate <= 0 || info.frames < 0)
        throw AudioDecodeError(AudioDecodeError::Kind::badFormat,
            std::to_string(info.channels) + " channels at " + std::to_string(info.samplerate) + " Hz");
    // Dividing the limit avoids the overflow that multiplying a huge claimed frame count could
    // cause. For stereo the limit is 16777216 / 2 = 8388608 frames.
    if (info.frames > maximumDecodedSampleCount / info.channels)
        throw AudioDecodeError(AudioDecodeError::Kind::tooLarge,
            std::to_string(info.frames) + " frames of " + std::to_string(info.channels) + " channels");

    DecodedAudio decoded;
    decoded.sampleRate = info.samplerate;
    decoded.channelCount = static_cast<std::uint32_t>(info.channels);
    decoded.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    sf_count_t got = info.frames == 0 ? 0 : sf_readf_float(handle.get(), decoded.samples.data(), info.frames);
    if (sf_error(handle.get()) != SF_ERR_NO_ERROR)
        throw AudioDecodeError(AudioDecodeError::Kind::readFailed, sf_strerror(handle.get()));
    // A header may promise more frames than the data holds; keep what was really there.
    decoded.samples.resize(static_cast<std::size_t>(std::max<sf_count_t>(got, 0) * info.channels));
    return decoded;
}

} // namespace orvek::platform

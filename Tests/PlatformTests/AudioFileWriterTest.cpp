/*
 * Writes buffers through AudioFileWriter and reads the result with libsndfile directly, so the
 * writer is not checked by the project's own reader. The tests cover the header and samples of a
 * closed file, the frames left by a process that ends without closing it, and the errors for bad
 * paths, rates and buffer formats. Samples form a ramp that continues across writes, which exposes
 * a lost, repeated or reordered frame.
 */
#include "Platform/AudioFiles/AudioFileWriter.h"

#include "Platform/AudioEngine/AudioPCMBuffer.h"
#include "Platform/AudioFiles/AudioFile.h"
#include "TestSupport/ExpectError.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

using namespace orvek::platform;
using namespace orvek::testing;

namespace {

const AudioFormat narrationFormat = *AudioFormat::standard(16000, 1);

// A mono buffer of `frames` frames where frame i holds (first + i) / 10000.
std::unique_ptr<AudioPCMBuffer> ramp(std::uint32_t frames, std::uint32_t first = 0)
{
    auto buffer = AudioPCMBuffer::create(narrationFormat, frames);
    for (std::uint32_t i = 0; i < frames; ++i)
        buffer->floatChannelData()[0][i] = static_cast<float>(first + i) / 10000.0f;
    // A new buffer has length 0 whatever its capacity, so the samples count only once the length
    // is set.
    buffer->setFrameLength(frames);
    return buffer;
}

// The file as libsndfile reads it: its header fields and its samples.
struct ReadBack {
    // Zero-initialized because libsndfile expects the format field to be 0 when a file is opened
    // for reading.
    SF_INFO info {};
    std::vector<float> samples;
};

ReadBack readBack(const std::filesystem::path& path)
{
    ReadBack result;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &result.info);
    // There is no handle to ask after a failed open; passing null to sf_strerror gives the error
    // of that open.
    if (!file)
        throw std::runtime_error(sf_strerror(nullptr));
    // libsndfile delivers interleaved samples, so the space needed is frames times channels.
    result.samples.resize(static_cast<std::size_t>(result.info.frames * result.info.channels));
    sf_readf_float(file, result.samples.data(), result.info.frames);
    sf_close(file);
    return result;
}

} // namespace

TEST(AudioFileWriterTest, WritesALittleEndianFloatCafAtTheFormatsRateAndChannels)
{
    TemporaryDirectory folder;
    auto path = folder.path() / "audio.caf";
    {
        // The writer lives only in this block, so it is destroyed before the file is read back.
        auto writer = AudioFileWriter::create(path, narrationFormat);
        writer->write(*ramp(100));
        // Made with one frame and then shortened, because a buffer with a capacity of 0 cannot be
        // created. Writing it must add nothing between the two ramps.
        auto empty = ramp(1);
        empty->setFrameLength(0);
        writer->write(*empty);
        // Starts at 100, where the first ramp stopped, so all 150 samples follow one formula.
        writer->write(*ramp(50, 100));
    }
    auto file = readBack(path);
    EXPECT_EQ(file.info.format, SF_FORMAT_CAF | SF_FORMAT_FLOAT | SF_ENDIAN_LITTLE) << std::hex << file.info.format;
    EXPECT_EQ(file.info.samplerate, 16000);
    EXPECT_EQ(file.info.channels, 1);
    ASSERT_EQ(file.info.frames, 150);
    for (std::size_t i = 0; i < 150; ++i)
        ASSERT_FLOAT_EQ(file.samples[i], static_cast<float>(i) / 10000.0f) << i;

    // The 'desc' chunk: linear PCM, float and little-endian flags, one 4-byte frame per packet.
    std::ifstream stream(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    auto at = std::search(bytes.begin(), bytes.end(), std::begin("desc"), std::begin("desc") + 4);
    ASSERT_NE(at, bytes.end());
    // The chunk header is a 4-byte type and an 8-byte size, and the sample rate is an 8-byte
    // float, so the format ID starts 20 bytes in.
    auto desc = bytes.begin() + (at - bytes.begin()) + 12 + 8; // chunk header, then the rate
    EXPECT_EQ(std::string(desc, desc + 4), "lpcm");
    // CAF header fields are big-endian even when the samples are little-endian. Each byte goes
    // through uint8_t first, since a negative char would otherwise be sign-extended over the
    // higher bits.
    auto be32 = [](auto p) {
        return (std::uint32_t(std::uint8_t(p[0])) << 24) | (std::uint32_t(std::uint8_t(p[1])) << 16)
            | (std::uint32_t(std::uint8_t(p[2])) << 8) | std::uint32_t(std::uint8_t(p[3]));
    };
    EXPECT_EQ(be32(desc + 4), 3u) << "format flags";
    EXPECT_EQ(be32(desc + 8), 4u) << "bytes per packet";
    EXPECT_EQ(be32(desc + 12), 1u) << "frames per packet";
    EXPECT_EQ(be32(desc + 16), 1u) << "channels per frame";
    EXPECT_EQ(be32(desc + 20), 32u) << "bits per channel";
}

TEST(AudioFileWriterTest, AFileNeverClosedByAKilledProcessStillHoldsItsFrames)
{
    TemporaryDirectory folder;
    auto path = folder.path() / "audio.caf";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // release() gives up ownership, so no destructor closes the file when the pointer goes out
        // of scope.
        auto writer = AudioFileWriter::create(path, narrationFormat).release(); // never closed
        writer->write(*ramp(4096));
        // 4096 + 904 makes 5000 frames, and the ramp goes on at 4096, so the last sample is 4999 /
        // 10000 = 0.4999.
        writer->write(*ramp(904, 4096));
        // _exit() skips destructors, exit handlers and stdio flushing, and keeps the child from
        // running on into the rest of the test program.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Tells a child that reached _exit() from one ended by a signal, so a crash is not mistaken
    // for missing frames.
    ASSERT_TRUE(WIFEXITED(status));
    auto file = readBack(path);
    ASSERT_EQ(file.info.frames, 5000);
    EXPECT_FLOAT_EQ(file.samples[4999], 0.4999f);
}

TEST(AudioFileWriterTest, ErrorsOfCreationAndOfTheBuffersFormat)
{
    TemporaryDirectory folder;
    EXPECT_THROW_CASE(AudioFileWriter::create(folder.path() / "missing" / "audio.caf", narrationFormat), AudioFileError,
        kind(), AudioFileError::Kind::openFailed);
    // An AudioFormat can hold a fractional rate, but libsndfile's header struct has an integer
    // one, so creation must fail instead of rounding.
    EXPECT_THROW_CASE(AudioFileWriter::create(folder.path() / "a.caf", *AudioFormat::standard(16000.5, 1)),
        AudioFileError, kind(), AudioFileError::Kind::openFailed);

    auto writer = AudioFileWriter::create(folder.path() / "audio.caf", narrationFormat);
    // Only the channel count differs from the writer's format. The length is set so that this is
    // not an empty write.
    auto stereo = AudioPCMBuffer::create(*AudioFormat::standard(16000, 2), 10);
    stereo->setFrameLength(10);
    EXPECT_THROW_CASE(writer->write(*stereo), AudioFileError, kind(), AudioFileError::Kind::writeFailed);
}

/*
 * Writes known sounds with libsndfile, decodes their bytes from memory and compares rate,
 * channels, frame count and samples with what went in. Bytes that are no sound must throw with the
 * library's own text, while a file cut short must still yield the frames it has. Each test builds
 * its own input, so none depends on another.
 */
#include "Platform/AudioFiles/DecodedAudio.h"

#include "TestSupport/ExpectError.h"
#include "TestSupport/SoundFile.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

using namespace orvek::platform;
using orvek::testing::TemporaryDirectory;

TEST(DecodedAudioTest, FilesWrittenByLibsndfileDecodeToTheirFramesRateAndChannels)
{
    struct Case {
        const char* name;
        int format;
        int sampleRate;
        int channels;
        float tolerance;
    };
    // The tolerance follows the sample format. Float samples must come back exactly, 16-bit ones
    // within 1/16384, which is two steps of 1/32768, and 24-bit ones within about two steps of
    // 1/8388608.
    const Case cases[] = {
        { "tone.caf", SF_FORMAT_CAF | SF_FORMAT_FLOAT, 44100, 2, 0 },
        { "tone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 1, 1.0f / 16384 },
        { "tone.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 48000, 1, 1.0f / 4'000'000 },
    };
    TemporaryDirectory folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto samples = orvek::testing::sineTone(0.05, c.sampleRate, c.channels, 0.5f);
        orvek::testing::writeSoundFile(folder / c.name, samples, c.sampleRate, c.channels, c.format);

        auto decoded = decodeAudio(orvek::testing::readBytes(folder / c.name));
        EXPECT_EQ(decoded.sampleRate, c.sampleRate);
        EXPECT_EQ(decoded.channelCount, static_cast<std::uint32_t>(c.channels));
        EXPECT_EQ(decoded.frameCount(), static_cast<std::int64_t>(samples.size()) / c.channels);
        // Fatal on a mismatch, because the loop below indexes the decoded samples by the length of
        // the original.
        ASSERT_EQ(decoded.samples.size(), samples.size());
        // Samples are interleaved and 97 is odd, so in the stereo case the checks alternate
        // between channels: index 0 is the first channel, 97 the second.
        for (std::size_t i = 0; i < samples.size(); i += 97)
            EXPECT_NEAR(decoded.samples[i], samples[i], c.tolerance) << "sample " << i;
    }
}

TEST(DecodedAudioTest, DataThatIsNoSoundFailsWithTheLibrarysText)
{
    // No bytes at all, 64 equal bytes, and a RIFF tag that breaks off inside its size field.
    for (const std::vector<std::uint8_t>& bytes : { std::vector<std::uint8_t> {},
             std::vector<std::uint8_t>(64, 0x5a), std::vector<std::uint8_t> { 'R', 'I', 'F', 'F', 1, 0, 0 } }) {
        SCOPED_TRACE(bytes.size());
        EXPECT_THROW_CASE(decodeAudio(bytes), AudioDecodeError, kind(), AudioDecodeError::Kind::unreadable);
        // Decodes again to get hold of the error object, whose text must contain the library's
        // message.
        try {
            (void)decodeAudio(bytes);
        } catch (const AudioDecodeError& error) {
            EXPECT_FALSE(error.libraryMessage().empty());
            EXPECT_NE(std::string(error.what()).find(error.libraryMessage()), std::string::npos);
        }
    }
}

TEST(DecodedAudioTest, AHeaderThatClaimsMoreThanTheDataHoldsKeepsTheRealFrames)
{
    TemporaryDirectory folder;
    auto samples = orvek::testing::sineTone(0.1, 8000, 1, 0.5f);
    orvek::testing::writeSoundFile(folder / "cut.wav", samples, 8000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    auto bytes = orvek::testing::readBytes(folder / "cut.wav");
    bytes.resize(bytes.size() - 400); // 100 frames of floats gone

    auto decoded = decodeAudio(bytes);
    // 0.1 s at 8000 Hz is 800 frames. The 400 bytes cut off held 100 four-byte mono frames, so 700
    // remain although the header still counts 800.
    EXPECT_EQ(decoded.frameCount(), 700);
}

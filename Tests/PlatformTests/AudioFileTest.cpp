/*
 * Writes small sound files, opens them through AudioFile and checks length, format and samples,
 * then checks that unusable paths fail with a descriptive error. The samples follow a formula, so
 * a frame can be verified by its index.
 */
#include "Platform/AudioEngine/AudioPCMBuffer.h"
#include "Platform/AudioFiles/AudioFile.h"

#include "TestSupport/ExpectError.h"
#include "TestSupport/SoundFile.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sndfile.h>

using namespace orvek::platform;
using namespace orvek::testing;

TEST(AudioFileTest, AFileOpensWithItsLengthAndAFloatDeinterleavedProcessingFormat)
{
    TemporaryDirectory folder;
    struct Case {
        const char* name;
        int format;
        int rate;
        int channels;
    };
    const Case cases[] = {
        { "cue.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, 44'100, 1 },
        { "cue.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48'000, 2 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Frame f of channel ch holds (f + 1) / 1000 and its negative on channel 1.
        std::vector<float> samples;
        // Samples are written interleaved, all channels of one frame before the next frame, while
        // the buffer read back has a separate array per channel.
        for (int frame = 0; frame < 300; ++frame)
            for (int channel = 0; channel < c.channels; ++channel)
                samples.push_back((channel ? -1.0f : 1.0f) * static_cast<float>(frame + 1) / 1000.0f);
        const auto path = folder.path() / c.name;
        writeSoundFile(path, samples, c.rate, c.channels, c.format);

        auto file = AudioFile::openForReading(path);
        // The length counts frames, not samples: the stereo file holds 600 samples and still
        // reports 300.
        EXPECT_EQ(file->length(), 300);
        EXPECT_EQ(file->processingFormat(), *AudioFormat::standard(c.rate, static_cast<std::uint32_t>(c.channels)));
        auto buffer = AudioPCMBuffer::create(file->processingFormat(), 300);
        file->read(*buffer);
        ASSERT_EQ(buffer->frameLength(), 300u);
        for (std::uint32_t frame : { 0u, 150u, 299u }) {
            // The tolerance leaves room for 16-bit rounding, whose step is 1 / 32768, about
            // 0.00003.
            EXPECT_NEAR(buffer->floatChannelData()[0][frame], (frame + 1) / 1000.0, 1e-4);
            if (c.channels == 2)
                EXPECT_NEAR(buffer->floatChannelData()[1][frame], -(frame + 1) / 1000.0, 1e-4);
        }
        // Reading at the end is not an error; it sets the length of the reused buffer from 300 to
        // 0.
        file->read(*buffer);
        EXPECT_EQ(buffer->frameLength(), 0u) << "nothing left after the end";
    }
}

TEST(AudioFileTest, AMissingOrDamagedFileFailsToOpenWithTheLibrarysText)
{
    TemporaryDirectory folder;
    const auto garbage = folder.path() / "garbage.caf";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the file is opened.
    std::ofstream(garbage) << "this is not a sound file at all";
    for (const auto& path : { folder.path() / "missing.caf", garbage }) {
        SCOPED_TRACE(path.string());
        EXPECT_THROW_CASE(AudioFile::openForReading(path), AudioFileError, kind(), AudioFileError::Kind::openFailed);
        // Opened a second time to look at the message. The check above already fails if nothing is
        // thrown.
        try {
            (void)AudioFile::openForReading(path);
        } catch (const AudioFileError& error) {
            EXPECT_FALSE(std::string(error.what()).empty());
        }
    }
}

/*
 * Checks how the capture preloads its cue sounds: it decodes the files, fades both ends, settles
 * on one source format and records failures by path. The fixture writes sound files into a
 * temporary folder, makes a capture with them and runs the preload through Access; the tests then
 * look at the capture's buffers, errors and format, and at the events it reported. The samples
 * start as constant 1.0, so what a buffer holds afterwards is the fade gain itself.
 */
#include "AudioCaptureTestSupport.h"

#include "TestSupport/SoundFile.h"
#include "TestSupport/TemporaryDirectory.h"

#include <fstream>
#include <sndfile.h>

using namespace orvek;
using namespace orvek::testing;
using namespace std::chrono_literals;

namespace {

class AudioCaptureCueAssetsTest : public AudioCaptureTestBase {
public:
    // A CAF cue of `frames` frames of constant 1.0 on every channel.
    std::filesystem::path cue(const std::string& name, int frames, int rate = 48'000, int channels = 2)
    {
        auto path = folder / name;
        // One value for each channel of each frame: 2,000 stereo frames need 4,000 floats. All are
        // equal, so channel order does not matter.
        writeSoundFile(path, std::vector<float>(static_cast<std::size_t>(frames * channels), 1.0f), rate, channels,
            SF_FORMAT_CAF | SF_FORMAT_FLOAT);
        return path;
    }

    void preload(std::optional<std::filesystem::path> start, std::optional<std::filesystem::path> end)
    {
        makeCapture(AudioCaptureConfiguration::standard(), std::move(start), std::move(end));
        Access::preloadCueAssetsIfNeeded(*capture);
    }

    const platform::AudioPCMBuffer& buffer(const std::filesystem::path& path)
    {
        // Lookup is by path string, and at throws for a cue that did not load, so the test fails
        // there instead of reading a missing buffer.
        return *Access::cueBuffers(*capture).at(path.string());
    }

    TemporaryDirectory folder;
};

} // namespace

TEST_F(AudioCaptureCueAssetsTest, BothEndsFadeLinearlyWithoutOverlap)
{
    const auto start = cue("start.caf", 2'000);
    preload(start, std::nullopt);
    const auto& faded = buffer(start);
    ASSERT_EQ(faded.frameLength(), 2'000u);
    for (std::uint32_t channel = 0; channel < 2; ++channel) {
        const float* samples = faded.floatChannelData()[channel];
        // 12 ms at 48 kHz: 576 frames at each end.
        EXPECT_EQ(samples[0], 0.0f);
        EXPECT_EQ(samples[1999], 0.0f);
        // Frame i of the fade-in has gain i / 576, so frame 288 gives 0.5, frame 575 is just under
        // 1 and frame 576 is the first at full level. The fade-out mirrors this from frame 1999:
        // frame 1999 - 288 = 1711 is again 0.5.
        EXPECT_FLOAT_EQ(samples[288], 0.5f);
        EXPECT_FLOAT_EQ(samples[1999 - 288], 0.5f);
        EXPECT_FLOAT_EQ(samples[575], 575.0f / 576.0f);
        EXPECT_EQ(samples[576], 1.0f);
        EXPECT_EQ(samples[1000], 1.0f);
    }
    EXPECT_EQ(eventCount("cue_asset_preloaded"), 1u);
    // The reported size is that of the file on disk, not of the decoded samples.
    EXPECT_EQ(lastEvent("cue_asset_preloaded")->fields.at("bytes"), std::to_string(std::filesystem::file_size(start)));
    EXPECT_EQ(lastEvent("cue_asset_preloaded")->fields.at("sampleRate"), "48000");
}

TEST_F(AudioCaptureCueAssetsTest, ShortBuffersFadeOneFrameAndAnOddMiddleFrameIsUntouched)
{
    struct Case {
        int frames;
        double fadeSeconds;
        std::vector<float> expected;
    };
    // The fade is capped at half the buffer and is at least one frame. At 48 kHz 0.012 s asks for
    // 576 frames, but 3 frames allow 1 and 5 allow 2, giving gains 0 and 0.5 around an untouched
    // middle. A duration of 0 still silences the first and last frame.
    const Case cases[] = {
        { 3, 0.012, { 0, 1, 0 } },
        { 5, 0.012, { 0, 0.5f, 1, 0.5f, 0 } },
        { 4, 0.0, { 0, 1, 1, 0 } },
    };
    makeCapture();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        auto configuration = AudioCaptureConfiguration::standard();
        configuration.cueFadeDurationSeconds = c.fadeSeconds;
        makeCapture(configuration);
        auto samples = platform::AudioPCMBuffer::create(*platform::AudioFormat::standard(48'000, 1), 8);
        // The buffer has room for 8 frames, so the fade-out must be placed by the frame length and
        // not by the capacity.
        samples->setFrameLength(static_cast<std::uint32_t>(c.frames));
        std::fill_n(samples->floatChannelData()[0], c.frames, 1.0f);
        Access::applyCueFades(*capture, *samples);
        EXPECT_EQ(std::vector<float>(samples->floatChannelData()[0], samples->floatChannelData()[0] + c.frames), c.expected);
    }
}

TEST_F(AudioCaptureCueAssetsTest, TheFirstCueThatDecodesFixesTheCommonFormat)
{
    // A second cue in another rate is rejected; the first stays.
    const auto start = cue("start.caf", 480);
    // 441 frames at 44.1 kHz last 10 ms, just like the first cue, so only the sample rate sets
    // them apart.
    const auto other = cue("end.caf", 441, 44'100);
    preload(start, other);
    EXPECT_EQ(Access::cueBuffers(*capture).count(start.string()), 1u);
    EXPECT_EQ(Access::cueLoadErrors(*capture).at(other.string()), "cue assets do not share one source PCM format");
    EXPECT_EQ(*Access::cueSourceFormat(*capture), *platform::AudioFormat::standard(48'000, 2));

    // An unreadable first cue leaves the second's format.
    const auto broken = folder / "broken.caf";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // preload reads it.
    std::ofstream(broken) << "not a sound";
    events.clear();
    preload(broken, other);
    EXPECT_EQ(Access::cueBuffers(*capture).count(other.string()), 1u);
    // Only presence is checked here, since the text for an undecodable file is not pinned.
    EXPECT_FALSE(Access::cueLoadErrors(*capture).at(broken.string()).empty());
    EXPECT_EQ(*Access::cueSourceFormat(*capture), *platform::AudioFormat::standard(44'100, 2));
    ASSERT_NE(lastEvent("cue_asset_preload_failed"), nullptr);
    // Tells a file that is there but cannot be decoded from one that is missing.
    EXPECT_EQ(lastEvent("cue_asset_preload_failed")->fields.at("exists"), "true");
    EXPECT_TRUE(logged("[AudioCapture][[omitted]] cue preload failed path=[omitted] error=[omitted]"));

    // No cues: the 48 kHz stereo fallback, nothing reported.
    events.clear();
    preload(std::nullopt, std::nullopt);
    EXPECT_EQ(*Access::cueSourceFormat(*capture), *platform::AudioFormat::standard(48'000, 2));
    EXPECT_TRUE(events.empty());
}

TEST_F(AudioCaptureCueAssetsTest, TheLengthLimitAndTheSameFileTwice)
{
    // 480,000 frames at 48 kHz are exactly 10 s and still accepted; 480,480 frames are 10.01 s and
    // refused.
    const auto tenSeconds = cue("ten.caf", 480'000, 48'000, 1);
    const auto tooLong = cue("long.caf", 480'480, 48'000, 1);
    preload(tenSeconds, tooLong);
    EXPECT_EQ(Access::cueBuffers(*capture).count(tenSeconds.string()), 1u);
    EXPECT_EQ(Access::cueLoadErrors(*capture).at(tooLong.string()), "The cue asset is empty, invalid, or too large to decode.");

    events.clear();
    // Buffers are keyed by path, so using one file for both cues leaves one entry.
    preload(tenSeconds, tenSeconds);
    EXPECT_EQ(Access::cueBuffers(*capture).size(), 1u);
    EXPECT_EQ(eventCount("cue_asset_preloaded"), 1u) << "decoded once";
    Access::preloadCueAssetsIfNeeded(*capture);
    EXPECT_EQ(eventCount("cue_asset_preloaded"), 1u) << "a second preload does nothing";
}

/*
 * Tests the recording state that writes captured blocks to a 16 kHz mono CAF file, with each
 * sample placed by its capture time. write() checks a block, converts its rate, fills a gap with
 * silence or trims an overlap, and returns the block as it stands in the file. The counters are
 * read through withLock(), and the file is read back with libsndfile after close(). The first
 * block sets the time origin, so the starts of later blocks are measured against it and the frames
 * already written.
 */
#include "DictationCore/Facade/VoiceRecordingState.h"

#include "DictationCore/Speech/VoiceTypingError.h"
#include "Platform/AudioFiles/AudioFile.h"
#include "Platform/Time/Clock.h"
#include "TestSupport/ExpectError.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace orvek;

namespace {

// A 16 kHz mono block of `frames` samples, all `value`, whose first sample lies at `start`
// seconds on the capture clock.
CapturedAudioSamples stateBlock(std::int64_t frames, std::optional<double> start, float value = 0.25f, double rate = 16000)
{
    CapturedAudioSamples samples;
    samples.sampleRate = rate;
    samples.channelCount = 1;
    samples.frameCount = frames;
    samples.normalizedRMS = 0.5f;
    // An arbitrary mark; write() is expected to hand it back unchanged.
    samples.captureInstant = std::chrono::nanoseconds(77);
    samples.planarSamples.assign(static_cast<std::size_t>(frames), value);
    samples.sourceStartTime = start;
    return samples;
}

// Reads the whole file as floats. The caller passes a zeroed info, because libsndfile expects a
// format of 0 when it opens a file for reading.
std::vector<float> readFile(const std::filesystem::path& path, SF_INFO& info)
{
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    // With no handle to ask, sf_strerror(nullptr) gives the error of the failed open.
    if (!file)
        throw std::runtime_error(sf_strerror(nullptr));
    // One float per frame fits mono only, as sf_readf_float() writes frames times channels values.
    std::vector<float> samples(static_cast<std::size_t>(info.frames));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    return samples;
}

class VoiceRecordingStateTest : public ::testing::Test {
protected:
    std::int64_t frames()
    {
        return state->withLock([](VoiceRecordingState::Fields& f) { return f.frames; });
    }
    std::int64_t blocksWritten()
    {
        return state->withLock([](VoiceRecordingState::Fields& f) { return f.capturedCallbackCount; });
    }

    // The order of these members matters: url is built from folder, and state from url and clock.
    // Destruction runs the other way, so the state goes before its directory.
    orvek::testing::TemporaryDirectory folder;
    std::filesystem::path url = folder.path() / "audio.caf";
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::shared_ptr<VoiceRecordingState> state = VoiceRecordingState::create(url, clock);
};

} // namespace

TEST_F(VoiceRecordingStateTest, WritesA16kHzMonoFloatCafOnTheCaptureClock)
{
    // Set before the first write, because lastCaptureAt is taken from this clock and not from the
    // block's own times.
    clock->setDate(platform::Date::fromTimeIntervalSince1970(1e9));
    auto first = state->write(stateBlock(1600, 100.0, 0.5f));
    EXPECT_EQ(first.sourceStartTime, 100.0);
    EXPECT_EQ(first.frameCount, 1600);
    EXPECT_EQ(first.sampleRate, 16000);
    EXPECT_EQ(first.captureInstant, std::chrono::nanoseconds(77));
    // 0.2 s later: 0.1 s of silence, then the block.
    auto second = state->write(stateBlock(1600, 100.2, 0.25f));
    EXPECT_DOUBLE_EQ(*second.sourceStartTime, 100.2);
    // A 48 kHz block is converted to 16 kHz.
    auto third = state->write(stateBlock(4800, 100.3, 0.1f, 48000));
    // 4800 frames at 48 kHz make at most 4800 / 3 = 1600 at 16 kHz. The exact count depends on the
    // resampler, so later checks use the returned frameCount.
    EXPECT_GT(third.frameCount, 1200) << "libsoxr holds back part of the first converted block";
    EXPECT_LE(third.frameCount, 1600);

    state->withLock([&](VoiceRecordingState::Fields& f) {
        EXPECT_EQ(f.firstTime, 100.0);
        // 1600 frames of the first block, 1600 of silence and 1600 of the second, then the
        // converted block.
        EXPECT_EQ(f.frames, 4800 + third.frameCount);
        EXPECT_EQ(f.capturedCallbackCount, 3);
        // The end follows from the frames really written, not from the 0.1 s the input block
        // lasted.
        EXPECT_DOUBLE_EQ(*f.lastCapturedSourceEnd, 100.3 + static_cast<double>(third.frameCount) / 16000);
        EXPECT_EQ(f.lastCaptureAt, platform::Date::fromTimeIntervalSince1970(1e9));
        EXPECT_NEAR(f.rms, 0.0316228f, 1e-6f) << "normalised level 0.5 is -30 dBFS";
    });
    // Closing completes the file, so it has to come before reading it back.
    state->close();

    SF_INFO info {};
    auto samples = readFile(url, info);
    EXPECT_EQ(info.format, SF_FORMAT_CAF | SF_FORMAT_FLOAT | SF_ENDIAN_LITTLE);
    EXPECT_EQ(info.samplerate, 16000);
    EXPECT_EQ(info.channels, 1);
    ASSERT_EQ(info.frames, 4800 + third.frameCount);
    // The checks sit on the borders: frame 1599 ends the first block, 1600 to 3199 are silence,
    // and 3200 is 100.2 s, where the second block starts.
    EXPECT_EQ(samples[0], 0.5f);
    EXPECT_EQ(samples[1599], 0.5f);
    EXPECT_EQ(samples[1600], 0.0f);
    EXPECT_EQ(samples[3199], 0.0f);
    EXPECT_EQ(samples[3200], 0.25f);
}

// Differences of up to 320 samples (20 ms) either way count as jitter and the block is appended as
// it is. Beyond that, a late block gets silence for the full gap and an early one loses its
// overlap: 1000 - 321 = 679 frames, or none when the overlap of 1500 exceeds the block. The
// longest gap filled is one sample short of 300 s, which is 4,800,000 samples.
TEST_F(VoiceRecordingStateTest, AlignsEachBlockWithWhatIsWritten)
{
    // Each case starts with one block of 1600 frames at 10 s (the file then ends at 10.1 s) and
    // writes a second block of `frames` frames starting `offset` samples after the end of the file.
    struct Case {
        const char* name;
        std::int64_t offset;
        std::int64_t frames;
        std::int64_t silence; // inserted before the second block
        std::int64_t written; // of the second block
    };
    const Case cases[] = {
        { "320 samples late: appended", 320, 1000, 0, 1000 },
        { "321 samples late: silence first", 321, 1000, 321, 1000 },
        { "0.5 s late: 4096 + 3904 of silence", 8000, 1000, 8000, 1000 },
        { "320 samples early: appended whole", -320, 1000, 0, 1000 },
        { "321 samples early: head trimmed", -321, 1000, 0, 679 },
        { "inside what is written: nothing left", -1500, 1000, 0, 0 },
        { "4,799,999 samples late: filled", 4'799'999, 10, 4'799'999, 10 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto caseUrl = folder.path() / (std::to_string(c.offset) + ".caf");
        state = VoiceRecordingState::create(caseUrl, clock);
        state->write(stateBlock(1600, 10.0));
        // The first block ends at 10 + 1600 / 16000 = 10.1 s.
        auto start = 10.1 + static_cast<double>(c.offset) / 16000;
        auto returned = state->write(stateBlock(c.frames, start));
        EXPECT_EQ(returned.frameCount, c.written);
        EXPECT_EQ(returned.planarSamples.size(), static_cast<std::size_t>(c.written));
        // The returned start comes from the file position, not from the block: a block 320 samples
        // late is reported at 10.1 s, not 10.12 s.
        EXPECT_DOUBLE_EQ(*returned.sourceStartTime, 10.0 + static_cast<double>(1600 + c.silence) / 16000)
            << "the block's position in the file";
        EXPECT_EQ(frames(), 1600 + c.silence + c.written);
        EXPECT_EQ(blocksWritten(), 2) << "a block reduced to nothing still counts";
        state->close();
        SF_INFO info {};
        auto samples = readFile(caseUrl, info);
        ASSERT_EQ(info.frames, 1600 + c.silence + c.written);
        if (c.silence > 0) {
            EXPECT_EQ(samples[1600], 0.0f);
            EXPECT_EQ(samples[static_cast<std::size_t>(1600 + c.silence - 1)], 0.0f);
        }
    }
}

// A refused block must leave the frames, the counter and the time origin alone, so that the next
// good block is placed as if it had never come. An absent start, no frames, two channels, a zero
// rate and a closed state share one message.
TEST_F(VoiceRecordingStateTest, RefusedBlocksChangeNothing)
{
    auto expectRefused = [&](const CapturedAudioSamples& samples, const char* message) {
        EXPECT_THROW_CASE(state->write(samples), VoiceTypingError, text(), message);
    };
    const char* const missing = "Microphone samples are missing their capture timestamp.";
    expectRefused(stateBlock(100, std::nullopt), missing);
    expectRefused(stateBlock(0, 1.0), missing);
    auto stereo = stateBlock(100, 1.0);
    stereo.channelCount = 2;
    // Two channels of 100 frames need 200 samples; with the size right, the channel count is the
    // only reason left to refuse.
    stereo.planarSamples.resize(200);
    expectRefused(stereo, missing);
    expectRefused(stateBlock(100, 1.0, 0.1f, 0), missing);
    EXPECT_EQ(frames(), 0);
    EXPECT_FALSE(state->withLock([](VoiceRecordingState::Fields& f) { return f.firstTime; }).has_value());

    state->write(stateBlock(1600, 10.0));
    // A gap of exactly 300 s is refused; what was written stays.
    expectRefused(stateBlock(100, 10.1 + 300.0), "Microphone timing changed unexpectedly. Audio was retained.");
    EXPECT_EQ(frames(), 1600);
    EXPECT_EQ(blocksWritten(), 1);

    state->close();
    expectRefused(stateBlock(100, 10.1), missing);
    state->withLock([](VoiceRecordingState::Fields& f) {
        EXPECT_TRUE(f.closed);
        EXPECT_EQ(f.capturedCallbackCount, 1) << "the counters stay readable";
    });
    SF_INFO info {};
    EXPECT_EQ(readFile(url, info).size(), 1600u);
}

// The level maps linearly to decibels from -60 to 0: 0 gives 10^(-60/20) = 0.001 and 1 gives 1.
TEST_F(VoiceRecordingStateTest, LevelZeroIsAThousandthAndFullScaleIsOne)
{
    struct Case {
        float normalized;
        float rms;
    };
    for (auto c : { Case { 0, 0.001f }, Case { 1, 1 } }) {
        // Each block lasts 160 / 16000 = 0.01 s, so a start moved by the number of blocks written
        // follows on without a gap.
        auto samples = stateBlock(160, 1.0 + blocksWritten() * 0.01);
        samples.normalizedRMS = c.normalized;
        state->write(samples);
        EXPECT_FLOAT_EQ(state->withLock([](VoiceRecordingState::Fields& f) { return f.rms; }), c.rms);
    }
}

// The parent folder does not exist and create() does not make it. The file layer's own error must
// come through, not a VoiceTypingError.
TEST_F(VoiceRecordingStateTest, AFileThatCannotBeCreatedIsTheWritersError)
{
    EXPECT_THROW_CASE(VoiceRecordingState::create(folder.path() / "missing" / "audio.caf"), platform::AudioFileError,
        kind(), platform::AudioFileError::Kind::openFailed);
}

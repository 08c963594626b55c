/*
 * Plays tone files through an audio player that streams from disk into a model of the audio
 * hardware. A test scheduler supplies the clock for both, so playback moves on when a test
 * advances time and results do not depend on the machine's speed. The tests compare three things:
 * the player's position, the frames written to the output, and the finish calls recorded by a
 * delegate.
 */
#include "Platform/AudioEngine/FileStreamAudioPlayer.h"

#include "Platform/AudioFiles/AudioFile.h"
#include "Platform/AudioHardware/AudioHardwareModel.h"
#include "Platform/Async/TestScheduler.h"

#include "TestSupport/SoundFile.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace orvek::platform;
using namespace std::chrono_literals;

namespace {

struct FileStreamDelegate : AudioPlayerDelegate {
    // One entry per finished playback, true for success. playOut() takes the first entry as its
    // signal to stop.
    std::vector<bool> finishes;
    int decodeErrors = 0;
    void audioPlayerDidFinishPlaying(AudioPlayer&, bool successfully) override { finishes.push_back(successfully); }
    void audioPlayerDecodeErrorDidOccur(AudioPlayer&, const std::optional<std::string>&) override { ++decodeErrors; }
};

class FileStreamAudioPlayerTest : public ::testing::Test {
protected:
    TestScheduler scheduler;
    // Uses the scheduler's clock in its initializer, so the scheduler has to be declared above it.
    std::shared_ptr<AudioHardwareModel> model = std::make_shared<AudioHardwareModel>(scheduler.clock());
    AudioObjectID speakers = 0;
    std::shared_ptr<FileStreamDelegate> delegate = std::make_shared<FileStreamDelegate>();
    orvek::testing::TemporaryDirectory folder;

    void SetUp() override
    {
        // The only device, so removing it later leaves the model with no other output.
        speakers = model->addDevice({ .uid = "spk", .outputStreams = { { 2, fourCC("spkr") } } });
        model->setDefaultOutputDevice(speakers);
    }

    // A tone of amplitude 0.5 at 8 kHz, mono, as a CAF file on disk.
    std::shared_ptr<FileStreamAudioPlayer> tonePlayer(double seconds)
    {
        auto samples = orvek::testing::sineTone(seconds, 8000, 1, 0.5f, 1000);
        // The file name is fixed: a second call within a test would overwrite the file of the
        // first player.
        orvek::testing::writeSoundFile(folder / "tone.caf", samples, 8000, 1, SF_FORMAT_CAF | SF_FORMAT_FLOAT);
        auto player = FileStreamAudioPlayer::create(folder / "tone.caf", model, scheduler.clock());
        player->setDelegate(delegate);
        return player;
    }

    // Sums over the output's streams, so the count does not depend on how many the player uses.
    // Tests that play more than once compare the difference between two readings.
    [[nodiscard]] std::uint64_t framesWritten() const
    {
        auto streams = model->output().streams();
        std::uint64_t total = 0;
        for (const auto& stream : streams)
            total += stream.framesWritten;
        return total;
    }

    // Moves time in feed-sized steps until the playback ends (or `limit` passes).
    void playOut(std::chrono::milliseconds limit)
    {
        // Returns at once if a finish is already recorded, so a test must clear the list before
        // playing out a second time.
        for (auto passed = 0ms; passed < limit && delegate->finishes.empty(); passed += 50ms)
            scheduler.advance(50ms);
    }
};

} // namespace

TEST_F(FileStreamAudioPlayerTest, StreamsALongFileAheadOfThePlayheadAndFinishesOnce)
{
    auto player = tonePlayer(10);
    EXPECT_DOUBLE_EQ(player->duration(), 10);
    EXPECT_EQ(player->numberOfChannels(), 1u);
    ASSERT_TRUE(player->play());
    EXPECT_TRUE(player->isPlaying());
    // Only about a second is queued at any time, however long the file.
    for (int step = 0; step < 20; ++step) {
        scheduler.advance(250ms);
        auto heard = player->currentTime() * 8000;
        // At most 1.3 s, or 10400 frames, may be written ahead of the playhead. After the first
        // step, at 0.25 s, that allows about 12400 of the 80000 frames, so loading the whole file
        // at once would fail.
        EXPECT_LE(static_cast<double>(framesWritten()), heard + 8000 * 1.3) << "step " << step;
    }
    // 20 steps of 250 ms.
    EXPECT_NEAR(player->currentTime(), 5, 0.1);
    playOut(10s);
    EXPECT_EQ(delegate->finishes, std::vector<bool> { true });
    EXPECT_EQ(framesWritten(), 80000u) << "every frame once, no gap";
    EXPECT_FALSE(player->isPlaying());
    // Time goes on after the end, which would bring out a second finish call if there were one.
    scheduler.advance(2s);
    EXPECT_EQ(delegate->finishes.size(), 1u);
}

TEST_F(FileStreamAudioPlayerTest, PauseSeekAndLoopsKeepTheirPositions)
{
    auto player = tonePlayer(4);
    ASSERT_TRUE(player->play());
    scheduler.advance(1500ms);
    player->pause();
    auto paused = player->currentTime();
    EXPECT_NEAR(paused, 1.5, 0.1);
    scheduler.advance(2s);
    // Two seconds pass while paused, so a position derived directly from the clock would have
    // moved on to about 3.5.
    EXPECT_DOUBLE_EQ(player->currentTime(), paused) << "paused time stands still";

    player->setCurrentTime(3);
    EXPECT_DOUBLE_EQ(player->currentTime(), 3) << "a paused seek moves the position only";
    ASSERT_TRUE(player->play());
    scheduler.advance(500ms);
    EXPECT_NEAR(player->currentTime(), 3.5, 0.1);
    player->setCurrentTime(1);
    scheduler.advance(500ms);
    EXPECT_NEAR(player->currentTime(), 1.5, 0.1) << "a seek while playing plays on from there";
    // About 2.5 s of the 4 s file remain, well within the limit.
    playOut(5s);
    EXPECT_EQ(delegate->finishes, std::vector<bool> { true });
    EXPECT_DOUBLE_EQ(player->currentTime(), 0) << "a finished playback rewinds";

    // Needed because playOut() would otherwise stop on the finish recorded above.
    delegate->finishes.clear();
    player->setNumberOfLoops(2);
    player->setCurrentTime(3);
    // The plays and seeks above have already written frames, so the loops are measured from here.
    auto before = framesWritten();
    ASSERT_TRUE(player->play());
    playOut(12s);
    EXPECT_EQ(delegate->finishes, std::vector<bool> { true });
    // Starting at 3 s leaves 1 s of the file, and two loops add 4 s each: 9 s or 72000 frames, in
    // one playback with a single finish.
    EXPECT_EQ(framesWritten() - before, 8000u * (1 + 4 + 4)) << "the rest of the file, then two whole loops";

    EXPECT_THROW((void)FileStreamAudioPlayer::create(folder / "missing.caf", model, scheduler.clock()), AudioFileError);
}

TEST_F(FileStreamAudioPlayerTest, MetersTheVolumeAndEndsUnsuccessfullyWhenTheDeviceGoes)
{
    auto player = tonePlayer(3);
    player->setVolume(0.25f);
    player->setMeteringEnabled(true);
    ASSERT_TRUE(player->play());
    // Starts at the lowest power, so any reading above the floor replaces it.
    float peak = audioPlayerMinimumPeakPower;
    for (int step = 0; step < 10; ++step) {
        scheduler.advance(100ms);
        // peakPower() is read after updateMeters() in each round, so that the reading belongs to
        // the time just played.
        player->updateMeters();
        peak = std::max(peak, player->peakPower(0));
    }
    // The meter shows the level after the volume: 0.25 * 0.5 is 0.125, or about -18.06 dB. At full
    // volume the tone would give about -6.02 dB.
    EXPECT_NEAR(peak, 20 * std::log10(0.25 * 0.5), 0.05);
    player->setMeteringEnabled(false);
    player->updateMeters();
    EXPECT_EQ(player->peakPower(0), audioPlayerMinimumPeakPower);

    // One second of three has played, so the finish comes from the lost device and not from the
    // end of the file.
    model->removeDevice(speakers);
    playOut(3s);
    EXPECT_EQ(delegate->finishes, std::vector<bool> { false });
    EXPECT_FALSE(player->isPlaying());
}

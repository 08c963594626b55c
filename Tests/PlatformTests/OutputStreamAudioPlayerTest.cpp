/*
 * Plays a short tone through a modelled output device and checks position, meters, written frames
 * and delegate calls. The model runs on the test scheduler's clock, so playback moves only when a
 * test advances the scheduler, and exact numbers can be expected. Most tests create a player,
 * start it and step it until the shared delegate has recorded a finish. Latency, a lagging clock
 * and faults are set on the model's output to separate the end of the sound from what the stream's
 * clock says.
 */
#include "Platform/AudioEngine/OutputStreamAudioPlayer.h"

#include "Platform/AudioHardware/AudioHardwareModel.h"
#include "Platform/Async/TestScheduler.h"

#include "TestSupport/PlayerReadings.h"
#include "TestSupport/SoundFile.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

using namespace orvek::platform;
using namespace std::chrono_literals;

namespace {

// Counts what the player reports, with the player's position at each report.
struct RecordingDelegate : AudioPlayerDelegate {
    std::vector<bool> finishes;
    std::vector<double> finishPositions;
    int decodeErrors = 0;
    void audioPlayerDidFinishPlaying(AudioPlayer& player, bool successfully) override
    {
        finishes.push_back(successfully);
        // Read inside the callback, so it shows the position a delegate sees at that moment and
        // not one set after it returns.
        finishPositions.push_back(player.currentTime());
    }
    void audioPlayerDecodeErrorDidOccur(AudioPlayer&, const std::optional<std::string>&) override { ++decodeErrors; }
};

class OutputStreamAudioPlayerTest : public ::testing::Test {
protected:
    TestScheduler scheduler;
    std::shared_ptr<AudioHardwareModel> model = std::make_shared<AudioHardwareModel>(scheduler.clock());
    AudioObjectID speakers = 0;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    orvek::testing::TemporaryDirectory folder;

    void SetUp() override
    {
        // Without a default output device the players would have nowhere to open a stream, so this
        // comes before every test.
        speakers = model->addDevice({ .uid = "spk", .outputStreams = { { 2, fourCC("spkr") } } });
        model->setDefaultOutputDevice(speakers);
    }

    // A 200 ms tone of amplitude 0.5 at 48 kHz, mono, as a CAF file's bytes.
    std::shared_ptr<OutputStreamAudioPlayer> tonePlayer(double seconds = 0.2)
    {
        // At 48 kHz the default 0.2 s makes 9600 frames, the count the tests expect to be written.
        auto samples = orvek::testing::sineTone(seconds, 48000, 1, 0.5f, 1000);
        orvek::testing::writeSoundFile(folder / "tone.caf", samples, 48000, 1, SF_FORMAT_CAF | SF_FORMAT_FLOAT);
        auto player = OutputStreamAudioPlayer::create(orvek::testing::readBytes(folder / "tone.caf"), model);
        player->setDelegate(delegate);
        return player;
    }
};

} // namespace

TEST_F(OutputStreamAudioPlayerTest, TheVolumeReachesTheOutputAndTheMeters)
{
    auto player = tonePlayer();
    player->setVolume(0.175f);
    player->setMeteringEnabled(true);
    ASSERT_TRUE(player->prepareToPlay());
    ASSERT_TRUE(player->play());

    float peak = audioPlayerMinimumPeakPower;
    // Sixty steps of 4 ms cover 240 ms, enough for the 200 ms tone, and they bound the loop if the
    // finish never comes.
    for (int pass = 0; pass < 60 && delegate->finishes.empty(); ++pass) {
        scheduler.advance(4ms);
        player->updateMeters();
        // The meter is read after each step and only the largest value is kept, since a single
        // reading may miss the peak.
        peak = std::max(peak, player->peakPower(0));
    }
    // The volume scales the amplitude before it is metered: 0.175 × 0.5 = 0.0875, which is about
    // −21.16 dB.
    EXPECT_NEAR(peak, 20 * std::log10(0.175 * 0.5), 0.01);
    EXPECT_EQ(player->peakPower(1), audioPlayerMinimumPeakPower) << "a channel the sound lacks";
    auto streams = model->output().streams();
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].device, speakers);
    // The device has two channels, but the stream is opened with the sound's single one, so 9600
    // written frames are the whole tone.
    EXPECT_EQ(streams[0].format,
        AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, 48000, 1, AudioChannelLayout::interleaved));
    EXPECT_EQ(streams[0].framesWritten, 9600u);
    EXPECT_NEAR(streams[0].peakAmplitude, 0.175 * 0.5, 1e-4);
}

TEST_F(OutputStreamAudioPlayerTest, TheDelegateHearsOneSuccessAfterTheDrainAndThePlayheadReachesTheEndFirst)
{
    model->output().setLatency(30ms);
    auto player = tonePlayer();
    ASSERT_TRUE(player->play());

    double largest = 0;
    int passes = 0;
    // The counter rises only when another step follows, so after the loop it equals the number of
    // 4 ms steps taken.
    while (delegate->finishes.empty() && passes++ < 200) {
        EXPECT_GE(player->currentTime(), largest) << "the playhead never moves back before the delegate ran";
        largest = std::max(largest, player->currentTime());
        scheduler.advance(4ms);
    }
    EXPECT_EQ(delegate->finishes, std::vector { true });
    EXPECT_GE(largest, player->duration() - 0.05);
    // 200 ms of sound plus 30 ms of latency, polled in 4 ms steps.
    EXPECT_EQ(passes, 58);
    scheduler.advance(1s);
    // A further second must bring no second report.
    EXPECT_EQ(delegate->finishes.size(), 1u);
    EXPECT_DOUBLE_EQ(player->currentTime(), player->duration()) << "a played-out player stands at its end";
}

TEST_F(OutputStreamAudioPlayerTest, APlayedOutPlayerReportsWhatItPlayedThoughTheStreamClockLags)
{
    // The stream's clock runs later than the whole cue lasts, so while playing the playhead never
    // leaves 0 and the meters hear nothing; the drain's answer alone says the cue was heard. The
    // player is polled as the cue service polls it, then read once more after the finish.
    model->output().setTimingLag(500ms);
    // The lag of 500 ms outlasts even the looped case, which plays the 200 ms tone twice in 400
    // ms. The last two cases check that pausing or stopping after the finish does not lose the end
    // position or its peak.
    struct Case {
        const char* name;
        std::int64_t loops;
        std::function<void(AudioPlayer&)> afterFinish;
    };
    const Case cases[] = {
        { "once", 0, [](AudioPlayer&) {} },
        { "looped", 1, [](AudioPlayer&) {} },
        { "paused after the finish", 0, [](AudioPlayer& player) { player.pause(); } },
        { "stopped after the finish", 0, [](AudioPlayer& player) { player.stop(); } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The delegate is shared by all cases, so the records of the last one are cleared first.
        delegate->finishes.clear();
        delegate->finishPositions.clear();
        auto player = tonePlayer();
        player->setNumberOfLoops(c.loops);
        player->setVolume(0.175f);
        player->setMeteringEnabled(true);
        ASSERT_TRUE(player->play());

        orvek::testing::PlayerReadings readings;
        auto read = [&] { readings.read(*player); };
        for (int pass = 0; pass < 200 && delegate->finishes.empty(); ++pass) {
            read();
            scheduler.advance(4ms);
        }
        ASSERT_EQ(delegate->finishes, std::vector { true });
        // These two checks come before the read that follows the finish, so they show what the
        // stream's clock alone gave.
        EXPECT_EQ(readings.largestPlayhead, 0) << "the lagging clock alone never moves";
        EXPECT_EQ(readings.largestPeak, audioPlayerMinimumPeakPower);
        c.afterFinish(*player);
        read();
        // The position already stands at the end while the delegate runs, so a delegate that asks
        // for it gets the full duration.
        EXPECT_EQ(delegate->finishPositions, std::vector { player->duration() });
        EXPECT_DOUBLE_EQ(readings.largestPlayhead, player->duration());
        EXPECT_NEAR(readings.largestPeak, 20 * std::log10(0.175 * 0.5), 0.01);
        // The first read after the finish took the peak of the whole cue; a second update must
        // fall back to the minimum and not report it again.
        player->updateMeters();
        EXPECT_EQ(player->peakPower(0), audioPlayerMinimumPeakPower) << "the end is metered once";

        // Played again, the sound starts from its beginning, and the meters hear only the new
        // playback (a silent one here).
        auto written = [&] {
            std::uint64_t frames = 0;
            for (const auto& stream : model->output().streams())
                frames += stream.framesWritten;
            return frames;
        };
        auto before = written();
        player->setNumberOfLoops(0);
        player->setVolume(0);
        ASSERT_TRUE(player->play());
        // The player stood at its end until now, so the new play must drop that position.
        EXPECT_EQ(player->currentTime(), 0);
        // Nothing has advanced the scheduler since play(), so the whole tone is handed over before
        // play() returns. With the loops set back to 0 that is one pass of 9600 frames.
        EXPECT_EQ(written() - before, 9600u);
        scheduler.advance(1s);
        EXPECT_EQ(delegate->finishes, (std::vector { true, true }));
        player->updateMeters();
        // At volume 0 the new playback is silent, so a peak left over from the first one would
        // show here.
        EXPECT_EQ(player->peakPower(0), audioPlayerMinimumPeakPower);
    }
}

TEST_F(OutputStreamAudioPlayerTest, StopCallsNoDelegateAndPauseKeepsThePosition)
{
    // Without latency the playhead equals the time played, so 50 ms of clock give a position of
    // 0.05 s.
    model->output().setLatency(0ms);
    auto player = tonePlayer();
    ASSERT_TRUE(player->play());
    scheduler.advance(50ms);
    player->pause();
    EXPECT_NEAR(player->currentTime(), 0.05, 1e-3);
    // The clock moves on by 100 ms while the player is paused, and the position must not follow
    // it.
    scheduler.advance(100ms);
    EXPECT_NEAR(player->currentTime(), 0.05, 1e-3);

    ASSERT_TRUE(player->play());
    scheduler.advance(50ms);
    // Playing again continues from 0.05 s and does not start over, so another 50 ms lead to 0.10
    // s.
    EXPECT_NEAR(player->currentTime(), 0.10, 1e-3);
    player->stop();
    // Long enough for the remaining 100 ms to have played out, so a finish that stop() failed to
    // prevent would have arrived.
    scheduler.advance(1s);
    EXPECT_TRUE(delegate->finishes.empty());
    EXPECT_NEAR(player->currentTime(), 0.10, 1e-3);
    EXPECT_TRUE(model->output().streams().at(0).closed);
}

TEST_F(OutputStreamAudioPlayerTest, OutputFaults)
{
    using Faults = AudioOutputModel::Faults;
    // The expected result of each fault: whether preparing and playing succeed, what the delegate
    // hears and where the playhead ends up.
    struct Case {
        const char* name;
        Faults faults;
        bool removeDevice;
        bool starts;
        std::vector<bool> finishes;
        bool playheadAtEnd;
    };
    // A play that cannot start says so only through its return value and calls no delegate. A
    // stream that never drains gets its playhead to the end without a finish, a stalled one stays
    // short of the end, and a removed device brings a finish with false.
    const Case cases[] = {
        { "open refused", { .refuseOpen = AudioHardwareStatus::unspecified }, false, false, {}, false },
        { "start refused", { .refuseStart = AudioHardwareStatus::unspecified }, false, false, {}, false },
        { "never drains", { .neverDrain = true }, false, true, {}, true },
        { "stalls", { .stall = true }, false, true, {}, false },
        { "device removed", {}, true, true, { false }, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate->finishes.clear();
        model->output().setFaults(c.faults);
        auto player = tonePlayer();

        // A refused start is expected to fail here as well, not just in play().
        EXPECT_EQ(player->prepareToPlay(), c.starts);
        EXPECT_EQ(player->play(), c.starts);
        // Takes the tone 40 ms in, so the device disappears during playback, with 160 ms still to
        // go.
        scheduler.advance(40ms);
        if (c.removeDevice)
            model->removeDevice(speakers);
        scheduler.advance(2s);
        EXPECT_EQ(delegate->finishes, c.finishes);
        if (c.playheadAtEnd)
            EXPECT_DOUBLE_EQ(player->currentTime(), player->duration());
        else
            EXPECT_LT(player->currentTime(), player->duration() - 0.05);

        // Ends this case's player before the faults are lifted, so that it cannot go on playing
        // into the next case.
        player->stop();
        model->output().setFaults({});
        if (c.removeDevice) {
            // The removed device is replaced by a new object with an id of its own, which must be
            // made the default again before another case can play.
            speakers = model->addDevice({ .uid = "spk", .outputStreams = { { 2, fourCC("spkr") } } });
            model->setDefaultOutputDevice(speakers);
        }
    }
}

TEST_F(OutputStreamAudioPlayerTest, APlayAskedForWhileTheFinishIsToldPlaysAgain)
{
    // A delegate (or a thread it wakes) may ask for the next play before the finish is complete:
    // that play is not lost to the finishing state, and plays the whole sound once more.
    struct ReplayingDelegate : RecordingDelegate {
        bool replay = true;
        bool replayed = false;
        void audioPlayerDidFinishPlaying(AudioPlayer& player, bool successfully) override
        {
            // Records the finish before replaying, so the entries stay in order even though play()
            // is called from inside the callback.
            RecordingDelegate::audioPlayerDidFinishPlaying(player, successfully);
            // The flag is cleared as it is read, so the second finish does not start a third play.
            if (std::exchange(replay, false))
                replayed = player.play();
        }
    };
    auto replaying = std::make_shared<ReplayingDelegate>();
    auto player = tonePlayer();
    // Takes the place of the fixture's delegate, which tonePlayer() has just set.
    player->setDelegate(replaying);
    ASSERT_TRUE(player->play());
    // Two plays of 200 ms fit well within the 800 ms that 200 steps allow.
    for (int pass = 0; pass < 200 && replaying->finishes.size() < 2; ++pass)
        scheduler.advance(4ms);
    EXPECT_TRUE(replaying->replayed);
    EXPECT_EQ(replaying->finishes, (std::vector { true, true }));
    EXPECT_DOUBLE_EQ(player->currentTime(), player->duration());
}

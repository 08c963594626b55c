/*
 * Drives SessionPlayback by hand: a TestScheduler supplies the clock, so time passes only when a
 * test calls advance(). The fixture gives the playback a factory that opens scripted players and
 * keeps the newest one, which lets a test compare the playhead with the audio's own position. A
 * test loads a session, toggles, seeks or advances, and then reads time, playing and
 * audioUnavailable. The last test uses a file player and a modelled output device instead of the
 * script, and one small test covers the notifications of MicrophoneMeter.
 */
#include "OrvekNative/Bridge/PlaybackClock.h"
#include "OrvekNative/Design/MicrophoneMeter.h"
#include "OrvekNative/Review/SessionPlayback.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/AudioEngine/ScriptedAudioPlayer.h"
#include "Platform/AudioHardware/AudioHardwareModel.h"
#include "TestSupport/CafFixture.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

using namespace orvek;
using namespace std::chrono_literals;
using platform::ScriptedAudioPlayer;

namespace {

class SessionPlaybackTest : public ::testing::Test {
protected:
    SessionPlaybackTest()
    {
        // Plain text is enough, since the scripted factory only asks whether the file exists. The
        // stream is a temporary that closes at the end of this statement, so the file is complete
        // before the test body runs.
        std::ofstream(folder.path() / "audio.caf") << "narration";
    }

    // A clock whose players are scripted: a file that exists opens as a player of `audioSeconds`.
    std::shared_ptr<SessionPlayback> makePlayback()
    {
        // Playback and player share this clock, so one advance() moves both in step and a test has
        // to create drift itself.
        auto clock = scheduler.clock();
        return std::make_shared<SessionPlayback>(
            [this, clock](const std::filesystem::path& path) -> std::shared_ptr<platform::AudioPlayer> {
                // load() turns this exception into audioUnavailable. The throw comes before the
                // counter, so a failed open is not counted in opened.
                if (!std::filesystem::exists(path))
                    throw std::runtime_error("no such file");
                ScriptedAudioPlayer::Script script;
                // Read when a file is opened, not when the playback is made, so a test can still
                // change audioSeconds before it calls load().
                script.duration = audioSeconds;
                script.finish = ScriptedAudioPlayer::Finish::never;
                player = std::make_shared<ScriptedAudioPlayer>(script, clock);
                ++opened;
                return player;
            },
            clock);
    }

    static Session session(double duration, double audioOffset = 0)
    {
        Session value;
        value.duration = duration;
        value.audioOffset = audioOffset;
        return value;
    }

    platform::TestScheduler scheduler;
    orvek::testing::TemporaryDirectory folder;
    double audioSeconds = 15;
    std::shared_ptr<ScriptedAudioPlayer> player;
    int opened = 0;
};

} // namespace

TEST_F(SessionPlaybackTest, SeeksTogglesAndTheEndFollowTheClockRules)
{
    auto playback = makePlayback();
    playback->load(session(15), folder.path());
    EXPECT_FALSE(playback->audioUnavailable.get());

    struct Step {
        const char* what;
        std::function<void()> act;
        double time;
        bool playing;
    };
    // The steps share one playback and each starts from the state the previous one left, so their
    // order matters. A seek without a second argument keeps the playing state: seek(15) stays
    // paused, while seek(-3) plays on from 0. Targets are held within 0 to 15, and the final
    // advance from 4 by 20 s ends at 15, not 24.
    const std::vector<Step> steps {
        { "seek to the end", [&] { playback->seek(15); }, 15, false },
        { "toggle at the end plays from the start", [&] { playback->toggle(); }, 0, true },
        { "seek past the end with play does not start", [&] { playback->seek(20, true); }, 15, false },
        { "NaN lands on 0 and plays", [&] { playback->seek(std::numeric_limits<double>::quiet_NaN(), true); }, 0, true },
        { "one second later", [&] { scheduler.advance(1s); }, 1, true },
        { "seek -3 while playing restarts from 0", [&] { playback->seek(-3); }, 0, true },
        { "late ticks do not slow the playhead", [&] { scheduler.advance(300ms); }, 0.3, true },
        { "seek with play false pauses", [&] { playback->seek(4, false); }, 4, false },
        { "toggle plays on", [&] { playback->toggle(); }, 4, true },
        { "to the end: stops on the last instant", [&] { scheduler.advance(20s); }, 15, false },
    };
    for (const auto& step : steps) {
        step.act();
        EXPECT_NEAR(playback->time.get(), step.time, 1e-9) << step.what;
        EXPECT_EQ(playback->playing.get(), step.playing) << step.what;
    }
    EXPECT_FALSE(player->isPlaying()) << "the audio stops with the clock";
}

TEST_F(SessionPlaybackTest, TheAudioSoundsOnlyInsideItsRangeAndDriftBeyondATolerance)
{
    // Offset 2: silent until the playhead reaches the audio's start.
    auto playback = makePlayback();
    audioSeconds = 10;
    playback->load(session(15, 2), folder.path());
    playback->toggle();
    EXPECT_FALSE(player->isPlaying());
    scheduler.advance(1950ms);
    EXPECT_FALSE(player->isPlaying());
    scheduler.advance(50ms);
    EXPECT_TRUE(player->isPlaying());
    EXPECT_NEAR(player->currentTime(), 0, 1e-6);

    // Drift: 0.15 s is left alone, 0.25 s is corrected to the playhead.
    scheduler.advance(1s); // playhead 3, audio 1
    // The audio position should be the playhead minus the offset, 3 - 2 = 1. Set back to 0.85, the
    // player reaches 0.90 after 50 ms while 1.05 is due; the gap of 0.15 is left as it is.
    player->setCurrentTime(1 - 0.15);
    scheduler.advance(50ms);
    EXPECT_NEAR(player->currentTime(), 1.05 - 0.15, 1e-6);
    // Now the player starts from 0.80 with 1.05 due. At the next reading the playhead is 3.1, so
    // the corrected position is 3.1 - 2 = 1.1 rather than 0.85.
    player->setCurrentTime(1.05 - 0.25);
    scheduler.advance(50ms);
    EXPECT_NEAR(player->currentTime(), 1.1, 1e-6);

    // A 10 s file in a 15 s session: after its end the player pauses and the clock goes on.
    scheduler.advance(9s); // playhead 12.1, audio 10.1
    EXPECT_FALSE(player->isPlaying());
    EXPECT_TRUE(playback->playing.get());
    // 12.1 + 5 would pass the session's end; the playhead stops on exactly 15, hence the
    // comparison without a tolerance.
    scheduler.advance(5s);
    EXPECT_EQ(playback->time.get(), 15);
    EXPECT_FALSE(playback->playing.get());

    // A paused seek leaves the player where it was; the next start positions it.
    const double before = player->currentTime();
    const int plays = player->playCount();
    playback->seek(6, false);
    EXPECT_EQ(player->currentTime(), before);
    EXPECT_EQ(player->playCount(), plays);
    // With the playhead at 6 and an offset of 2, starting has to move the player to 4.
    playback->toggle();
    EXPECT_NEAR(player->currentTime(), 4, 1e-6);
    EXPECT_TRUE(player->isPlaying());
}

TEST_F(SessionPlaybackTest, LoadingStopsRewindsAndReplacesThePlayer)
{
    auto playback = makePlayback();
    playback->load(session(15), folder.path());
    // This copy keeps the first player alive and readable after the second load overwrites the
    // fixture's pointer.
    auto first = player;
    playback->toggle();
    scheduler.advance(2s);
    playback->load(session(8), folder.path());
    EXPECT_FALSE(playback->playing.get());
    EXPECT_EQ(playback->time.get(), 0);
    EXPECT_FALSE(first->isPlaying());
    EXPECT_NE(player, first);
    EXPECT_EQ(opened, 2);

    // A folder without audio.caf: the clock runs silently.
    orvek::testing::TemporaryDirectory empty;
    playback->load(session(8), empty.path());
    EXPECT_TRUE(playback->audioUnavailable.get());
    playback->toggle();
    scheduler.advance(1s);
    EXPECT_NEAR(playback->time.get(), 1, 1e-9);

    // Nothing loaded or no length: start refuses, toggle only rewinds, seeks land on 0.
    auto idle = makePlayback();
    idle->toggle();
    EXPECT_FALSE(idle->playing.get());
    idle->load(session(0), folder.path());
    idle->seek(3, true);
    EXPECT_EQ(idle->time.get(), 0);
    EXPECT_FALSE(idle->playing.get());

    // A released clock's pending tick does nothing.
    playback.reset();
    scheduler.advance(1s);
}

TEST(MicrophoneMeterTest, EveryAssignmentNotifiesEvenOfAnEqualLevel)
{
    MicrophoneMeter meter;
    EXPECT_EQ(meter.level.get(), 0.0F);
    int notified = 0;
    auto subscription = meter.level.observe([&] { ++notified; });
    meter.level = 0.5F;
    meter.level = 0.5F;
    // Exactly 2 also shows that observe() does not report the current level on subscribing, which
    // would make it 3.
    EXPECT_EQ(notified, 2);
}

TEST_F(SessionPlaybackTest, TheElectronHostReadsAndPausesItThroughItsClockInterface)
{
    auto playback = makePlayback();
    playback->load(session(10), folder.path());
    SessionPlaybackClock clock(playback);
    playback->toggle();
    scheduler.advance(1s);
    EXPECT_NEAR(clock.time(), 1, 1e-9);
    EXPECT_TRUE(clock.playing());
    EXPECT_FALSE(clock.audioUnavailable());
    clock.pause();
    EXPECT_FALSE(playback->playing.get());
}

TEST_F(SessionPlaybackTest, ARealNarrationFilePlaysAndRepositionsThroughTheOutput)
{
    // Replaces the placeholder text from the constructor, because this test's player has to decode
    // the file.
    orvek::testing::writeCafTone(folder.path() / "audio.caf", 2);
    auto hardware = std::make_shared<platform::AudioHardwareModel>(scheduler.clock());
    auto speakers = hardware->addDevice({ .uid = "spk", .outputStreams = { { 2, platform::fourCC("spkr") } } });
    hardware->setDefaultOutputDevice(speakers);
    auto playback = std::make_shared<SessionPlayback>(
        platform::FileStreamAudioPlayer::factory(hardware, scheduler.clock()), scheduler.clock());
    playback->load(session(3), folder.path());
    ASSERT_FALSE(playback->audioUnavailable.get());

    // Sums over the output's streams, so the total does not depend on whether a seek reuses a
    // stream or opens another.
    auto written = [&] {
        std::uint64_t total = 0;
        for (const auto& stream : hardware->output().streams())
            total += stream.framesWritten;
        return total;
    };
    playback->toggle();
    scheduler.advance(1s);
    EXPECT_GT(written(), 0u) << "the narration reaches the output";
    playback->seek(0.5);
    EXPECT_TRUE(playback->playing.get());
    scheduler.advance(1s);
    EXPECT_NEAR(playback->time.get(), 1.5, 1e-9);
    // The audio ends at 2 s while the clock runs on to the session's end.
    scheduler.advance(2s);
    // 1.5 + 2 would be 3.5, so the playhead is held at the session's 3 s.
    EXPECT_EQ(playback->time.get(), 3);
    EXPECT_FALSE(playback->playing.get());
    // 1 s before the seek and 1.5 s after it make 2.5 s of audio, more than the file's own 2 s
    // because half a second is heard twice. The check is a lower bound and leaves room below that
    // sum.
    EXPECT_GE(written(), 48000u * 2) << "from 0 to 1 s, then from 0.5 s to the file's end";
}

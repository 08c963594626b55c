// The movie player: the playhead on virtual time (grid seeks, play, pause, the end), the picture
// at or before the playhead, and a real two-second MP4 written by the movie writer and decoded
// back, forwards and after seeks back.

#include "Platform/Async/TestScheduler.h"
#include "Platform/AudioEngine/AudioPlayer.h"
#include "Platform/AudioHardware/AudioHardwareModel.h"
#include "Platform/Movie/AudioExport.h"
#include "Platform/Movie/MovieCombiner.h"
#include "Platform/Movie/MovieError.h"
#include "Platform/Movie/MoviePlayerFFmpeg.h"
#include "Platform/Movie/MoviePlayerModel.h"
#include "Platform/Movie/MovieWriter.h"

#include "TestSupport/CafFixture.h"
#include "TestSupport/ExpectError.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>

namespace orvek::platform {
namespace {

// A one-pixel picture whose red component names it.
platform::images::SharedImage moviePlayerPicture(std::uint8_t name)
{
    return platform::images::share(platform::images::Image { 1, 1, { name, 0, 0, 255 } });
}

// The mean red level of a decoded picture.
double moviePlayerMeanRed(const platform::images::SharedImage& image)
{
    double sum = 0;
    const std::size_t count = std::size_t(image->width) * image->height;
    for (std::size_t i = 0; i < count; ++i)
        sum += image->pixels[i * 4];
    return sum / double(count);
}

class MoviePlayerTest : public ::testing::Test {
protected:
    void advance(double seconds)
    {
        scheduler.advance(std::chrono::nanoseconds(std::llround(seconds * 1e9)));
    }

    platform::TestScheduler scheduler;
    orvek::testing::TemporaryDirectory folder;
};

} // namespace

TEST_F(MoviePlayerTest, PlayheadFollowsTheClockAndSeeksOnTheGrid)
{
    platform::ScriptedMoviePlayer player(10, { { 0, moviePlayerPicture(1) }, { 2, moviePlayerPicture(2) } },
        scheduler.clock());
    EXPECT_EQ(player.currentTime(), 0);
    EXPECT_FALSE(player.isPlaying());

    // 1.2345 s is 740.7 units: the grid's 741.
    player.seek(1.2345);
    EXPECT_DOUBLE_EQ(player.currentTime(), 741.0 / 600.0);
    advance(3);
    EXPECT_DOUBLE_EQ(player.currentTime(), 741.0 / 600.0); // paused: the clock does not move it

    player.play();
    advance(1);
    EXPECT_NEAR(player.currentTime(), 741.0 / 600.0 + 1, 1e-9);
    EXPECT_EQ(player.currentImage()->pixels[0], 2); // 2.235 s: the picture from 2 s
    player.pause();
    advance(5);
    EXPECT_NEAR(player.currentTime(), 741.0 / 600.0 + 1, 1e-9);

    // Seeking outside the movie clamps; a non-finite time is ignored.
    player.seek(-4);
    EXPECT_EQ(player.currentTime(), 0);
    player.seek(std::nan(""));
    EXPECT_EQ(player.currentTime(), 0);
    player.seek(99);
    EXPECT_EQ(player.currentTime(), 10);

    // Playing from the end starts over; playing to the end stops there.
    player.play();
    EXPECT_EQ(player.currentTime(), 0);
    advance(12);
    EXPECT_EQ(player.currentTime(), 10);
    EXPECT_FALSE(player.isPlaying());
}

TEST_F(MoviePlayerTest, ScriptedPictureIsTheOneAtOrBeforeThePlayhead)
{
    platform::ScriptedMoviePlayer player(5, { { 1, moviePlayerPicture(1) }, { 3, moviePlayerPicture(3) } },
        scheduler.clock());
    struct Case {
        double time;
        std::uint8_t picture;
    };
    for (const Case c : { Case { 0, 1 }, Case { 1, 1 }, Case { 2.999, 1 }, Case { 3, 3 }, Case { 5, 3 } }) {
        player.seek(c.time);
        EXPECT_EQ(player.currentImage()->pixels[0], c.picture) << c.time;
    }
}

TEST_F(MoviePlayerTest, DecodesTheFrameAtOrBeforeTheTimeOfARealMovie)
{
    const auto path = folder.path() / "walkthrough.mp4";
    {
        // Four pictures of rising grey: from 0, 0.5, 1.0 and 1.4 s; the movie ends at 2 s.
        auto writer = platform::MovieWriter::create(path, 64, 36);
        const std::pair<std::int64_t, std::int64_t> timing[] = { { 0, 300 }, { 300, 300 }, { 600, 240 }, { 840, 360 } };
        std::uint8_t grey = 0;
        for (auto [start, duration] : timing) {
            platform::MovieFrameBuffer frame(64, 36);
            grey += 50;
            frame.fill(grey, grey, grey);
            writer->append(frame, start, duration);
        }
        writer->finish(1200);
    }

    auto player = platform::FFmpegMoviePlayer::create(path, scheduler.clock());
    EXPECT_NEAR(player->duration(), 2.0, 0.05);
    struct Case {
        double time;
        double grey;
    };
    // Forwards, then back (a seek to an earlier key frame), then ahead again.
    for (const Case c : { Case { 0, 50 }, Case { 0.4, 50 }, Case { 1.0, 150 }, Case { 1.2, 150 }, Case { 1.5, 200 },
             Case { 0.6, 100 }, Case { 0.2, 50 }, Case { 1.9, 200 } }) {
        player->seek(c.time);
        auto picture = player->currentImage();
        ASSERT_TRUE(picture) << c.time;
        EXPECT_EQ(picture->width, 64u);
        EXPECT_EQ(picture->height, 36u);
        EXPECT_NEAR(moviePlayerMeanRed(picture), c.grey, 8) << c.time;
    }

    // Playing moves the picture with the clock: from 0.5 s, 0.6 s later is the picture from 1.0 s.
    player->seek(0.5);
    player->play();
    advance(0.6);
    EXPECT_NEAR(moviePlayerMeanRed(player->currentImage()), 150, 8);
}

TEST_F(MoviePlayerTest, NarrationIsDecodedAtItsMovieTimeAndFollowsThePlayhead)
{
    const auto screen = folder.path() / "screen.mp4";
    const auto caf = folder.path() / "audio.caf";
    const auto m4a = folder.path() / "voice.m4a";
    const auto path = folder.path() / "walkthrough.mp4";
    {
        auto writer = MovieWriter::create(screen, 64, 36);
        MovieFrameBuffer frame(64, 36);
        frame.fill(90, 90, 90);
        writer->append(frame, 0, 600);
        writer->append(frame, 600, 600);
        writer->finish(1200);
    }
    orvek::testing::writeCafTone(caf, 1);
    AudioExport::exportM4A(caf, m4a, {});
    MovieCombiner::combine(screen, m4a, path, 2, 0.5, {});

    // Silence until about 0.5 s (the encoder's priming frame may start the track up to one AAC
    // frame earlier), then the tone.
    auto narration = FFmpegMoviePlayer::decodeNarration(path);
    ASSERT_TRUE(narration);
    EXPECT_EQ(narration->sampleRate, 48000);
    EXPECT_EQ(narration->channelCount, 1u);
    EXPECT_NEAR(narration->duration(), 1.5, 0.05);
    const double aacFrame = 1024.0 / 48000;
    const auto silentUntil = std::size_t((0.5 - aacFrame - 0.001) * 48000);
    for (std::size_t i = 0; i < silentUntil; ++i)
        ASSERT_EQ(narration->samples[i], 0.0f) << i;
    float loudest = 0;
    for (std::size_t i = 36000; i < 60000; ++i)
        loudest = std::max(loudest, std::abs(narration->samples[i]));
    EXPECT_GT(loudest, 0.2f);

    // A movie without audio has no narration.
    EXPECT_FALSE(FFmpegMoviePlayer::decodeNarration(screen));

    // On the audio hardware model the narration plays and pauses with the picture.
    auto hardware = std::make_shared<AudioHardwareModel>(scheduler.clock());
    const auto speakers = hardware->addDevice({ .uid = "spk", .outputStreams = { { 2, fourCC("spkr") } } });
    hardware->setDefaultOutputDevice(speakers);
    auto player = FFmpegMoviePlayer::create(path, scheduler.clock(), hardware);
    ASSERT_TRUE(player->narration());
    player->seek(1.0);
    player->play();
    EXPECT_TRUE(player->narration()->isPlaying());
    EXPECT_NEAR(player->narration()->currentTime(), 1.0, 0.05);
    player->pause();
    EXPECT_FALSE(player->narration()->isPlaying());
    EXPECT_FALSE(FFmpegMoviePlayer::create(path, scheduler.clock())->narration());
}

TEST_F(MoviePlayerTest, MissingOrDamagedFilesAreRefused)
{
    using Kind = platform::MovieError::Kind;
    EXPECT_THROW_CASE(platform::FFmpegMoviePlayer::create(folder.path() / "missing.mp4"), platform::MovieError, kind,
        Kind::cannotRead);
    std::ofstream(folder.path() / "damaged.mp4") << "not a movie at all";
    EXPECT_THROW_CASE(platform::FFmpegMoviePlayer::create(folder.path() / "damaged.mp4"), platform::MovieError, kind,
        Kind::cannotRead);
}

} // namespace orvek::platform

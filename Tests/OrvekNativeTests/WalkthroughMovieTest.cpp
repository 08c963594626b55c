/*
 * Takes WalkthroughMovie from its first frame to the finished file and reads the result back with
 * MovieFileInfo. The usual path is to put an audio.caf in a temporary folder, append images with
 * their times and call finish, which leaves walkthrough.mp4 in that folder; rebuild starts from
 * saved JPEG frames and their log instead. The asynchronous calls are spawned on the main executor
 * and the scheduler is run until idle, so the helpers return after the work has ended. Failures
 * are judged by the error and by what stays on disk, above all the staging folder.
 */
#include "OrvekNative/Movie/WalkthroughMovie.h"

#include "CaptureCore/Frames/FrameSample.h"
#include "OrvekNative/Shell/LocalError.h"
#include "Platform/Async/Enter.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/Core/CancellationError.h"
#include "Platform/Files/CocoaError.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Json/Json.h"
#include "Platform/Movie/MovieError.h"
#include "Platform/Movie/MovieFileInfo.h"

#include "TestSupport/CafFixture.h"
#include "TestSupport/ExpectError.h"
#include "TestSupport/TemporaryDirectory.h"

#include <fstream>
#include <gtest/gtest.h>

using namespace orvek;
using platform::MovieFileInfo;
using platform::MovieStreamInfo;
using Messages = WalkthroughMovie::Messages;
namespace images = platform::images;

namespace {

// An image of one colour, four bytes per pixel in RGBA order with no gap between rows. Alpha is
// 255 throughout, so it counts as an opaque screenshot.
images::SharedImage solid(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 3> colour)
{
    images::Image image { width, height, {} };
    image.pixels.reserve(std::size_t(width) * height * 4);
    for (std::size_t i = 0; i < std::size_t(width) * height; ++i)
        image.pixels.insert(image.pixels.end(), { colour[0], colour[1], colour[2], 255 });
    return images::share(std::move(image));
}

class WalkthroughMovieTest : public ::testing::Test {
protected:
    // Runs `work` on the main loop to its end; returns its value or rethrows its error.
    template <typename T, typename Work>
    T run(Work work)
    {
        auto task = platform::Task<T>::spawn(platform::mainExecutor(), std::move(work));
        // The task has to be finished before its result is asked for, so the scheduler runs first.
        scheduler.runUntilIdle();
        return task.result();
    }

    // The movies of one test share its folder and so the name walkthrough.mp4. A test that
    // finishes a second movie has to remove the first, because finish refuses to replace a file.
    std::shared_ptr<WalkthroughMovie> makeMovie(WalkthroughMovie::ExportCheck check = {})
    {
        return WalkthroughMovie::create(folder.path(), std::move(check));
    }

    void append(const std::shared_ptr<WalkthroughMovie>& movie, images::SharedImage image, double time)
    {
        run<void>([movie, image, time]() -> platform::Awaitable<void> {
            co_await platform::enter(*movie, movie->append(image, time));
        });
    }

    std::filesystem::path finish(const std::shared_ptr<WalkthroughMovie>& movie, double duration, double offset)
    {
        return run<std::filesystem::path>([movie, duration, offset]() -> platform::Awaitable<std::filesystem::path> {
            co_return co_await platform::enter(*movie, movie->finish(duration, offset));
        });
    }

    // A movie of 64 × 36 grey frames at `times`, finished with `duration` and `offset`.
    std::filesystem::path movieOf(const std::vector<double>& times, double duration, double offset = 0)
    {
        auto movie = makeMovie();
        for (double time : times)
            append(movie, solid(64, 36, { 90, 90, 90 }), time);
        return finish(movie, duration, offset);
    }

    // The video packets of the finished movie as (start, duration) in 1/600 s.
    std::vector<std::pair<std::int64_t, std::int64_t>> videoTiming(const std::filesystem::path& path)
    {
        // The movie must hold a video stream, since the search ends only when it meets one. The
        // index counts streams of all kinds, because packets() is given the stream's place in the
        // file.
        const MovieFileInfo info = MovieFileInfo::read(path);
        int index = 0;
        while (info.streams[std::size_t(index)].kind != MovieStreamInfo::Kind::video)
            ++index;
        // The expected numbers rest on this time base: 600 units are one second.
        EXPECT_EQ(info.streams[std::size_t(index)].timeBaseDenominator, 600);
        std::vector<std::pair<std::int64_t, std::int64_t>> timing;
        for (const auto& packet : MovieFileInfo::packets(path, index))
            timing.emplace_back(packet.pts, packet.duration);
        return timing;
    }

    // Looks only at the direct children of the folder, which is where a staging folder lies, and
    // knows it by the start of its name.
    bool stagingLeft() const
    {
        for (const auto& item : std::filesystem::directory_iterator(folder.path())) {
            if (item.path().filename().string().starts_with(".movie-"))
                return true;
        }
        return false;
    }

    platform::TestScheduler scheduler;
    orvek::testing::TemporaryDirectory folder;
};

} // namespace

TEST_F(WalkthroughMovieTest, FramesLastUntilTheNextScreenshot)
{
    using Timing = std::vector<std::pair<std::int64_t, std::int64_t>>;
    struct Case {
        const char* name;
        std::vector<double> times;
        double duration;
        Timing expected;
    };
    // Case one: the frame at 1.3 s is moved to 0 and lasts until 2 s, which is 1200 units; the
    // second fills the rest up to 3 s, 1800. Case two: the two frames at 1 s cannot share a start,
    // so the first of them gets one unit and the other runs from 601 to 1800, which is 1199. Case
    // four: a frame at 12 s in a movie of 10 s keeps its place at 7200 and gets one unit.
    const Case cases[] = {
        { "the first screenshot starts the movie at 0", { 1.3, 2 }, 3, { { 0, 1200 }, { 1200, 600 } } },
        { "a repeated time lasts 1/600 s", { 0, 1, 1 }, 3, { { 0, 600 }, { 600, 1 }, { 601, 1199 } } },
        { "the movie ends at the duration", { 0, 9 }, 10, { { 0, 5400 }, { 5400, 600 } } },
        { "a screenshot after the duration", { 0, 12 }, 10, { { 0, 7200 }, { 7200, 1 } } },
    };
    orvek::testing::writeCafTone(folder.path() / "audio.caf", 13);
    for (const Case& c : cases) {
        // Finish fails when the file exists, so the movie of the case before has to go.
        std::filesystem::remove(folder.path() / "walkthrough.mp4");
        const auto path = movieOf(c.times, c.duration);
        EXPECT_EQ(path, folder.path() / "walkthrough.mp4") << c.name;
        EXPECT_EQ(videoTiming(path), c.expected) << c.name;
        EXPECT_FALSE(stagingLeft()) << c.name;
    }
}

TEST_F(WalkthroughMovieTest, MovieSizeKeepsTheLongerSideWithinLimitsAndEven)
{
    struct Case {
        int width, height, expectedWidth, expectedHeight;
    };
    // The longer side is capped at 2560, then both sides are rounded down to an even number, but
    // not below 2. For 3001 x 1001 the height becomes 1001 * 2560 / 3001, about 853.9, and then
    // 852; rounding to the nearest even number would give 854. For 2560 x 3 no scaling is needed
    // and 3 becomes 2.
    for (const Case c : { Case { 5120, 2880, 2560, 1440 }, Case { 3001, 1001, 2560, 852 }, Case { 1, 100, 2, 100 },
             Case { 1, 1, 2, 2 }, Case { 641, 361, 640, 360 }, Case { 2560, 3, 2560, 2 } }) {
        EXPECT_EQ(WalkthroughMovie::movieSize(c.width, c.height), std::pair(c.expectedWidth, c.expectedHeight))
            << c.width << " x " << c.height;
    }
}

TEST_F(WalkthroughMovieTest, LetterboxesAnImageOfAnotherShapeOnBlack)
{
    orvek::testing::writeCafTone(folder.path() / "audio.caf", 3);
    // The first image sets a 64 × 36 movie; a white square later is scaled to 36 × 36 and centred.
    auto movie = makeMovie();
    append(movie, solid(64, 36, { 250, 250, 250 }), 0);
    append(movie, solid(36, 36, { 250, 250, 250 }), 1);
    const auto path = finish(movie, 2, 0);
    const images::Image frame = MovieFileInfo::frame(path, 1);
    ASSERT_EQ(frame.width, 64u);
    ASSERT_EQ(frame.height, 36u);
    // Reads the first of the pixel's four bytes; the row length of 64 is the width asserted above.
    auto red = [&](int x, int y) { return int(frame.pixels[(std::size_t(y) * 64 + std::size_t(x)) * 4]); };
    // The borders are (64 - 36) / 2 = 14 pixels wide, so the square covers columns 14 to 49.
    // Columns 3 and 60 lie in the borders, 17 and 32 in the image. The limits of 40 and 200 leave
    // room for lossy encoding.
    for (int y : { 1, 18, 34 }) {
        EXPECT_LT(red(3, y), 40) << "black border at the left, row " << y;
        EXPECT_LT(red(60, y), 40) << "black border at the right, row " << y;
        EXPECT_GT(red(32, y), 200) << "the image in the middle, row " << y;
        EXPECT_GT(red(17, y), 200) << "the image's left part, row " << y;
    }
    // Column 3 of row 18 is border in the second frame but image in the first.
    EXPECT_GT(MovieFileInfo::frame(path, 0).pixels[(18 * 64 + 3) * 4], 200) << "a frame of the movie's shape fills it";

    // A 1-pixel-wide first image gives a movie 2 pixels wide.
    std::filesystem::remove(path);
    auto thin = makeMovie();
    append(thin, solid(1, 36, { 250, 250, 250 }), 0);
    EXPECT_EQ(MovieFileInfo::read(finish(thin, 1, 0)).first(MovieStreamInfo::Kind::video)->width, 2);
    EXPECT_FALSE(stagingLeft());
}

TEST_F(WalkthroughMovieTest, AnImageWithTransparencyIsDrawnOnBlackAlsoAtTheMovieSize)
{
    // Opaque screenshots of the movie's size go to the encoder as they are; one with transparency
    // must still be drawn on black, even though its size matches.
    orvek::testing::writeCafTone(folder.path() / "audio.caf", 3);
    images::Image translucent { 64, 36, {} };
    // Pixel 100 is opaque among translucent ones, so the image mixes both kinds of alpha. The
    // pixel probed below, 18 * 64 + 32 = 1184, is a translucent one.
    for (int i = 0; i < 64 * 36; ++i)
        translucent.pixels.insert(translucent.pixels.end(), { 200, 200, 200, i == 100 ? std::uint8_t(255) : std::uint8_t(128) });
    auto movie = makeMovie();
    append(movie, solid(64, 36, { 200, 200, 200 }), 0);
    append(movie, images::share(std::move(translucent)), 1);
    const auto path = finish(movie, 2, 0);
    auto red = [&](int index) { return int(MovieFileInfo::frame(path, index).pixels[(18 * 64 + 32) * 4]); };
    EXPECT_NEAR(red(0), 200, 12) << "the opaque screenshot as it is";
    // 200 * 128 / 255 is about 100; an encoder handed the pixels without blending would give about
    // 200.
    EXPECT_NEAR(red(1), 100, 12) << "half of the colour over black";
}

TEST_F(WalkthroughMovieTest, FinishRefusesAMovieWithoutFramesOrTime)
{
    orvek::testing::writeCafTone(folder.path() / "audio.caf", 3);
    auto empty = makeMovie();
    EXPECT_THROW_CASE(finish(empty, 10, 0), LocalError, message(), Messages::noFrames);
    EXPECT_FALSE(stagingLeft());

    struct Case {
        double duration, offset;
    };
    // Not a number compares false with everything, so it needs a row of its own besides zero and
    // the negative values. The last two rows have a good duration and fail on the offset alone.
    for (const Case c : { Case { 0, 0 }, Case { -1, 0 }, Case { NAN, 0 }, Case { 2, -1 }, Case { 2, INFINITY } }) {
        // A new movie for each row, because a refused finish also ends the movie.
        auto movie = makeMovie();
        append(movie, solid(64, 36, { 1, 2, 3 }), 0);
        SCOPED_TRACE(std::to_string(c.duration) + " " + std::to_string(c.offset));
        EXPECT_THROW_CASE(finish(movie, c.duration, c.offset), LocalError, message(), Messages::noFrames);
        EXPECT_FALSE(stagingLeft());
        // After the refused finish the movie takes no more frames, and the error is a different
        // one from that for a bad time.
        EXPECT_THROW_CASE(append(movie, solid(64, 36, { 1, 2, 3 }), 1), LocalError, message(), Messages::encoderUnavailable);
    }

    auto movie = makeMovie();
    // A bad time refuses only that frame and does not end the movie: the second and third attempts
    // still report the time and not a missing encoder.
    for (double time : { -0.5, double(NAN), double(INFINITY) })
        EXPECT_THROW_CASE(append(movie, solid(64, 36, { 1, 2, 3 }), time), LocalError, message(), Messages::timestampInvalid);
    // Finish is never called on this movie, so cancel() is what has to leave the folder without
    // staging.
    run<void>([movie]() -> platform::Awaitable<void> { co_await platform::enter(*movie, movie->cancel()); });
    EXPECT_FALSE(stagingLeft());
}

TEST_F(WalkthroughMovieTest, PlacesTheNarrationAndFailsWithoutOverlapOrNarration)
{
    orvek::testing::writeCafTone(folder.path() / "audio.caf", 30);
    std::vector<double> times;
    for (int second = 0; second < 20; ++second)
        times.push_back(second);
    const auto path = movieOf(times, 20, 2);
    const MovieFileInfo info = MovieFileInfo::read(path);
    const MovieStreamInfo* audio = info.first(MovieStreamInfo::Kind::audio);
    ASSERT_TRUE(audio);
    // AAC packs 1024 samples into a frame, about 21.3 ms at 48000 Hz, and the sound can start and
    // end only on such steps. The checks below therefore allow one frame of difference.
    const double aacFrame = 1024.0 / 48000;
    EXPECT_NEAR(audio->startTime, 2, aacFrame + 1e-9);
    // With an offset of 2 the 30 s of tone would last until 32 s, so the narration has to be cut
    // at the movie's end.
    EXPECT_NEAR(audio->startTime + audio->duration, 20, aacFrame + 1e-9);
    EXPECT_DOUBLE_EQ(info.first(MovieStreamInfo::Kind::video)->duration, 20);
    // Without this the next finish would meet the old file, and the checks that no movie exists
    // would fail.
    std::filesystem::remove(path);

    // The narration would begin at 25 s, after the movie's end at 20 s, so the two share no time.
    EXPECT_THROW_CASE(movieOf({ 0, 1 }, 20, 25), LocalError, message(), Messages::noOverlap);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(stagingLeft());

    std::filesystem::remove(folder.path() / "audio.caf");
    EXPECT_THROW_CASE(movieOf({ 0, 1 }, 2, 0), platform::MovieError, kind, platform::MovieError::Kind::cannotRead);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(stagingLeft());
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "audio.caf")) << "nothing made up in its place";
}

TEST_F(WalkthroughMovieTest, NeverReplacesAnExistingMovie)
{
    orvek::testing::writeCafTone(folder.path() / "audio.caf", 3);
    platform::files::writeFile(folder.path() / "walkthrough.mp4", "earlier", platform::files::WriteOption::atomic);
    EXPECT_THROW_CASE(movieOf({ 0, 1 }, 2), platform::CocoaError, code, platform::CocoaError::Code::fileWriteFileExists);
    // "earlier" has 7 bytes, so the size shows that the old file still stands.
    EXPECT_EQ(platform::files::readFile(folder.path() / "walkthrough.mp4").size(), 7u);
    EXPECT_FALSE(stagingLeft());
}

TEST_F(WalkthroughMovieTest, CancellingTheTaskStopsARunningExport)
{
    orvek::testing::writeCafTone(folder.path() / "audio.caf", 20);
    // The check below reaches the task through this variable, so it is declared first and has to
    // be assigned before the tenth check comes.
    std::shared_ptr<platform::Task<std::filesystem::path>> task;
    int checks = 0;
    // The check only asks for cancellation and throws nothing itself, so the error seen later
    // comes from the export noticing the request.
    auto movie = makeMovie([&] {
        if (++checks == 10)
            task->cancel();
    });
    append(movie, solid(64, 36, { 1, 2, 3 }), 0);
    // Spawned by hand and not through run(), because the check needs the task while it is still
    // running.
    task = std::make_shared<platform::Task<std::filesystem::path>>(platform::Task<std::filesystem::path>::spawn(
        platform::mainExecutor(), [movie]() -> platform::Awaitable<std::filesystem::path> {
            co_return co_await platform::enter(*movie, movie->finish(10, 0));
        }));
    scheduler.runUntilIdle();
    ASSERT_TRUE(task->isFinished());
    EXPECT_THROW(task->result(), platform::CancellationError);
    EXPECT_EQ(checks, 10) << "the export stopped at the check after the cancellation";
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "walkthrough.mp4"));
    EXPECT_FALSE(stagingLeft());
}

TEST_F(WalkthroughMovieTest, RebuildsFromTheSavedFrames)
{
    orvek::testing::writeCafTone(folder.path() / "audio.caf", 5);
    platform::files::createDirectory(folder.path() / "frames", platform::files::IntermediateDirectories::require);
    std::string log;
    for (int i = 0; i < 3; ++i) {
        const std::string file = "frames/00000" + std::to_string(i) + ".jpg";
        const auto jpeg = images::encodeJPEG(*solid(64, 36, { std::uint8_t(60 * i), 80, 80 }), 0.92);
        platform::files::writeFile(folder.path() / file, *jpeg, platform::files::WriteOption::atomic);
        // The log holds one JSON object per line. The first argument is the frame's time, here 0,
        // 1 and 2 s.
        log += platform::writeJson(toJSON(FrameSample(i, file, 1, false, 64, 36))) + "\n";
    }
    platform::files::writeFile(folder.path() / "frames.jsonl", log, platform::files::WriteOption::atomic);
    Session session;
    session.duration = 4;
    session.audioOffset = 0;

    // Used for all the attempts below, so what differs between them is only the state of the
    // folder.
    auto rebuild = [&] {
        return run<std::filesystem::path>([session, directory = folder.path()]() -> platform::Awaitable<std::filesystem::path> {
            co_return co_await WalkthroughMovie::rebuild(session, directory);
        });
    };
    const auto path = rebuild();
    // Frames at 0, 1 and 2 s in a session of 4 s: the last one stays until the end, from 1200 to
    // 2400 units.
    EXPECT_EQ(videoTiming(path), (std::vector<std::pair<std::int64_t, std::int64_t>> { { 0, 600 }, { 600, 600 },
                                     { 1200, 1200 } }));
    const auto written = platform::files::attributesOfItem(path);
    EXPECT_EQ(rebuild(), path) << "an existing movie is returned as it is";
    // An equal file number means the same file on disk; a movie written anew and moved into place
    // could have the same path and still be another file.
    EXPECT_EQ(platform::files::attributesOfItem(path).systemFileNumber, written.systemFileNumber);
    EXPECT_FALSE(stagingLeft());

    // With the movie gone, rebuild has to read the frames again and meets the damaged one in the
    // middle.
    std::filesystem::remove(path);
    platform::files::writeFile(folder.path() / "frames/000001.jpg", "not a jpeg", platform::files::WriteOption::atomic);
    EXPECT_THROW_CASE(rebuild(), LocalError, message(), Messages::frameUnreadable);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(stagingLeft());

    std::filesystem::remove(folder.path() / "frames.jsonl");
    // Without the log there is no list of frames, and the file error reaches the caller as it is,
    // not as a LocalError.
    EXPECT_THROW(rebuild(), platform::CocoaError);
    EXPECT_FALSE(stagingLeft());
}

TEST_F(WalkthroughMovieTest, TheStagingOfAnEarlierProcessIsRemovedAndNothingElse)
{
    namespace fs = std::filesystem;
    // The root holds one folder per session, each named by a UUID.
    const auto root = folder / "Sessions";
    const auto session = root / platform::UUID::generate().uuidString();
    fs::create_directories(session / "frames");
    // A movie whose process ended before its finish: the staging folder with a partial file.
    auto left = WalkthroughMovie::create(session);
    std::ofstream(left->staging() / "screen.mp4") << "partial";
    // Copied now, because the path cannot be asked for once the movie object is gone.
    const auto abandoned = left->staging();
    left.reset();
    // Destroying the object must leave the folder in place, otherwise there would be nothing for
    // the removal below to find.
    ASSERT_TRUE(fs::exists(abandoned));
    // What stays: the session's own files, a file and a link named like a staging folder, another
    // hidden folder, and a staging folder inside a folder that a link named like a session reaches.
    std::ofstream(session / "frames.jsonl") << "{}\n";
    std::ofstream(session / ".movie-not-a-uuid") << "kept";
    std::ofstream(session / (".movie-" + platform::UUID::generate().uuidString())) << "a file";
    fs::create_directory(session / ".hidden");
    const auto elsewhere = folder / "Elsewhere";
    const auto outside = elsewhere / (".movie-" + platform::UUID::generate().uuidString());
    fs::create_directories(outside);
    fs::create_directory_symlink(elsewhere, root / platform::UUID::generate().uuidString());
    fs::create_directory_symlink(outside, session / (".movie-" + platform::UUID::generate().uuidString()));

    // The returned list names what was removed; comparing it whole shows that nothing else is
    // reported.
    EXPECT_EQ(WalkthroughMovie::removeAbandonedStaging(root), std::vector<fs::path> { abandoned });
    EXPECT_FALSE(fs::exists(abandoned));
    // The six are frames, frames.jsonl, .movie-not-a-uuid, the file with a staging name, .hidden
    // and the link with a staging name.
    EXPECT_EQ(std::distance(fs::directory_iterator(session), fs::directory_iterator()), 6);
    // Two links lead here, one in the root through the parent folder and one in the session
    // directly. Following either would have deleted this folder.
    EXPECT_TRUE(fs::exists(outside));
    // A missing root is no error.
    EXPECT_TRUE(WalkthroughMovie::removeAbandonedStaging(folder / "missing").empty());
}

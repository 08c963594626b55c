/*
 * Writes small H.264 and AAC files into a temporary directory, reads them back and checks their
 * streams, packets and the errors raised on the way. Frame starts and durations are whole units of
 * 1/600 s, while tone lengths, movie lengths and narration offsets are in seconds. A writer takes
 * its frames in time order and needs finish() to leave a movie; one that is cancelled or dropped
 * earlier removes its file. Several tests follow refused calls with valid ones on the same writer
 * or inputs, to show that a refusal leaves nothing behind.
 */
#include "Platform/Core/CancellationError.h"
#include "Platform/Movie/AudioExport.h"
#include "Platform/Movie/MovieCombiner.h"
#include "Platform/Movie/MovieError.h"
#include "Platform/Movie/MovieFileInfo.h"
#include "Platform/Movie/MovieTime.h"
#include "Platform/Movie/MovieWriter.h"

#include "TestSupport/CafFixture.h"
#include "TestSupport/ExpectError.h"
#include "TestSupport/TemporaryDirectory.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

using namespace orvek::platform;
using orvek::testing::TemporaryDirectory;
using orvek::testing::writeCafTone;
using Kind = MovieError::Kind;

namespace {

// The writer refuses a width of 63, so keep the sides even. The scaled drawing test also depends
// on this size: its factor of 3.6 and its columns 14 to 49 follow from 64 × 36.
constexpr int width = 64;
constexpr int height = 36;

MovieFrameBuffer frameOf(std::uint8_t grey)
{
    MovieFrameBuffer frame(width, height);
    frame.fill(grey, grey, grey);
    return frame;
}

// Writes a movie of frames with the given (start, duration) pairs in 1/600 units, ending at `end`.
void writeMovie(const std::filesystem::path& path, const std::vector<std::pair<std::int64_t, std::int64_t>>& frames,
    std::int64_t end)
{
    auto writer = MovieWriter::create(path, width, height);
    std::uint8_t grey = 0;
    // The grey is raised before use, so the first frame is 40. The byte wraps after 240 to 24 (280
    // − 256), which still keeps neighbouring frames different.
    for (auto [start, duration] : frames)
        writer->append(frameOf(grey += 40), start, duration);
    // The end may lie beyond the last frame's own end; that frame is then shown until the movie
    // ends.
    writer->finish(end);
}

// `count` frames of one second each.
std::vector<std::pair<std::int64_t, std::int64_t>> seconds(int count)
{
    std::vector<std::pair<std::int64_t, std::int64_t>> frames;
    // Each frame starts where the one before it ends, so seconds(3) starts at 0, 600 and 1200 and
    // covers 0 to 1800.
    for (int i = 0; i < count; ++i)
        frames.emplace_back(600 * i, 600);
    return frames;
}

// Gives the position of the first stream of this kind, in the form MovieFileInfo::packets takes as
// its stream argument, or -1 when the movie has none.
int streamIndex(const MovieFileInfo& info, MovieStreamInfo::Kind kind)
{
    for (std::size_t i = 0; i < info.streams.size(); ++i) {
        if (info.streams[i].kind == kind)
            return int(i);
    }
    return -1;
}

} // namespace

TEST(MovieTimeTest, DurationsAreDifferencesOfRoundedBoundaries)
{
    EXPECT_EQ(MovieTime::units(1.0 + 1.0 / 600), 601);
    // Times round to the nearest unit: 0.0008 s is 0.48 units and becomes 0, while 0.00084 s is
    // 0.504 units and becomes 1.
    EXPECT_EQ(MovieTime::units(0.0008), 0);
    EXPECT_EQ(MovieTime::units(0.00084), 1);
    // An hour of frames 1.0004 s apart: every duration rounds to 600, yet they add up to the end.
    std::int64_t total = 0;
    for (int i = 0; i < 3600; ++i)
        total += MovieTime::duration(1.0004 * i, 1.0004 * (i + 1));
    // Adding 600 for each of the 3600 frames would give 2,160,000, but the end lies at 600.24 ×
    // 3600 = 2,160,864, a drift of 864 units or 1.44 s. Differences of rounded boundaries cancel
    // in pairs, so their sum is exactly the last boundary.
    EXPECT_EQ(total, MovieTime::units(1.0004 * 3600));
}

TEST(MovieWriterTest, FramesKeepTheirStartsAndDurations)
{
    TemporaryDirectory folder;
    const auto path = folder.path() / "screen.mp4";
    // Frames at 0, 1 and 1 + 1/600 s, then one-second frames; the movie ends at 14.5 s.
    std::vector<std::pair<std::int64_t, std::int64_t>> frames { { 0, 600 }, { 600, 1 }, { 601, 599 } };
    // Adds twelve frames starting at 1200 to 7800, which makes fifteen in all. The last one would
    // end at 8400, 300 units before the movie does.
    for (std::int64_t start = 1200; start < 8400; start += 600)
        frames.emplace_back(start, 600);
    writeMovie(path, frames, 8700);

    const MovieFileInfo info = MovieFileInfo::read(path);
    ASSERT_EQ(info.streams.size(), 1u);
    const MovieStreamInfo& video = info.streams[0];
    EXPECT_EQ(video.kind, MovieStreamInfo::Kind::video);
    EXPECT_EQ(video.codec, "h264");
    EXPECT_EQ(video.width, width);
    EXPECT_EQ(video.height, height);
    EXPECT_EQ(video.timeBaseDenominator, 600);
    EXPECT_FALSE(video.hasBFrames);
    EXPECT_DOUBLE_EQ(video.startTime, 0);
    EXPECT_DOUBLE_EQ(video.duration, 8700.0 / 600);
    EXPECT_TRUE(info.indexFirst);

    const auto packets = MovieFileInfo::packets(path, 0);
    // A wrong count must stop the test here, because the loop uses the packet number as an index
    // into the frames and front() needs at least one packet.
    ASSERT_EQ(packets.size(), frames.size());
    int sinceKey = 0;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        // The last frame is stretched to the end of the movie: 8700 − 7800 = 900 units instead of
        // the 600 it was appended with.
        const std::int64_t expectedDuration = i + 1 < frames.size() ? frames[i].second : 8700 - frames[i].first;
        EXPECT_EQ(packets[i].pts, frames[i].first) << "frame " << i;
        // Equal decoding and presentation times mean the packets are stored in the order they are
        // shown, which is what a stream without B-frames gives.
        EXPECT_EQ(packets[i].dts, packets[i].pts) << "frame " << i << " is reordered";
        EXPECT_EQ(packets[i].duration, expectedDuration) << "frame " << i;
        // A key frame sets the count back to 0, so at most maximumKeyFrameInterval − 1 other
        // packets may follow it in a row.
        sinceKey = packets[i].keyFrame ? 0 : sinceKey + 1;
        EXPECT_LT(sinceKey, MovieWriter::maximumKeyFrameInterval) << "frame " << i;
    }
    // The loop alone would accept a movie that opens with a dependent frame, because sinceKey
    // starts at 0 as if a key frame had just passed.
    EXPECT_TRUE(packets.front().keyFrame);
}

// A frame held inside the encoder keeps its full-size pictures: with the preset's look-ahead a
// recording of 1920x1080 screenshots kept ten more of them (about 65 MB) alive.
TEST(MovieWriterTest, HoldsAtMostOneFrameInTheEncoder)
{
    TemporaryDirectory folder;
    auto writer = MovieWriter::create(folder.path() / "screen.mp4", width, height);
    std::uint8_t grey = 0;
    // Fifteen steps of 17 take the grey from 17 to 255 without wrapping, so no two pictures are
    // the same.
    for (std::int64_t start = 0; start < 600 * 15; start += 600) {
        writer->append(frameOf(grey += 17), start, 600);
        // Checked after each append, because a backlog that finish() drains later could not be
        // seen in the finished file.
        EXPECT_LE(writer->framesInEncoder(), 1) << "after the frame at " << start;
    }
    writer->finish(600 * 15);
    // finish() has to write out a frame the encoder still holds, or the count would fall short of
    // 15.
    EXPECT_EQ(MovieFileInfo::packets(folder.path() / "screen.mp4", 0).size(), 15u);
}

TEST(MovieWriterTest, RefusesWhatItCannotWriteAndLeavesNoPartialFile)
{
    TemporaryDirectory folder;
    const auto path = folder.path() / "screen.mp4";
    EXPECT_THROW_CASE(MovieWriter::create(path, 63, 36), MovieError, kind, Kind::invalidArgument);
    EXPECT_THROW_CASE(MovieWriter::create(path, 64, 0), MovieError, kind, Kind::invalidArgument);
    // A missing parent folder is reported as a failure to start, not as a bad argument, and the
    // writer must not create the folder itself.
    EXPECT_THROW_CASE(MovieWriter::create(folder.path() / "missing" / "screen.mp4", 64, 36), MovieError, kind,
        Kind::cannotStart);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "missing"));

    struct Case {
        std::int64_t bitRateWidth, bitRateHeight, expected;
    };
    // The expected rates are two bits per pixel with a ceiling of 6,000,000: 64 × 36 × 2 = 4608
    // and 1920 × 1080 × 2 = 4,147,200, while 2560 × 1440 × 2 = 7,372,800 is cut to the ceiling.
    for (const Case c : { Case { 64, 36, 4608 }, Case { 2560, 1440, 6'000'000 }, Case { 1920, 1080, 4'147'200 } }) {
        // Each writer is destroyed unfinished at the end of its pass, so the next one starts on a
        // free path.
        auto writer = MovieWriter::create(path, int(c.bitRateWidth), int(c.bitRateHeight));
        EXPECT_EQ(writer->bitRate(), c.expected) << c.bitRateWidth << " x " << c.bitRateHeight;
    }
    EXPECT_FALSE(std::filesystem::exists(path)) << "an unfinished writer removes its file";

    auto writer = MovieWriter::create(path, width, height);
    // A movie needs at least one frame. The refusal does not end the writer, which takes a frame a
    // few lines below.
    EXPECT_THROW_CASE(writer->finish(600), MovieError, kind, Kind::invalidArgument);
    EXPECT_THROW_CASE(writer->append(MovieFrameBuffer(32, 18), 0, 600), MovieError, kind, Kind::frameMismatch);
    EXPECT_THROW_CASE(writer->append(frameOf(10), 0, 0), MovieError, kind, Kind::invalidTiming);
    writer->append(frameOf(10), 0, 600);
    // The first frame covers 0 to 600, so a start of 500 would overlap it.
    EXPECT_THROW_CASE(writer->append(frameOf(10), 500, 600), MovieError, kind, Kind::invalidTiming);
    EXPECT_THROW_CASE(writer->finish(0), MovieError, kind, Kind::invalidArgument);
    // The file is still there after all these refusals, so its disappearance below is the work of
    // cancel().
    EXPECT_TRUE(std::filesystem::exists(path));
    writer->cancel();
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(MovieWriterTest, AnOpaqueImageOfTheMovieSizeGivesTheSameMovieAsItsFrameBuffer)
{
    // Colours that differ from pixel to pixel and between red and blue, so that a swapped byte
    // order or another rounding of the colour conversion would show in the encoded picture.
    auto imageOf = [](int seed) {
        images::Image image { std::uint32_t(width), std::uint32_t(height), {} };
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // Sums above 255 wrap when cast to a byte: x = 63 with seed 80 gives 332, stored
                // as 76.
                image.pixels.insert(image.pixels.end(), { std::uint8_t(x * 4 + seed), std::uint8_t(y * 7 + seed * 3),
                    std::uint8_t((x * y + seed * 11) % 256), 255 });
            }
        }
        return image;
    };
    // Converts RGBA to BGRA by hand as the reference for the writer's own conversion. One index
    // runs through both buffers, which holds only while the frame has no padding between rows.
    auto bufferOf = [](const images::Image& image) {
        MovieFrameBuffer frame(width, height);
        for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
            const std::uint8_t* rgba = &image.pixels[i];
            std::uint8_t* bgra = &frame.bytes()[i];
            bgra[0] = rgba[2];
            bgra[1] = rgba[1];
            bgra[2] = rgba[0];
            bgra[3] = rgba[3];
        }
        return frame;
    };
    TemporaryDirectory folder;
    const auto drawn = folder.path() / "drawn.mp4";
    const auto direct = folder.path() / "direct.mp4";
    const auto checked = folder.path() / "checked.mp4";
    {
        auto fromBuffers = MovieWriter::create(drawn, width, height);
        auto fromImages = MovieWriter::create(direct, width, height);
        // Checked for transparency band by band as it is converted: the same picture.
        auto fromCheckedImages = MovieWriter::create(checked, width, height);
        // The three writers get the same pictures at the same times, so any difference between
        // their files comes from the path the pixels took.
        for (int i = 0; i < 3; ++i) {
            const images::Image image = imageOf(i * 40);
            fromBuffers->append(bufferOf(image), 600 * i, 600);
            fromImages->append(image, 600 * i, 600);
            if (i == 1) {
                // One translucent pixel in the last (short) band: refused, nothing encoded, and
                // the writer takes the frame at the same start again.
                images::Image translucent = image;
                // The last byte is the alpha of the bottom right pixel, and 254 is the smallest
                // step away from opaque.
                translucent.pixels[translucent.pixels.size() - 1] = 254;
                EXPECT_FALSE(fromCheckedImages->appendIfOpaque(translucent, 600 * i, 600));
                // The end stays at 600, where frame 0 stopped. Had the refused picture moved it,
                // the append below at 600 would be an overlap.
                EXPECT_EQ(fromCheckedImages->end(), 600 * i);
            }
            EXPECT_TRUE(fromCheckedImages->appendIfOpaque(image, 600 * i, 600));
        }
        // Three frames of 600 units end at 1800, so a start of 1700 falls inside the last one.
        EXPECT_THROW_CASE((void)fromCheckedImages->appendIfOpaque(imageOf(0), 1700, 600), MovieError, kind,
            Kind::invalidTiming);
        EXPECT_THROW_CASE((void)fromCheckedImages->appendIfOpaque(images::Image { 32, 18, {} }, 1800, 600), MovieError,
            kind, Kind::frameMismatch);
        // The refused calls come before finish(), so anything they had put into the file would
        // show in the byte comparison.
        fromCheckedImages->finish(2400);
        EXPECT_THROW_CASE(fromImages->append(images::Image { 32, 18, std::vector<std::uint8_t>(32 * 18 * 4, 255) }, 1800, 600),
            MovieError, kind, Kind::frameMismatch);
        // The dimensions are right but the pixels are missing: the length of the data is checked
        // as well as the width and height.
        EXPECT_THROW_CASE(fromImages->append(images::Image { std::uint32_t(width), std::uint32_t(height), {} }, 1800, 600),
            MovieError, kind, Kind::frameMismatch);
        EXPECT_THROW_CASE(fromImages->append(imageOf(0), 1700, 600), MovieError, kind, Kind::invalidTiming);
        fromBuffers->finish(2400);
        fromImages->finish(2400);
    }
    auto bytesOf = [](const std::filesystem::path& path) {
        // Binary mode and stream buffer iterators keep every byte as stored, whitespace included.
        std::ifstream file(path, std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(file), {});
    };
    const auto expected = bytesOf(drawn);
    // Files that cannot be opened would all read as empty and compare equal, so the reference must
    // hold something first.
    ASSERT_GT(expected.size(), 0u);
    // Comparing inside EXPECT_TRUE keeps a failure from listing the bytes of both files.
    EXPECT_TRUE(bytesOf(direct) == expected) << "the two movies differ";
    EXPECT_TRUE(bytesOf(checked) == expected) << "the checked movie differs";
}

TEST(MovieFrameBufferTest, DrawsAnImageScaledToFitOnBlack)
{
    MovieFrameBuffer frame(width, height);
    frame.fill(0, 0, 0);
    // A 10 × 10 red square scaled by 3.6 to 36 × 36, centred: columns 14 to 49.
    orvek::platform::images::Image square { 10, 10, {} };
    for (int i = 0; i < 100; ++i)
        square.pixels.insert(square.pixels.end(), { 255, 0, 0, 255 });
    ASSERT_TRUE(frame.drawScaledToFit(square));
    auto pixel = [&](int x, int y) {
        // Four bytes per pixel and rows of exactly `width` pixels, so pixel (14, 0) starts at byte
        // 56.
        const auto* p = frame.bytes().data() + (std::size_t(y) * width + std::size_t(x)) * 4;
        return std::array<int, 4> { p[0], p[1], p[2], p[3] };
    };
    EXPECT_EQ(pixel(0, 18), (std::array<int, 4> { 0, 0, 0, 255 }));
    // Columns 13 and 50 are the last black one on the left and the first on the right: (64 − 36) /
    // 2 = 14 and 14 + 36 = 50.
    EXPECT_EQ(pixel(13, 18), (std::array<int, 4> { 0, 0, 0, 255 }));
    EXPECT_EQ(pixel(14, 0), (std::array<int, 4> { 0, 0, 255, 255 })) << "BGRA order";
    EXPECT_EQ(pixel(32, 18), (std::array<int, 4> { 0, 0, 255, 255 }));
    EXPECT_EQ(pixel(49, 35), (std::array<int, 4> { 0, 0, 255, 255 }));
    EXPECT_EQ(pixel(50, 18), (std::array<int, 4> { 0, 0, 0, 255 }));
    EXPECT_EQ(pixel(63, 35), (std::array<int, 4> { 0, 0, 0, 255 }));

    EXPECT_FALSE(frame.drawScaledToFit({ 0, 0, {} }));
    // A 2 × 2 image needs 16 bytes and has 3, so it must be refused before anything reads past its
    // data.
    EXPECT_FALSE(frame.drawScaledToFit({ 2, 2, { 1, 2, 3 } }));
}

TEST(MovieCombinerTest, PlacesTheNarrationAtItsOffsetAndCutsItAtTheEnd)
{
    TemporaryDirectory folder;
    const auto caf = folder.path() / "audio.caf";
    const auto m4a = folder.path() / "voice.m4a";
    const auto screen = folder.path() / "screen.mp4";
    const auto combined = folder.path() / "walkthrough.mp4";
    writeCafTone(caf, 30);
    writeMovie(screen, seconds(20), 12000);

    AudioExport::exportM4A(caf, m4a, {});
    const MovieFileInfo voice = MovieFileInfo::read(m4a);
    ASSERT_EQ(voice.streams.size(), 1u);
    EXPECT_EQ(voice.streams[0].codec, "aac");
    EXPECT_EQ(voice.streams[0].sampleRate, 48000);
    // AAC codes 1024 samples at a time, so the length may be off by up to one such frame, about
    // 21.3 ms.
    EXPECT_NEAR(voice.duration, 30, 1024.0 / 48000);
    EXPECT_TRUE(voice.indexFirst);

    // The movie is 20 s long and the narration starts at 2 s. The 30 s tone would run on to 32 s,
    // so only its first 18 s fit.
    MovieCombiner::combine(screen, m4a, combined, 20, 2, {});
    const MovieFileInfo movie = MovieFileInfo::read(combined);
    EXPECT_TRUE(movie.indexFirst);
    const MovieStreamInfo* video = movie.first(MovieStreamInfo::Kind::video);
    const MovieStreamInfo* audio = movie.first(MovieStreamInfo::Kind::audio);
    // Either pointer is null when the movie lacks that stream, so the test stops here before
    // reading through them.
    ASSERT_TRUE(video && audio);
    EXPECT_DOUBLE_EQ(video->startTime, 0);
    EXPECT_DOUBLE_EQ(video->duration, 20);
    // The track begins with the encoder's priming frame, so the narration is heard from 2 s; the
    // packet that crosses the movie's end is kept whole.
    const double aacFrame = 1024.0 / 48000;
    EXPECT_GE(audio->startTime, 2 - aacFrame - 1e-9);
    EXPECT_LE(audio->startTime, 2.0);
    EXPECT_GE(audio->startTime + audio->duration, 20 - 1e-9);
    EXPECT_LE(audio->startTime + audio->duration, 20 + aacFrame);

    const auto videoPackets = MovieFileInfo::packets(combined, streamIndex(movie, MovieStreamInfo::Kind::video));
    ASSERT_EQ(videoPackets.size(), 20u);
    // The last frame must end at exactly 20 s, counted in the stream's own time base.
    EXPECT_EQ(videoPackets.back().pts + videoPackets.back().duration, 20 * video->timeBaseDenominator);
}

TEST(MovieCombinerTest, FailuresAndCancellationLeaveNoOutput)
{
    TemporaryDirectory folder;
    const auto caf = folder.path() / "audio.caf";
    const auto m4a = folder.path() / "voice.m4a";
    const auto screen = folder.path() / "screen.mp4";
    const auto combined = folder.path() / "walkthrough.mp4";
    writeCafTone(caf, 4);
    writeMovie(screen, seconds(3), 1800);

    // Cancelled halfway: the probe trips once the output file has been started.
    int checks = 0;
    bool startedBeforeCancel = false;
    // The probe answers true from its 40th call on and notes whether the output existed then.
    // Without that note, a cancellation before the file was made would pass as a cleanup.
    const MovieCancellation halfway([&] {
        if (++checks < 40)
            return false;
        startedBeforeCancel = std::filesystem::exists(m4a);
        return true;
    });
    EXPECT_THROW(AudioExport::exportM4A(caf, m4a, halfway), CancellationError);
    EXPECT_TRUE(startedBeforeCancel);
    EXPECT_FALSE(std::filesystem::exists(m4a));

    const auto garbage = folder.path() / "damaged.caf";
    std::ofstream(garbage) << "caff but not really";
    EXPECT_THROW_CASE(AudioExport::exportM4A(garbage, m4a, {}), MovieError, kind, Kind::cannotRead);
    EXPECT_THROW_CASE(AudioExport::exportM4A(folder.path() / "none.caf", m4a, {}), MovieError, kind, Kind::cannotRead);
    // The screen movie can be read but has no sound, which is a different error from a damaged or
    // absent file.
    EXPECT_THROW_CASE(AudioExport::exportM4A(screen, m4a, {}), MovieError, kind, Kind::missingStream);
    EXPECT_FALSE(std::filesystem::exists(m4a));

    // The failed exports left no narration, so the combining cases need a good one first.
    AudioExport::exportM4A(caf, m4a, {});
    EXPECT_THROW_CASE(MovieCombiner::combine(screen, screen, combined, 3, 0, {}), MovieError, kind, Kind::missingStream);
    EXPECT_THROW_CASE(MovieCombiner::combine(screen, m4a, combined, 3, -1, {}), MovieError, kind, Kind::invalidArgument);
    MovieCancellation cancelled;
    cancelled.cancel();
    EXPECT_THROW(MovieCombiner::combine(screen, m4a, combined, 3, 0, cancelled), CancellationError);
    // Here the cancellation arrives at the sixth check, after combine() has begun, while the case
    // above is cancelled before the call.
    int combineChecks = 0;
    EXPECT_THROW(
        MovieCombiner::combine(screen, m4a, combined, 3, 0, MovieCancellation([&] { return ++combineChecks > 5; })),
        CancellationError);
    EXPECT_FALSE(std::filesystem::exists(combined));

    // The same inputs now succeed, so the failed runs damaged neither the sources nor the output
    // path.
    MovieCombiner::combine(screen, m4a, combined, 3, 0, {});
    EXPECT_TRUE(std::filesystem::exists(combined));
}

/*
 * Runs the screen frame clustering on session folders written to disk and checks the returned
 * clusters, the index files and the progress calls. Each test writes pictures and a frame log,
 * then calls the review with a manual clock and a scripted text reader. One fixture writes flat
 * grey JPEGs for questions of files, progress, cancellation and versions. BlockScreen draws text
 * as coloured blocks that can be read back exactly, so the text decisions can be compared with a
 * plain loop over the same frames.
 */
#include "CaptureCore/Frames/FrameTimeline.h"
#include "OrvekNative/Frames/FrameWriter.h"
#include "OrvekNative/Frames/ScreenClusterReview.h"
#include "OrvekNative/Shell/LocalError.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/Core/CancellationError.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Json/Json.h"
#include "TestSupport/ExpectError.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

using namespace orvek;
using namespace orvek::platform;

namespace {

// A session folder with a frame log of small JPEG frames, written by the test.
class ScreenClusterReviewTest : public ::testing::Test {
protected:
    ScreenClusterReviewTest() { std::filesystem::create_directories(folder / "frames"); }

    // Appends a frame of one grey level; `repeats` marks it as repeating the previous frame.
    void addFrame(std::uint8_t level, std::uint32_t display = 1, bool repeats = false, bool withFilter = true)
    {
        // The frame's index serves as its file number and as its time in seconds, so frames are in
        // time order as they are added.
        auto index = samples.size();
        char name[32];
        std::snprintf(name, sizeof name, "frames/%06zu.jpg", index);
        // 64 × 48 pixels of four bytes, all set to the same level: the picture has no edges and no
        // text, and only its level sets it apart from another.
        images::Image image { 64, 48, std::vector<std::uint8_t>(64 * 48 * 4, level) };
        files::writeFile(folder / name, *images::encodeJPEG(image, 0.92), files::WriteOption::plain);
        FrameSample sample(double(index), name, display, false, 64, 48, std::nullopt,
            withFilter ? std::optional<KeyframeNoiseFilter>(KeyframeNoiseFilter { 64, 0, 1.0 }) : std::nullopt, repeats);
        samples.push_back(sample);
        std::string log;
        // The whole log is written again for each frame, one JSON object to a line, so it is
        // complete after every call and replaces whatever a test put there before.
        for (const auto& s : samples) {
            log += writeJson(toJSON(s)) + "\n";
        }
        files::writeFile(folder / "frames.jsonl", log, files::WriteOption::plain);
    }

    // Uses the fixture's `reader` as it is at the time of the call, so a test can put in its own
    // first. It may be called several times on the same folder, which is how finished work is
    // tested.
    std::vector<FrameSample> review(ScreenClusterReview::Progress progress = nullptr)
    {
        return ScreenClusterReview::load(folder.path(), 10, progress, reader, clock);
    }

    bool indexesWritten() const
    {
        // Joined with "or", so that a false result proves both files absent.
        return std::filesystem::exists(folder / "frame-clusters.json") || std::filesystem::exists(folder / "keyframes.json");
    }

    orvek::testing::TemporaryDirectory folder;
    std::vector<FrameSample> samples;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // Reports no glyphs, which suits the flat grey frames: they are told apart by their pixels
    // alone.
    RegionOCRKeyframes::Recognizer reader = [](const images::SharedImage&) { return std::vector<RegionOCRKeyframes::Glyph> {}; };
};

// A 400 x 300 grey screen whose "characters" are 3 x 10 blocks with the character as red byte,
// written as PNG (lossless), and a reader that reads the blocks of a crop back: the decisions take
// the text steps a real screen takes, with glyphs that follow the pixels exactly.
struct BlockScreen {
    static constexpr std::uint32_t width = 400;
    static constexpr std::uint32_t height = 300;
    // Above the ASCII range, so a character's red byte is never equal to the background and no
    // block can vanish into it.
    static constexpr std::uint8_t background = 200;
    images::Image image { width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4, background) };

    BlockScreen()
    {
        // The fill above set the alpha bytes to 200 as well; every fourth byte is put to 255 to
        // make the screen opaque.
        for (std::size_t alpha = 3; alpha < image.pixels.size(); alpha += 4) {
            image.pixels[alpha] = 255;
        }
    }

    BlockScreen& text(std::string_view characters, std::uint32_t x, std::uint32_t y)
    {
        for (char c : characters) {
            // Blocks are 3 wide and start 6 apart, so 3 background columns separate them and the
            // two l's of "hello" stay two glyphs. A space is drawn as a block too, with red 32.
            fill(x, y, 3, 10, std::uint8_t(c));
            x += 6;
        }
        return *this;
    }
    // Changes the red byte only, leaving green and blue at the background level. There is no
    // bounds check: the rectangle must lie within the 400 × 300 picture.
    BlockScreen& fill(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, std::uint8_t red)
    {
        for (auto row = y; row < y + h; ++row) {
            for (auto column = x; column < x + w; ++column) {
                image.pixels[(std::size_t(row) * width + column) * 4] = red;
            }
        }
        return *this;
    }

    // Scans row by row, so the first unseen pixel it meets of a block is the top left one, and it
    // grows the block from there. Glyphs come out from top to bottom, then from left to right,
    // with frames relative to the crop.
    static std::vector<RegionOCRKeyframes::Glyph> read(const images::Image& crop)
    {
        std::vector<RegionOCRKeyframes::Glyph> glyphs;
        std::vector<bool> seen(std::size_t(crop.width) * crop.height, false);
        auto red = [&](std::uint32_t x, std::uint32_t y) { return crop.pixels[(std::size_t(y) * crop.width + x) * 4]; };
        for (std::uint32_t y = 0; y < crop.height; ++y) {
            for (std::uint32_t x = 0; x < crop.width; ++x) {
                if (red(x, y) == background || seen[y * crop.width + x]) {
                    continue;
                }
                // The width is measured along the top row only, and the height down the left
                // column only. That is enough because each block is a solid rectangle of one red
                // value.
                std::uint32_t right = x;
                while (right < crop.width && red(right, y) == red(x, y)) {
                    ++right;
                }
                std::uint32_t bottom = y;
                while (bottom < crop.height && red(x, bottom) == red(x, y)) {
                    ++bottom;
                }
                // Marks the whole block, or each of its other pixels would start another glyph.
                for (auto row = y; row < bottom; ++row) {
                    for (auto column = x; column < right; ++column) {
                        seen[row * crop.width + column] = true;
                    }
                }
                glyphs.push_back({ std::string(1, char(red(x, y))), { double(x), double(y), double(right - x), double(bottom - y) } });
            }
        }
        return glyphs;
    }
};

} // namespace

// Feeds the same frames to the review and to a simple loop written here, and requires equal
// clusters and equally many text reads. The second count catches extra or skipped reading that
// happens to end in the same clusters.
TEST_F(ScreenClusterReviewTest, DecidesAsOneLoopOverTheFramesInTimeOrder)
{
    // Typing that settles (a text keyframe), a line that settles beside a counter that keeps
    // changing (pending), a large change, repeats on the same and on another display.
    struct Step {
        BlockScreen screen;
        std::uint32_t display = 1;
        bool repeats = false;
    };
    const BlockScreen typed = BlockScreen {}.text("hello world!", 50, 100);
    // Only the single character at row 146 differs between these screens; the line of digits at
    // row 130 stays the same, so settled and changing text stand side by side.
    auto counting = [&](char counter) { return BlockScreen(typed).text("0123456789", 50, 130).text(std::string(1, counter), 50, 146); };
    const BlockScreen bars = BlockScreen(typed).fill(20, 200, 130, 5, 10).fill(20, 265, 130, 5, 10);
    const std::vector<Step> steps {
        { BlockScreen {} },
        { BlockScreen {}.text("hello", 50, 100) },
        { typed },
        { typed },
        { typed, 1, true },
        { counting('a') },
        { counting('b') },
        { counting('c') },
        { counting('c'), 1, true },
        { bars },
        { bars, 2, true },
        { bars, 2, true },
    };
    for (const auto& step : steps) {
        char name[32];
        std::snprintf(name, sizeof name, "frames/%06zu.png", samples.size());
        // PNG keeps the red bytes exact. A lossy format would alter them, and the reader would see
        // other characters or broken blocks.
        files::writeFile(folder / name, *images::encodePNG(step.screen.image), files::WriteOption::plain);
        samples.emplace_back(double(samples.size()), name, step.display, false, std::int64_t(BlockScreen::width),
            std::int64_t(BlockScreen::height), std::nullopt, KeyframeNoiseFilter { 0, 0, 1.0 }, step.repeats);
    }
    std::string log;
    for (const auto& sample : samples) {
        log += writeJson(toJSON(sample)) + "\n";
    }
    files::writeFile(folder / "frames.jsonl", log, files::WriteOption::plain);

    // The reference: one loop reading each frame and deciding it, as the review is described.
    int referenceReads = 0;
    RegionOCRKeyframes::Recognizer referenceReader = [&](const images::SharedImage& crop) {
        ++referenceReads;
        return BlockScreen::read(*crop);
    };
    RegionOCRKeyframes decision(std::make_shared<ManualClock>());
    std::vector<std::int64_t> expected;
    std::vector<std::string> reasons;
    images::SharedImage image;
    RegionOCRKeyframes::Pixels pixels;
    for (std::size_t index = 0; index < samples.size(); ++index) {
        // A repeat on the same display keeps the picture from the round before, while the first
        // bars frame on display 2 is read, since the frame before it was on display 1. The first
        // step is not a repeat, so index - 1 is never evaluated at 0.
        if (!(steps[index].repeats && steps[index - 1].display == steps[index].display)) {
            image = images::share(*images::decode(files::readFile(folder / samples[index].file)));
            pixels = std::make_shared<const std::vector<std::uint8_t>>(FrameWriter::keyframeSignature(image));
        }
        // Repeated frames are assigned as well, with the kept picture, because the decision
        // carries its state from frame to frame and a frame left out could change the later ones.
        auto [cluster, timing] = decision.assign(image, pixels, steps[index].display, KeyframeNoiseFilter { 0, 0, 1.0 },
            double(index), referenceReader);
        expected.push_back(cluster);
        reasons.push_back(timing.reason);
    }
    // Guards the scenario itself: if the steps no longer led to one of these reasons, the
    // comparison below could pass without having tested that path.
    for (const char* reason : { "text_changed", "text_pending", "regional_visual_changed", "pixel_or_display" }) {
        EXPECT_NE(std::find(reasons.begin(), reasons.end(), reason), reasons.end()) << "the frames lead to " << reason;
    }

    int reads = 0;
    reader = [&](const images::SharedImage& crop) {
        ++reads;
        return BlockScreen::read(*crop);
    };
    std::vector<std::int64_t> clusters;
    for (const auto& sample : review()) {
        // A frame returned without a cluster appears as -1 and does not drop out of the list, so
        // the two lists stay aligned.
        clusters.push_back(sample.clusterID.value_or(-1));
    }
    EXPECT_EQ(clusters, expected);
    EXPECT_EQ(reads, referenceReads);
}

// Looks at a first run and at a second one on the finished folder. The second must return the same
// samples without touching the pictures.
TEST_F(ScreenClusterReviewTest, ClustersEveryFrameWritesBothIndexesAndReportsProgress)
{
    addFrame(50);
    addFrame(50, 1, true);
    addFrame(220, 1, false, false);
    std::filesystem::remove(folder / samples[1].file); // a repeated frame is not read
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    auto clustered = review([&](std::int64_t done, std::int64_t total) { calls.emplace_back(done, total); });

    ASSERT_EQ(clustered.size(), 3u);
    EXPECT_EQ(clustered[0].clusterID, 0);
    EXPECT_EQ(clustered[1].clusterID, 0);
    EXPECT_EQ(clustered[2].clusterID, 1);
    EXPECT_EQ(clustered[2].clusterVersion, FrameTimeline::clusteringVersion);
    // The repeated frame counts as a step of its own although its picture is not read, so the
    // total is the number of frames in the log.
    EXPECT_EQ(calls, (std::vector<std::pair<std::int64_t, std::int64_t>> { { 1, 3 }, { 2, 3 }, { 3, 3 } }));
    auto index = parseJson(files::readFile(folder / "frame-clusters.json"));
    EXPECT_EQ(index.at("version"), 14);
    EXPECT_TRUE(std::filesystem::exists(folder / "keyframes.json"));

    // Again: the clustering is complete, so nothing is read, written or reported.
    std::filesystem::remove(folder / "keyframes.json");
    // With the pictures gone, a review that read any of them would fail, so its success proves
    // that the stored clusters were used.
    for (const auto& sample : samples) {
        std::filesystem::remove(folder / sample.file);
    }
    calls.clear();
    EXPECT_EQ(review([&](std::int64_t done, std::int64_t total) { calls.emplace_back(done, total); }), clustered);
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(std::filesystem::exists(folder / "keyframes.json"));
}

// Covers a picture that is missing and one that is there but cannot be decoded; both must end in
// the same error.
TEST_F(ScreenClusterReviewTest, UnreadableFrameFailsAndWritesNothing)
{
    addFrame(50);
    addFrame(50, 2, true); // repeats, but on another display: read
    std::filesystem::remove(folder / samples[1].file);
    EXPECT_THROW_CASE(review(), LocalError, message(), "A saved screen frame is unavailable for grouping.");
    // The first frame was readable, so this also shows that no index is left behind for the part
    // that could be grouped.
    EXPECT_FALSE(indexesWritten());

    files::writeFile(folder / samples[1].file, std::string_view("not a jpeg"), files::WriteOption::plain);
    EXPECT_THROW_CASE(review(), LocalError, message(), "A saved screen frame is unavailable for grouping.");
    EXPECT_FALSE(indexesWritten());
}

// Two ways to end without a result: a log with no frames gives an empty list and no error, and a
// cancelled task ends in CancellationError.
TEST_F(ScreenClusterReviewTest, EmptyLogAndCancellationWriteNothing)
{
    files::writeFile(folder / "frames.jsonl", std::string_view(""), files::WriteOption::plain);
    bool called = false;
    EXPECT_TRUE(review([&](std::int64_t, std::int64_t) { called = true; }).empty());
    EXPECT_FALSE(called);
    EXPECT_FALSE(indexesWritten());

    // addFrame replaces the empty log, so the second half runs on two valid frames and only the
    // cancellation can stop it.
    addFrame(50);
    addFrame(90);
    TestScheduler scheduler;
    // Declared before it is assigned because the progress callback inside the coroutine needs the
    // task in order to cancel it.
    Task<void> task;
    task = Task<void>::spawn(mainExecutor(), [&]() -> Awaitable<void> {
        // Cancelling only raises a request. The review is in the middle of its loop at that point
        // and must notice it itself before it gets to writing the indexes.
        review([&](std::int64_t, std::int64_t) { task.cancel(); });
        co_return;
    });
    scheduler.runUntilIdle();
    EXPECT_THROW(task.result(), CancellationError);
    EXPECT_FALSE(indexesWritten());
}

TEST_F(ScreenClusterReviewTest, AnOlderClusteringVersionIsDoneAgain)
{
    // Equal neighbours and jumps in level give the run both frames that can share a cluster and
    // frames that need a new one.
    for (std::uint8_t level : { 50, 50, 120, 120, 220 }) {
        addFrame(level);
    }
    const auto first = review();
    auto index = parseJson(files::readFile(folder / "frame-clusters.json"));
    // Only the version number is turned back; the stored clusters remain correct, so a repeated
    // run can be due to nothing but the version.
    index["version"] = 13;
    files::writeFile(folder / "frame-clusters.json", writeJson(index, JsonFormatting::prettyPrinted), files::WriteOption::plain);
    std::filesystem::remove(folder / "keyframes.json");

    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    // The frames have not changed, so grouping them again must lead to the same samples as before.
    EXPECT_EQ(review([&](std::int64_t done, std::int64_t total) { calls.emplace_back(done, total); }), first);
    // All five frames are reported, which shows a full run from the start and no reuse of the
    // older entries.
    EXPECT_EQ(calls, (std::vector<std::pair<std::int64_t, std::int64_t>> { { 1, 5 }, { 2, 5 }, { 3, 5 }, { 4, 5 }, { 5, 5 } }));
    EXPECT_EQ(parseJson(files::readFile(folder / "frame-clusters.json")).at("version"), 14);
    EXPECT_TRUE(std::filesystem::exists(folder / "keyframes.json"));
}

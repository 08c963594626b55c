#include "CaptureCore/Frames/FrameTimeline.h"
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
        auto index = samples.size();
        char name[32];
        std::snprintf(name, sizeof name, "frames/%06zu.jpg", index);
        images::Image image { 64, 48, std::vector<std::uint8_t>(64 * 48 * 4, level) };
        files::writeFile(folder / name, *images::encodeJPEG(image, 0.92), files::WriteOption::plain);
        FrameSample sample(double(index), name, display, false, 64, 48, std::nullopt,
            withFilter ? std::optional<KeyframeNoiseFilter>(KeyframeNoiseFilter { 64, 0, 1.0 }) : std::nullopt, repeats);
        samples.push_back(sample);
        std::string log;
        for (const auto& s : samples) {
            log += writeJson(toJSON(s)) + "\n";
        }
        files::writeFile(folder / "frames.jsonl", log, files::WriteOption::plain);
    }

    std::vector<FrameSample> review(ScreenClusterReview::Progress progress = nullptr)
    {
        return ScreenClusterReview::load(folder.path(), 10, progress, reader, clock);
    }

    bool indexesWritten() const
    {
        return std::filesystem::exists(folder / "frame-clusters.json") || std::filesystem::exists(folder / "keyframes.json");
    }

    orvek::testing::TemporaryDirectory folder;
    std::vector<FrameSample> samples;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    RegionOCRKeyframes::Recognizer reader = [](const images::SharedImage&) { return std::vector<RegionOCRKeyframes::Glyph> {}; };
};

} // namespace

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
    EXPECT_EQ(calls, (std::vector<std::pair<std::int64_t, std::int64_t>> { { 1, 3 }, { 2, 3 }, { 3, 3 } }));
    auto index = parseJson(files::readFile(folder / "frame-clusters.json"));
    EXPECT_EQ(index.at("version"), 14);
    EXPECT_TRUE(std::filesystem::exists(folder / "keyframes.json"));

    // Again: the clustering is complete, so nothing is read, written or reported.
    std::filesystem::remove(folder / "keyframes.json");
    for (const auto& sample : samples) {
        std::filesystem::remove(folder / sample.file);
    }
    calls.clear();
    EXPECT_EQ(review([&](std::int64_t done, std::int64_t total) { calls.emplace_back(done, total); }), clustered);
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(std::filesystem::exists(folder / "keyframes.json"));
}

TEST_F(ScreenClusterReviewTest, UnreadableFrameFailsAndWritesNothing)
{
    addFrame(50);
    addFrame(50, 2, true); // repeats, but on another display: read
    std::filesystem::remove(folder / samples[1].file);
    EXPECT_THROW_CASE(review(), LocalError, message(), "A saved screen frame is unavailable for grouping.");
    EXPECT_FALSE(indexesWritten());

    files::writeFile(folder / samples[1].file, std::string_view("not a jpeg"), files::WriteOption::plain);
    EXPECT_THROW_CASE(review(), LocalError, message(), "A saved screen frame is unavailable for grouping.");
    EXPECT_FALSE(indexesWritten());
}

TEST_F(ScreenClusterReviewTest, EmptyLogAndCancellationWriteNothing)
{
    files::writeFile(folder / "frames.jsonl", std::string_view(""), files::WriteOption::plain);
    bool called = false;
    EXPECT_TRUE(review([&](std::int64_t, std::int64_t) { called = true; }).empty());
    EXPECT_FALSE(called);
    EXPECT_FALSE(indexesWritten());

    addFrame(50);
    addFrame(90);
    TestScheduler scheduler;
    Task<void> task;
    task = Task<void>::spawn(mainExecutor(), [&]() -> Awaitable<void> {
        review([&](std::int64_t, std::int64_t) { task.cancel(); });
        co_return;
    });
    scheduler.runUntilIdle();
    EXPECT_THROW(task.result(), CancellationError);
    EXPECT_FALSE(indexesWritten());
}

TEST_F(ScreenClusterReviewTest, AnOlderClusteringVersionIsDoneAgain)
{
    for (std::uint8_t level : { 50, 50, 120, 120, 220 }) {
        addFrame(level);
    }
    const auto first = review();
    auto index = parseJson(files::readFile(folder / "frame-clusters.json"));
    index["version"] = 13;
    files::writeFile(folder / "frame-clusters.json", writeJson(index, JsonFormatting::prettyPrinted), files::WriteOption::plain);
    std::filesystem::remove(folder / "keyframes.json");

    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    EXPECT_EQ(review([&](std::int64_t done, std::int64_t total) { calls.emplace_back(done, total); }), first);
    EXPECT_EQ(calls, (std::vector<std::pair<std::int64_t, std::int64_t>> { { 1, 5 }, { 2, 5 }, { 3, 5 }, { 4, 5 }, { 5, 5 } }));
    EXPECT_EQ(parseJson(files::readFile(folder / "frame-clusters.json")).at("version"), 14);
    EXPECT_TRUE(std::filesystem::exists(folder / "keyframes.json"));
}

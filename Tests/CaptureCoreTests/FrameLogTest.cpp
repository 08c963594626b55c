// Reading and writing the session files of the frame timeline: frames.jsonl, frame-clusters.json
// and keyframes.json.

#include "CaptureCore/Frames/FrameTimeline.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Json/Json.h"
#include "TestSupport/ExpectError.h"
#include "TestSupport/FileContents.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

using namespace orvek;
using platform::CocoaError;

namespace {

// Gives each test its own temporary directory in the role of a session folder. The helpers produce
// valid log text, which the tests then reorder, cut or alter before loading it.
class FrameLogTest : public ::testing::Test {
protected:
    void write(const std::string& name, const std::string& text)
    {
        orvek::testing::writeText(directory / name, text);
    }
    std::string read(const std::string& name) { return orvek::testing::readText(directory / name); }

    // Builds one raw log line, without a cluster, ending in a line feed. Tests that need an
    // unterminated line must drop that last character. An empty file argument means the name
    // derived from the time.
    static std::string line(double time, const std::string& file = "", std::uint32_t display = 1)
    {
        FrameSample sample(time, file.empty() ? name(time) : file, display, false, 1440, 900, std::nullopt,
            KeyframeNoiseFilter { 1440, 48, 2.0 }, false);
        return platform::writeJson(toJSON(sample)) + "\n";
    }
    // Drops the fraction of the time, so 2 and 2.5 would both give frames/000002.jpg. Pass line()
    // an explicit file where samples of the same second must differ.
    static std::string name(double time)
    {
        char text[32];
        std::snprintf(text, sizeof text, "frames/%06d.jpg", static_cast<int>(time));
        return text;
    }
    static std::vector<double> times(const std::vector<FrameSample>& samples)
    {
        std::vector<double> result;
        for (const auto& sample : samples)
            result.push_back(sample.time);
        return result;
    }

    orvek::testing::TemporaryDirectory folder;
    // Refers into folder, so it must stay declared after it: members are initialised in
    // declaration order.
    const std::filesystem::path& directory = folder.path();
};

} // namespace

TEST_F(FrameLogTest, EmptyLogsLoadAsNothing)
{
    write("frames.jsonl", "");
    EXPECT_TRUE(FrameTimeline::load(directory).empty());
    // Blank lines are skipped and not decoded as broken samples.
    write("frames.jsonl", "\n\n\n");
    EXPECT_TRUE(FrameTimeline::load(directory).empty());
}

TEST_F(FrameLogTest, MissingLogIsTheFileSystemError)
{
    EXPECT_THROW_CASE(FrameTimeline::load(directory), CocoaError, code, CocoaError::Code::fileReadNoSuchFile);
    EXPECT_THROW_CASE(
        FrameTimeline::loadForReview(directory), CocoaError, code, CocoaError::Code::fileReadNoSuchFile);
}

TEST_F(FrameLogTest, LoadSortsStablyByTimeAndAcceptsBothSlashForms)
{
    // The log is out of order, holds a blank line, and has one handwritten entry with plain
    // slashes where writeJson puts a backslash before each slash.
    write("frames.jsonl",
        line(2) + "\n" + line(0) + line(1, "frames/a.jpg") + line(1, "frames/b.jpg")
            + R"({"time":0.5,"file":"frames/000009.jpg","displayID":1,"candidate":false,"width":1,"height":1})"
            + "\n");
    auto samples = FrameTimeline::load(directory);
    EXPECT_EQ(times(samples), (std::vector<double> { 0, 0.5, 1, 1, 2 }));
    // Two samples share time 1; they must keep their log order, a before b.
    EXPECT_EQ(samples[2].file, "frames/a.jpg");
    EXPECT_EQ(samples[3].file, "frames/b.jpg");
    EXPECT_EQ(samples[1].file, "frames/000009.jpg");
}

TEST_F(FrameLogTest, ImplausibleSamplesMakeTheLogCorrupt)
{
    // Swaps one value in an otherwise valid line. The result still decodes, so the failure comes
    // from the plausibility checks and shows as CocoaError, not JsonError.
    auto withField = [](const char* key, platform::Json value) {
        auto json = platform::parseJson(line(1));
        json[key] = value;
        return platform::writeJson(json) + "\n";
    };
    // The time -1e-300 shows that there is no tolerance below zero, and a..jpg that two dots are
    // refused even inside a file name.
    for (const std::string& bad : { withField("time", -1), withField("time", -1e-300),
             withField("file", "frames/../secret.jpg"), withField("file", "frames/a..jpg"),
             withField("file", "other/000001.jpg"), withField("width", 0), withField("height", -3) }) {
        // The bad line sits between good ones and has its line feed, so it cannot pass for a
        // cut-off tail; one such line fails the whole load.
        write("frames.jsonl", line(0) + bad + line(2));
        SCOPED_TRACE(::testing::Message() << bad);
        EXPECT_THROW_CASE(
            FrameTimeline::load(directory), CocoaError, code, CocoaError::Code::fileReadCorruptFile);
    }
    // Negative zero is not less than zero, so this sample is accepted.
    write("frames.jsonl", line(0) + withField("time", -0.0));
    EXPECT_EQ(FrameTimeline::load(directory).size(), 2u);
}

TEST_F(FrameLogTest, UndecodableLinesFailTheLoad)
{
    // Thirty characters end just after the displayID key, before its colon, so the piece is not
    // valid JSON.
    const std::string cut = line(2).substr(0, 30);
    for (const std::string& log : {
             line(0) + cut + "\n" + line(3), // a cut line in the middle
             line(0) + cut + "\n", // a cut last line that still got its line feed
             line(0) + "[1,2]\n" + line(3), // JSON that is not a sample
         }) {
        write("frames.jsonl", log);
        EXPECT_THROW(FrameTimeline::load(directory), platform::JsonError) << log;
    }
    // A final unterminated sample that decodes but fails a check is not a cut-off line.
    auto bad = platform::parseJson(line(2));
    // Width 0 still decodes as an integer, so the tolerance for an unfinished last line must not
    // hide it.
    bad["width"] = 0;
    write("frames.jsonl", line(0) + platform::writeJson(bad));
    EXPECT_THROW_CASE(
        FrameTimeline::load(directory), CocoaError, code, CocoaError::Code::fileReadCorruptFile);
}

TEST_F(FrameLogTest, LineCutOffByAnInterruptedRecordingIsDropped)
{
    const std::string last = line(2);
    // The lengths leave just the opening brace, a cut after a key, and everything but the closing
    // brace and the line feed.
    for (std::size_t length : { std::size_t(1), std::size_t(30), last.size() - 2 }) {
        write("frames.jsonl", line(0) + line(1) + last.substr(0, length));
        EXPECT_EQ(times(FrameTimeline::load(directory)), (std::vector<double> { 0, 1 })) << length;
    }
    // Any final piece without a line feed that does not decode is what was being appended.
    write("frames.jsonl", line(0) + line(1) + R"({"time":2,"file":"frames/000002.jpg"})");
    // This piece is well-formed JSON but lacks displayID, candidate, width and height, so it is
    // decoding that fails here, not parsing.
    EXPECT_EQ(times(FrameTimeline::load(directory)), (std::vector<double> { 0, 1 }));
    // The complete object without its line feed is kept.
    write("frames.jsonl", line(0) + line(1) + last.substr(0, last.size() - 1));
    EXPECT_EQ(times(FrameTimeline::load(directory)), (std::vector<double> { 0, 1, 2 }));
}

TEST_F(FrameLogTest, ClusterIndexIsMergedOnlyWhenItMatchesTheLog)
{
    // Out of order on purpose: the index entries follow the sorted samples, not the lines of the
    // log.
    write("frames.jsonl", line(1) + line(0) + line(2));
    const auto plain = FrameTimeline::load(directory);
    // Numbers the clusters 0, 1, 0 and so on by position. Rebuilding each sample leaves out its
    // noise filter and repeat flag, so a match cannot depend on these.
    auto indexFor = [&](std::vector<FrameSample> frames, std::int64_t version = 14) {
        for (std::size_t i = 0; i < frames.size(); ++i)
            frames[i] = FrameSample(frames[i].time, frames[i].file, frames[i].displayID, frames[i].candidate,
                frames[i].width, frames[i].height, std::int64_t(i % 2));
        return platform::writeJson(
            toJSON(FrameTimeline::ClusterIndex { version, frames }), platform::JsonFormatting::prettyPrinted);
    };

    // No index, one that cannot be read, or one that does not decode.
    EXPECT_EQ(FrameTimeline::loadForReview(directory), plain);
    // A directory under the index's name exists but cannot be read as a file. It has to go again
    // before the next write can create the file.
    std::filesystem::create_directory(directory / "frame-clusters.json");
    EXPECT_EQ(FrameTimeline::loadForReview(directory), plain);
    std::filesystem::remove(directory / "frame-clusters.json");
    write("frame-clusters.json", "{\"version\":14");
    EXPECT_EQ(FrameTimeline::loadForReview(directory), plain);
    // Valid JSON with the right version, but its single entry lacks the required keys.
    write("frame-clusters.json", "{\"version\":14,\"frames\":[{}]}");
    EXPECT_EQ(FrameTimeline::loadForReview(directory), plain);

    // A matching index; only the cluster numbers are taken from it.
    auto matching = plain;
    // Contradicts the log, which says false. The index must still match, and the merged sample
    // must keep the log's value.
    matching[1].candidate = true;
    matching[1].keyframeNoiseFilter = std::nullopt;
    write("frame-clusters.json", indexFor(matching));
    auto merged = FrameTimeline::loadForReview(directory);
    ASSERT_EQ(merged.size(), 3u);
    for (std::size_t i = 0; i < merged.size(); ++i) {
        // Starting from the log's sample makes the comparison fail if anything beyond the two
        // cluster fields came from the index.
        auto expected = plain[i];
        expected.clusterID = std::int64_t(i % 2);
        expected.clusterVersion = 14;
        EXPECT_EQ(merged[i], expected);
    }

    // Mismatches: another version, one entry more or less, a time off in the last digit, another
    // file or display, an entry without a cluster.
    auto longer = plain;
    // The first three entries still match, so only the differing length can reject this index.
    longer.push_back(plain[0]);
    auto shorter = plain;
    shorter.pop_back();
    auto offTime = plain;
    // The next double after 2.0: times are compared exactly, so writing and reading the index must
    // not round them.
    offTime[2].time = std::nextafter(2.0, 3.0);
    auto otherFile = plain;
    otherFile[0].file = "frames/000099.jpg";
    auto otherDisplay = plain;
    otherDisplay[1].displayID = 2;
    // A mismatch discards the index as a whole. With offTime the first two entries agree, yet no
    // sample may receive a cluster.
    for (const std::string& index : { indexFor(plain, 13), indexFor(longer), indexFor(shorter),
             indexFor(offTime), indexFor(otherFile), indexFor(otherDisplay) }) {
        write("frame-clusters.json", index);
        EXPECT_EQ(FrameTimeline::loadForReview(directory), plain) << index;
    }
    auto unclustered = platform::parseJson(indexFor(plain));
    // Only the cluster number goes; the entry still decodes, because that key is optional.
    unclustered["frames"][1].erase("clusterID");
    write("frame-clusters.json", platform::writeJson(unclustered));
    EXPECT_EQ(FrameTimeline::loadForReview(directory), plain);
}

TEST_F(FrameLogTest, KeyframeIndexIsWrittenFromTheMergedLog)
{
    write("frames.jsonl", line(0) + line(1) + line(2) + line(3));
    auto plain = FrameTimeline::load(directory);
    std::vector<FrameSample> clustered;
    // Clusters 0, 0, 1, 1 give two intervals, starting at 0 and at 2. The raw log alone would give
    // one, as all samples share a display and none is a candidate.
    for (std::size_t i = 0; i < plain.size(); ++i)
        clustered.push_back(
            FrameSample(plain[i].time, plain[i].file, 1, false, 1440, 900, std::int64_t(i < 2 ? 0 : 1)));
    write("frame-clusters.json", platform::writeJson(toJSON(FrameTimeline::ClusterIndex { 14, clustered })));

    FrameTimeline::saveKeyframeIndex(directory, 4.5);
    const std::string text = read("keyframes.json");
    // The second interval is represented by its first sample, and the slash is written in its
    // escaped form.
    EXPECT_NE(text.find("\"frames\\/000002.jpg\""), std::string::npos) << text;
    EXPECT_NE(text.find("\n  {"), std::string::npos) << text; // pretty-printed
    auto intervals = platform::parseJson(text);
    ASSERT_EQ(intervals.size(), 2u);
    // An interval lasts until the next one starts, so this end is 2 and not 1, the time of its
    // last sample.
    EXPECT_EQ(platform::decodeJson<KeyframeInterval>(intervals[0]).end, 2);
    EXPECT_EQ(platform::decodeJson<KeyframeInterval>(intervals[0]).sampleCount, 2);
    EXPECT_EQ(platform::decodeJson<KeyframeInterval>(intervals[1]).frame.clusterID, 1);
    // No interval follows, so the end time passed to saveKeyframeIndex closes this one.
    EXPECT_EQ(platform::decodeJson<KeyframeInterval>(intervals[1]).end, 4.5);
}

TEST_F(FrameLogTest, FailedKeyframeIndexLeavesTheEarlierFile)
{
    write("frames.jsonl", line(0));
    write("keyframes.json", "earlier");
    // JSON has no form for NaN, so encoding throws. That must happen before the old file is
    // touched, or its content would be lost.
    EXPECT_THROW_CASE(FrameTimeline::saveKeyframeIndex(directory, std::nan("")), platform::JsonError, kind,
        platform::JsonError::Kind::invalidValue);
    EXPECT_EQ(read("keyframes.json"), "earlier");
    // Now loading the log fails instead, and this too must leave the old index alone.
    std::filesystem::remove(directory / "frames.jsonl");
    EXPECT_THROW_CASE(FrameTimeline::saveKeyframeIndex(directory, 1), CocoaError, code,
        CocoaError::Code::fileReadNoSuchFile);
    EXPECT_EQ(read("keyframes.json"), "earlier");
}

#include "OrvekNative/Frames/RegionOCRKeyframes.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/TextRecognition/LineTextRecognizer.h"
#include "Platform/TextRecognition/RecognitionReadAhead.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace orvek;
using namespace orvek::platform;

namespace {

images::Image fixture(const char* name)
{
    auto bytes = files::readFile(std::filesystem::path(ORVEK_FIXTURES_DIR) / name);
    auto image = images::decode(bytes);
    if (!image) {
        throw std::runtime_error("fixture does not decode");
    }
    return *image;
}

} // namespace

TEST(TesseractRecognitionTest, ReadsALineIntoGlyphsWithTopLeftBoxesInReadingOrder)
{
    auto recognizer = TesseractTextRecognizer::create();
    auto image = fixture("text-ab-c.png"); // "ab c", black on white, 122 x 83
    auto glyphs = RegionOCRKeyframes::recognize(*recognizer, image);
    ASSERT_EQ(glyphs.size(), 3u);
    EXPECT_EQ(glyphs[0].character, "a");
    EXPECT_EQ(glyphs[1].character, "b");
    EXPECT_EQ(glyphs[2].character, "c");
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        const auto& box = glyphs[i].bounds;
        EXPECT_GT(box.width, 0);
        EXPECT_GT(box.height, 0);
        EXPECT_GE(box.minX(), 0);
        EXPECT_LE(box.maxX(), image.width);
        // The text sits in the middle rows of the image, counted from the top.
        EXPECT_GT(box.minY(), 10);
        EXPECT_LT(box.maxY(), image.height - 10);
        if (i > 0) {
            EXPECT_GT(box.minX(), glyphs[i - 1].bounds.minX());
        }
    }
    EXPECT_GT(glyphs[2].bounds.minX() - glyphs[1].bounds.maxX(), 5) << "the space between b and c";
}

TEST(TesseractRecognitionTest, BlankImageHasNoGlyphs)
{
    auto recognizer = TesseractTextRecognizer::create();
    images::Image blank { 120, 80, std::vector<std::uint8_t>(120 * 80 * 4, 255) };
    EXPECT_TRUE(RegionOCRKeyframes::recognize(*recognizer, blank).empty());
}

TEST(TesseractRecognitionTest, MissingLanguageDataIsItsOwnError)
{
    try {
        (void)TesseractTextRecognizer::create("zzz");
        ADD_FAILURE() << "expected TextRecognitionError";
    } catch (const TextRecognitionError& error) {
        EXPECT_EQ(error.kind, TextRecognitionError::Kind::unavailable);
    }
}

TEST(TesseractRecognitionTest, OneRecognizerReadsManyImagesQuietly)
{
    // The same recogniser is reused across calls; the resolution is given, so the engine writes
    // nothing to standard error (it prints its estimate otherwise).
    auto recognizer = TesseractTextRecognizer::create();
    auto text = fixture("text-ab-c.png");
    images::Image blank { 120, 80, std::vector<std::uint8_t>(120 * 80 * 4, 255) };
    testing::internal::CaptureStderr();
    auto first = RegionOCRKeyframes::recognize(*recognizer, text);
    auto empty = RegionOCRKeyframes::recognize(*recognizer, blank);
    auto again = RegionOCRKeyframes::recognize(*recognizer, text);
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(written.find("Estimating resolution"), std::string::npos) << written;
    ASSERT_EQ(first.size(), 3u);
    EXPECT_TRUE(empty.empty());
    ASSERT_EQ(again.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(again[i].character, first[i].character);
        EXPECT_EQ(again[i].bounds, first[i].bounds);
    }
}

TEST(TesseractRecognitionTest, TwoEnginesOnTwoThreadsReadWhatOneReadsAlone)
{
    // Whichever engine reads an image first, the memo answers with the same glyphs: the read-ahead
    // engine runs on its own thread beside the caller's.
    auto text = images::share(fixture("text-ab-c.png"));
    auto alone = TesseractTextRecognizer::create();
    const auto expected = RegionOCRKeyframes::recognize(*alone, *text);
    ASSERT_EQ(expected.size(), 3u);

    auto memo = std::make_shared<RecognitionMemo>();
    auto engine = TesseractTextRecognizer::create();
    MemoizingTextRecognizer caller(*engine, memo);
    RecognitionReadAhead ahead(std::make_unique<MemoizingTextRecognizer>(TesseractTextRecognizer::create(), memo));
    images::Image blank { 120, 80, std::vector<std::uint8_t>(120 * 80 * 4, 255) };
    ahead.expect({ text, images::share(images::Image(blank)) });
    EXPECT_TRUE(RegionOCRKeyframes::recognize(caller, blank).empty());
    EXPECT_EQ(RegionOCRKeyframes::recognize(caller, *text), expected);
    EXPECT_EQ(RegionOCRKeyframes::recognize(caller, *text), expected);
}

TEST(TesseractRecognitionTest, LineByLineReadsLightTextOnADarkGroundAndEveryLineInPlace)
{
    // "ab c" twice, one above the other, light on a dark ground: read a line at a time, the glyphs
    // are those of the black-on-white original, in reading order, where the original has them.
    const auto original = fixture("text-ab-c.png");
    auto alone = TesseractTextRecognizer::create();
    const auto expected = RegionOCRKeyframes::recognize(*alone, original);
    ASSERT_EQ(expected.size(), 3u);

    images::Image stacked { original.width, original.height * 2, {} };
    stacked.pixels.reserve(original.pixels.size() * 2);
    for (int copy = 0; copy < 2; ++copy) {
        stacked.pixels.insert(stacked.pixels.end(), original.pixels.begin(), original.pixels.end());
    }
    for (std::size_t i = 0; i < stacked.pixels.size(); i += 4) {
        for (std::size_t c = 0; c < 3; ++c) {
            stacked.pixels[i + c] = std::uint8_t(255 - stacked.pixels[i + c] * 7 / 8); // ground 32, text 255
        }
    }
    LineTextRecognizer byLine(TesseractTextRecognizer::create());
    const auto glyphs = RegionOCRKeyframes::recognize(byLine, stacked);
    ASSERT_EQ(glyphs.size(), 6u);
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        const auto& want = expected[i % 3];
        EXPECT_EQ(glyphs[i].character, want.character);
        const double down = i < 3 ? 0 : original.height;
        EXPECT_NEAR(glyphs[i].bounds.minX(), want.bounds.minX(), 2);
        EXPECT_NEAR(glyphs[i].bounds.maxX(), want.bounds.maxX(), 2);
        EXPECT_NEAR(glyphs[i].bounds.minY(), want.bounds.minY() + down, 2);
        EXPECT_NEAR(glyphs[i].bounds.maxY(), want.bounds.maxY() + down, 2);
    }
}

namespace {

// Runs ensureRecognitionThreadLimit() in a child process with OMP_THREAD_LIMIT as given (nothing:
// unset) and the restart target given; answers the child's exit status. A child that comes back
// from the call exits with 20 + (1 when the variable is then "1").
int threadLimitChildStatus(const char* initial, const char* executable, std::vector<std::string> arguments)
{
    pid_t child = ::fork();
    if (child == 0) {
        if (initial) {
            ::setenv(recognitionThreadLimitVariable, initial, 1);
        } else {
            ::unsetenv(recognitionThreadLimitVariable);
        }
        ::setenv("ORVEK_THREAD_LIMIT_KEPT", "yes", 1);
        std::vector<char*> argv;
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        ensureRecognitionThreadLimit(argv.data(), executable);
        const char* now = std::getenv(recognitionThreadLimitVariable);
        ::_exit(20 + (now && std::string(now) == "1" ? 1 : 0));
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

} // namespace

TEST(TesseractRecognitionTest, ThreadLimitRestartsTheProcessOnceWhenMissing)
{
    // The restarted run sees the variable, its arguments and the rest of the environment: the shell
    // exits 7 only when all three hold.
    const std::string script
        = "[ \"$OMP_THREAD_LIMIT\" = 1 ] && [ \"$ORVEK_THREAD_LIMIT_KEPT\" = yes ] && [ \"$1\" = 'two words' ] && exit 7; exit 9";
    EXPECT_EQ(threadLimitChildStatus(nullptr, "/bin/sh", { "sh", "-c", script, "sh", "two words" }), 7);
    // Already set (here by the user, to another value): no restart, the value kept.
    EXPECT_EQ(threadLimitChildStatus("4", "/bin/sh", { "sh", "-c", "exit 7" }), 20);
    EXPECT_EQ(threadLimitChildStatus("1", "/bin/sh", { "sh", "-c", "exit 7" }), 21);
    // A failed restart goes on in the same process, the variable set for its children.
    EXPECT_EQ(threadLimitChildStatus(nullptr, "/nonexistent/orvek", { "orvek" }), 21);
}

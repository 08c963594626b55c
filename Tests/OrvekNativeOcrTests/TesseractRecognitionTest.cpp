#include "OrvekNative/Frames/RegionOCRKeyframes.h"
#include "Platform/Files/FileSystem.h"

#include <gtest/gtest.h>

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

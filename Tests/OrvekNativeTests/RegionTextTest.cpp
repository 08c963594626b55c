/*
 * Checks how RegionOCRKeyframes reads glyphs from an image, caches the readings per image object
 * and crop, and counts the text edits that the picture supports. Fakes replace recognition, so the
 * expected glyphs follow from a crop's width or from fixed lines. The edit tests lay strings out
 * as 10-wide glyphs, which lets a character's index give its position. Each cache test sends its
 * calls through one shared cache, so their order decides what is a hit and what is evicted.
 */
#include "OrvekNative/Frames/RegionOCRKeyframes.h"
#include "Platform/Files/CocoaError.h"
#include "TestSupport/ExpectError.h"

#include <gtest/gtest.h>

using namespace orvek;
using namespace orvek::platform;
using Rect = RegionOCRKeyframes::Rect;
using Glyph = RegionOCRKeyframes::Glyph;
using OCRCache = RegionOCRKeyframes::OCRCache;

namespace {

images::SharedImage grey(std::uint32_t width, std::uint32_t height)
{
    return images::share(images::Image { width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4, 200) });
}

// Glyphs of a text laid out left to right, 10 wide and `height` high, starting at x.
std::vector<Glyph> line(std::string_view text, double x = 0, double height = 10)
{
    std::vector<Glyph> glyphs;
    // Works byte by byte, so the text must be ASCII: a character of two bytes would become two
    // glyphs. "120" gives "1" at x 0, "2" at 10 and "0" at 20.
    for (char c : text) {
        glyphs.push_back({ std::string(1, c), { x, 0, 10, height } });
        x += 10;
    }
    return glyphs;
}

// A recogniser that reads one glyph per crop, named after the crop's width, and counts its calls.
struct CountingRecognizer {
    int calls = 0;
    RegionOCRKeyframes::Recognizer function()
    {
        // The returned function points at this object, which must outlive it; calls through
        // several such functions add up in one counter.
        return [this](const images::SharedImage& image) {
            ++calls;
            return std::vector<Glyph> { { std::to_string(image->width), { 0, 0, 1, 1 } } };
        };
    }
};

// A text recogniser that returns fixed lines.
struct FixedLines : TextRecognizer {
    std::vector<RecognizedLine> lines;
    std::vector<RecognizedLine> recognize(const images::Image&) override { return lines; }
};

} // namespace

TEST(RegionTextTest, RecognizeSkipsWhitespaceAndTurnsBoxesTopLeft)
{
    FixedLines recognizer;
    RecognizedLine first;
    first.box = { 0.1, 0.5, 0.8, 0.25 };
    first.symbols = { { "a", NormalizedBox { 0.1, 0.5, 0.1, 0.25 } }, { "b", NormalizedBox { 0.25, 0.5, 0.1, 0.25 } },
        { " ", NormalizedBox { 0.4, 0.5, 0.05, 0.25 } }, { "c", std::nullopt }, { "e\xCC\x81\xC2\xA0", std::nullopt } };
    recognizer.lines = { first };
    // The fake ignores the pixels, so a size without data is enough. Boxes come in as fractions
    // from the bottom left: the top of "a" is at 0.5 + 0.25 = 0.75, a quarter down from the top,
    // so y is 25 of 100, and x is 0.1 × 200 = 20.
    auto glyphs = RegionOCRKeyframes::recognize(recognizer, images::Image { 200, 100, {} });
    std::vector<Glyph> expected {
        { "a", { 20, 25, 20, 25 } },
        { "b", { 50, 25, 20, 25 } },
        { "c", { 20, 25, 160, 25 } }, // no box of its own: the line's
        { "e\xCC\x81", { 20, 25, 160, 25 } }, // one character of two code points; the no-break space dropped
    };
    EXPECT_EQ(glyphs, expected);
    recognizer.lines.clear();
    EXPECT_TRUE(RegionOCRKeyframes::recognize(recognizer, images::Image { 200, 100, {} }).empty());
}

TEST(RegionTextTest, CacheAnswersTheSameImageObjectAndCropOnly)
{
    OCRCache cache;
    CountingRecognizer recognizer;
    auto image = grey(100, 50);
    auto [glyphs, cached] = cache.recognize(image, { 10, 10, 30, 20 }, recognizer.function());
    EXPECT_FALSE(cached);
    EXPECT_EQ(glyphs.front().character, "30");
    // One glyph costs 48 plus the bytes of its text, here the two of "30".
    EXPECT_EQ(cache.cost, 48 + 2);

    EXPECT_TRUE(cache.recognize(image, { 10, 10, 30, 20 }, recognizer.function()).second);
    EXPECT_FALSE(cache.recognize(image, { 10, 10, 31, 20 }, recognizer.function()).second);
    auto copy = images::share(images::Image(*image));
    EXPECT_FALSE(cache.recognize(copy, { 10, 10, 30, 20 }, recognizer.function()).second) << "an equal image is another object";
    // The first crop, the 31-wide crop and the copy reached the recogniser; the repeated crop was
    // answered from the cache.
    EXPECT_EQ(recognizer.calls, 3);
    EXPECT_EQ(cache.entries.size(), 3u);

    // A crop partly outside is clipped like the image's own cropping; one wholly outside fails.
    EXPECT_EQ(cache.recognize(image, { 90, 0, 30, 20 }, recognizer.function()).first.front().character, "10");
    // Taken after the clipped crop was stored, so that the two failures below are measured against
    // the right count.
    auto before = cache.entries.size();
    EXPECT_THROW_CASE(cache.recognize(image, { 200, 0, 30, 20 }, recognizer.function()), CocoaError, code,
        CocoaError::Code::coderInvalidValue);
    auto failing = [](const images::SharedImage&) -> std::vector<Glyph> { throw std::runtime_error("engine failed"); };
    EXPECT_THROW(cache.recognize(image, { 0, 0, 5, 5 }, failing), std::runtime_error);
    EXPECT_EQ(cache.entries.size(), before) << "failures leave the cache unchanged";
}

TEST(RegionTextTest, CacheEvictsTheLeastRecentlyUsedAndBoundsItsCost)
{
    OCRCache cache;
    CountingRecognizer recognizer;
    auto image = grey(200, 10);
    for (int i = 0; i < 64; ++i) {
        (void)cache.recognize(image, { 0, 0, double(i + 1), 5 }, recognizer.function());
    }
    // A hit also renews the entry. Width 2 is now the oldest of the 64, so storing width 65 pushes
    // that one out and keeps width 1.
    EXPECT_TRUE(cache.recognize(image, { 0, 0, 1, 5 }, recognizer.function()).second) << "the oldest, now the newest";
    (void)cache.recognize(image, { 0, 0, 65, 5 }, recognizer.function());
    ASSERT_EQ(cache.entries.size(), 64u);
    EXPECT_TRUE(cache.recognize(image, { 0, 0, 1, 5 }, recognizer.function()).second);
    EXPECT_FALSE(cache.recognize(image, { 0, 0, 2, 5 }, recognizer.function()).second) << "the least recently used went";

    // A result costlier than the whole cache is returned, not cached.
    OCRCache costly;
    // Each glyph costs 49 with its one-letter text, so this many exceed the maximum although 48
    // apiece would fit.
    auto huge = [](const images::SharedImage&) { return std::vector<Glyph>(OCRCache::maximumCost / 48, Glyph { "x", {} }); };
    auto [glyphs, cached] = costly.recognize(image, { 0, 0, 5, 5 }, huge);
    EXPECT_EQ(glyphs.size(), std::size_t(OCRCache::maximumCost / 48));
    EXPECT_TRUE(costly.entries.empty());
    EXPECT_EQ(costly.cost, 0);

    auto other = grey(20, 10);
    (void)cache.recognize(other, { 0, 0, 5, 5 }, recognizer.function());
    // Entries are kept by image object: the crops of `image` go, the one crop of `other` stays,
    // and the cost falls to 48 plus the one byte of "5".
    cache.retain(std::vector<images::SharedImage> { other });
    EXPECT_EQ(cache.entries.size(), 1u);
    EXPECT_EQ(cache.cost, 48 + 1);
    cache.retain({});
    EXPECT_TRUE(cache.entries.empty());
    EXPECT_EQ(cache.cost, 0);
}

TEST(RegionTextTest, EditScriptIsTheGreedyForwardScriptWithRemovalsFirstOnTies)
{
    struct Case {
        std::string_view old;
        std::string_view new_;
        std::vector<std::size_t> removals;
        std::vector<std::size_t> insertions;
    };
    // Removals are indexes into the old text, insertions into the new one. For "ab" to "ba",
    // dropping old 0 leaves "b" and adding new 1 completes it; inserting "b" first would be as
    // short, and the tie goes to the removal. In the last case both texts come down to "caba"
    // without the listed indexes.
    const Case cases[] = {
        { "10", "120", {}, { 1 } },
        { "ab", "ba", { 0 }, { 1 } },
        { "abc", "abc", {}, {} },
        { "", "xy", {}, { 0, 1 } },
        { "xy", "", { 0, 1 }, {} },
        { "abcabba", "cbabac", { 0, 1, 5 }, { 1, 5 } },
    };
    for (const auto& c : cases) {
        // Matching goes by character, not by place: "0" moves from x 10 to 20 between "10" and
        // "120" and is still no edit.
        auto script = RegionOCRKeyframes::editScript(line(c.old), line(c.new_));
        EXPECT_EQ(script.removals, c.removals) << c.old << " -> " << c.new_;
        EXPECT_EQ(script.insertions, c.insertions) << c.old << " -> " << c.new_;
    }
}

TEST(RegionTextTest, SupportedChangesNeedAChangeUnderThemAndChangedPixels)
{
    auto always = [](const Rect&) { return true; };
    auto never = [](const Rect&) { return false; };
    // "10" -> "120": the inserted "2" is at x 10...20.
    std::vector<Rect> underTwo { { 12, 2, 4, 4 } };
    EXPECT_EQ(RegionOCRKeyframes::supportedTextChangeCount(line("10"), line("120"), underTwo, std::nullopt, always), 1);
    EXPECT_EQ(RegionOCRKeyframes::supportedTextChangeCount(line("10"), line("120"), underTwo, std::nullopt, never), 0);
    EXPECT_EQ(RegionOCRKeyframes::supportedTextChangeCount(line("10"), line("120"), { { 40, 0, 5, 5 } }, std::nullopt, always), 0);

    // Ten removed and ten inserted characters over changed pixels: 10, not 20.
    std::vector<Rect> everywhere { { 0, 0, 100, 10 } };
    EXPECT_EQ(RegionOCRKeyframes::supportedTextChangeCount(line("abcdefghij"), line("klmnopqrst"), everywhere, std::nullopt, always), 10);

    // A surrounding change more than twice the glyph's height near it suppresses it.
    std::vector<Rect> tall { { 25, -30, 5, 21 } };
    // The two rects differ only in height, 21 against 20, around twice the glyph's 10; exactly
    // twice does not suppress.
    std::vector<Rect> notTallEnough { { 25, -30, 5, 20 } };
    EXPECT_EQ(RegionOCRKeyframes::supportedTextChangeCount(line("10"), line("120"), underTwo, tall, always), 0);
    EXPECT_EQ(RegionOCRKeyframes::supportedTextChangeCount(line("10"), line("120"), underTwo, notTallEnough, always), 1);
    // Without a surrounding list the changes themselves are used.
    std::vector<Rect> tallUnder { { 12, 0, 4, 25 } };
    EXPECT_EQ(RegionOCRKeyframes::supportedTextChangeCount(line("10"), line("120"), tallUnder, std::nullopt, always), 0);
}

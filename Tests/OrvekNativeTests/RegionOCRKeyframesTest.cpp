#include "OrvekNative/Frames/RegionOCRKeyframes.h"

#include <gtest/gtest.h>

using namespace orvek;
using namespace orvek::platform;
using namespace std::chrono_literals;
using Glyph = RegionOCRKeyframes::Glyph;
using Timing = RegionOCRKeyframes::Timing;

namespace {

constexpr std::uint32_t frameWidth = 400;
constexpr std::uint32_t frameHeight = 300;
constexpr std::uint8_t background = 200;

// Frames of a grey screen with lines of "text": each character a 3 x 10 block whose red byte is
// the character, 6 pixels apart. FakeReader reads such blocks back from any crop, so glyphs follow
// the pixels exactly.
struct Screen {
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(std::size_t(frameWidth) * frameHeight * 4, background);

    Screen& text(std::string_view characters, int x, int y)
    {
        for (char c : characters) {
            fill(x, y, 3, 10, std::uint8_t(c), 0);
            x += 6;
        }
        return *this;
    }
    Screen& fill(int x, int y, int width, int height, std::uint8_t red, std::uint8_t green)
    {
        for (int row = y; row < y + height; ++row) {
            for (int column = x; column < x + width; ++column) {
                auto* p = &pixels[(std::size_t(row) * frameWidth + column) * 4];
                p[0] = red;
                p[1] = green;
            }
        }
        return *this;
    }
};

std::vector<Glyph> readBlocks(const images::Image& image)
{
    std::vector<Glyph> glyphs;
    std::vector<bool> seen(std::size_t(image.width) * image.height, false);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const auto* p = &image.pixels[(std::size_t(y) * image.width + x) * 4];
            if (p[0] == background || seen[y * image.width + x]) {
                continue;
            }
            std::uint32_t right = x;
            while (right < image.width && image.pixels[(std::size_t(y) * image.width + right) * 4] == p[0]) {
                ++right;
            }
            std::uint32_t bottom = y;
            while (bottom < image.height && image.pixels[(std::size_t(bottom) * image.width + x) * 4] == p[0]) {
                ++bottom;
            }
            for (auto row = y; row < bottom; ++row) {
                for (auto column = x; column < right; ++column) {
                    seen[row * image.width + column] = true;
                }
            }
            glyphs.push_back({ std::string(1, char(p[0])), { double(x), double(y), double(right - x), double(bottom - y) } });
        }
    }
    std::stable_sort(glyphs.begin(), glyphs.end(), [](const Glyph& a, const Glyph& b) {
        return a.bounds.y != b.bounds.y ? a.bounds.y < b.bounds.y : a.bounds.x < b.bounds.x;
    });
    return glyphs;
}

class RegionOCRKeyframesTest : public ::testing::Test {
protected:
    // Decides one frame; every frame is a new image object.
    std::pair<std::int64_t, Timing> assign(const Screen& screen, std::uint32_t display = 1)
    {
        auto image = images::share(images::Image { frameWidth, frameHeight, screen.pixels });
        return assignImage(image, display);
    }
    std::pair<std::int64_t, Timing> assignImage(const images::SharedImage& image, std::uint32_t display = 1)
    {
        lastImage = image;
        auto pixels = std::make_shared<const std::vector<std::uint8_t>>(image->pixels);
        return decision.assign(image, pixels, display, { frameWidth, 0, scale }, double(frames++), reader);
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    RegionOCRKeyframes decision { clock };
    int reads = 0;
    std::chrono::nanoseconds readDuration { 0 };
    std::function<void()> readFailure;
    RegionOCRKeyframes::Recognizer reader = [this](const images::SharedImage& image) {
        ++reads;
        clock->advance(readDuration);
        if (readFailure) {
            readFailure();
        }
        return readBlocks(*image);
    };
    images::SharedImage lastImage;
    int frames = 0;
    double scale = 1.0; // the frames' pixel scale
};

} // namespace

TEST_F(RegionOCRKeyframesTest, CoarseTestOpensTheFirstKeyframeAndOneOnAnotherDisplay)
{
    auto [first, initial] = assign(Screen {});
    EXPECT_EQ(first, 0);
    EXPECT_TRUE(initial.retained);
    EXPECT_EQ(initial.reason, "initial");
    EXPECT_EQ(initial.stages, (std::vector<std::string> { "coarse_compare" }));

    auto [same, unchanged] = assign(Screen {});
    EXPECT_EQ(same, 0);
    EXPECT_FALSE(unchanged.retained);
    EXPECT_EQ(unchanged.reason, "unchanged");
    EXPECT_EQ(unchanged.stages, (std::vector<std::string> { "coarse_compare", "change_regions" }));
    EXPECT_EQ(unchanged.regionsFound, 0);

    auto [repeated, repeat] = assignImage(lastImage);
    EXPECT_EQ(repeated, 0);
    EXPECT_EQ(repeat.stages.front(), "repeat_previous");

    auto [other, display] = assign(Screen {}, 2);
    EXPECT_EQ(other, 1);
    EXPECT_EQ(display.reason, "pixel_or_display");

    Timing decoded;
    fromJSON(toJSON(display), decoded);
    EXPECT_EQ(decoded, display);
    EXPECT_EQ(toJSON(display).size(), 26u);
}

TEST_F(RegionOCRKeyframesTest, LargeRegionOpensAKeyframeWithoutReading)
{
    assign(Screen {});
    // Two bars 65 pixels apart: together 130 x 70 with an area of 1300, too thin for the coarse test.
    Screen bars = Screen {}.fill(20, 20, 130, 5, 10, 10).fill(20, 85, 130, 5, 10, 10);
    auto [cluster, timing] = assign(bars);
    EXPECT_EQ(cluster, 1);
    EXPECT_EQ(timing.reason, "regional_visual_changed");
    EXPECT_EQ(reads, 0);
    // The coarse test now measures from the new keyframe.
    EXPECT_EQ(assign(bars).second.reason, "unchanged");
}

TEST_F(RegionOCRKeyframesTest, BlinkingCaretIsUnstable)
{
    assign(Screen {});
    Screen on = Screen {}.fill(100, 100, 2, 12, 0, 0);
    for (const Screen& screen : { on, Screen {}, on, Screen {}, on }) {
        auto timing = assign(screen).second;
        if (timing.regionsFound > 0) {
            EXPECT_EQ(timing.reason, "pixel_unstable");
        }
    }
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(decision.clusterCount(), 1);
}

TEST_F(RegionOCRKeyframesTest, TypedTextOpensAKeyframeOnTheThirdFrameThatShowsIt)
{
    struct Case {
        std::string text;
        bool opens;
    };
    for (const auto& c : { Case { "hello world!", true }, Case { "123456789", false }, Case { "1234567890", true } }) {
        SCOPED_TRACE(c.text);
        decision = RegionOCRKeyframes(clock);
        assign(Screen {});
        EXPECT_EQ(assign(Screen {}.text(c.text.substr(0, 5), 50, 100)).second.reason, "pixel_unstable");
        EXPECT_EQ(assign(Screen {}.text(c.text, 50, 100)).second.reason, "pixel_unstable");
        auto settling = assign(Screen {}.text(c.text, 50, 100)).second;
        EXPECT_FALSE(settling.retained) << "only the first five characters are stable yet";
        auto [cluster, settled] = assign(Screen {}.text(c.text, 50, 100));
        EXPECT_EQ(settled.retained, c.opens);
        EXPECT_EQ(cluster, c.opens ? 1 : 0);
        EXPECT_EQ(settled.reason, c.opens ? "text_changed" : "text_unchanged");
        if (c.opens) {
            EXPECT_EQ(settled.stages.back(), "confirm_text");
        }
    }
}

TEST_F(RegionOCRKeyframesTest, OtherTextInAPreviousFrameKeepsTheChangePending)
{
    assign(Screen {});
    // Line one settles; a single character on the line below keeps changing inside the same crop.
    std::string counter = "abcd";
    std::pair<std::int64_t, Timing> last;
    for (char c : counter) {
        last = assign(Screen {}.text("0123456789", 50, 100).text(std::string(1, c), 50, 116));
    }
    EXPECT_EQ(last.second.reason, "text_pending");
    EXPECT_FALSE(last.second.retained);
}

TEST_F(RegionOCRKeyframesTest, FifthRecognitionRunsOutOfTheBudgetAndTheNextFrameStartsThere)
{
    assign(Screen {});
    // Three separate regions with one stable character each: two reads per region.
    Screen three = Screen {}.text("a", 10, 10).text("b", 300, 10).text("c", 10, 250);
    assign(three);
    assign(three);
    auto timing = assign(three).second;
    EXPECT_EQ(timing.reason, "ocr_budget");
    EXPECT_EQ(timing.ocrCalls, 4);
    EXPECT_EQ(decision.nextRegion(), 2);

    // Slow reads: after two calls and 120 ms the next candidate waits for the next frame.
    readDuration = 70ms;
    timing = assign(three).second;
    EXPECT_EQ(timing.reason, "ocr_budget");
    EXPECT_EQ(decision.nextRegion(), 3) << "started with region 2, stopped before the next";
}

TEST_F(RegionOCRKeyframesTest, RecognitionFailureCountsAsAChange)
{
    assign(Screen {});
    Screen typed = Screen {}.text("abc", 50, 100);
    assign(typed);
    assign(typed);
    readFailure = [] { throw TextRecognitionError(TextRecognitionError::Kind::recognitionFailed); };
    auto [cluster, timing] = assign(typed);
    EXPECT_EQ(cluster, 1);
    EXPECT_EQ(timing.reason, "ocr_unavailable");
}

TEST_F(RegionOCRKeyframesTest, UnchangedTextIsRememberedAsACheckedPatch)
{
    assign(Screen {}.text("abc", 50, 100));
    // The same characters in another shade: pixels change, text does not.
    Screen shaded = Screen {}.text("abc", 50, 100).fill(50, 100, 3, 10, 'a', 60).fill(56, 100, 3, 10, 'b', 60).fill(62, 100, 3, 10, 'c', 60);
    assign(shaded);
    assign(shaded);
    auto read = assign(shaded).second;
    EXPECT_EQ(read.reason, "text_unchanged");
    EXPECT_EQ(decision.checkedPatches().size(), 3u);
    auto callsBefore = reads;
    auto again = assign(shaded).second;
    EXPECT_EQ(again.reason, "already_checked");
    EXPECT_EQ(again.cachedComponents, 3);
    EXPECT_EQ(reads, callsBefore);
}

TEST_F(RegionOCRKeyframesTest, TheSixtyFifthCheckedPatchPushesOutTheOldest)
{
    // 65 characters on one line, each shaded on the later frames: 65 small changes in one region
    // whose text does not change.
    std::string line;
    for (int i = 0; i < 65; ++i) {
        line += char('A' + i % 26);
    }
    assign(Screen {}.text(line, 4, 100));
    Screen shaded = Screen {}.text(line, 4, 100);
    for (int i = 0; i < 65; ++i) {
        shaded.fill(4 + 6 * i, 100, 3, 10, std::uint8_t(line[std::size_t(i)]), 60);
    }
    assign(shaded);
    assign(shaded);
    EXPECT_EQ(assign(shaded).second.reason, "text_unchanged");
    const auto& patches = decision.checkedPatches();
    ASSERT_EQ(patches.size(), 64u);
    // Each patch is its change grown by 2. Merged regions list the changes of the component found
    // last first, so the rightmost character (x = 386) was remembered first and is pushed out.
    auto patchX = [](int character) { return 4 + 6 * character - 2; };
    EXPECT_EQ(patches.front().rect, (RegionOCRKeyframes::Rect { double(patchX(63)), 98, 7, 14 }));
    EXPECT_EQ(patches.back().rect.x, patchX(0));

    // The next frame reads only the rightmost character's area again; it then pushes out the next.
    const auto again = assign(shaded).second;
    EXPECT_EQ(again.cachedComponents, 64);
    EXPECT_EQ(again.reason, "text_unchanged");
    EXPECT_GT(again.ocrCalls, 0);
    EXPECT_EQ(patches.size(), 64u);
    EXPECT_EQ(patches.front().rect.x, patchX(62));
    EXPECT_EQ(patches.back().rect.x, patchX(64));
}

TEST_F(RegionOCRKeyframesTest, LargeChangesFollowThePixelScale)
{
    // A large change is stable at once and goes to the text step; a small one waits for two equal
    // frames ("pixel_unstable" on its first frame).
    struct Case {
        double scale;
        int width, height;
        bool large;
    };
    for (const Case c : { Case { 1, 5, 4, true }, Case { 1, 4, 4, false }, Case { 1, 5, 3, false }, Case { 2, 9, 8, true },
             Case { 2, 8, 8, false }, Case { 2, 9, 7, false } }) {
        SCOPED_TRACE(::testing::Message() << c.scale << ": " << c.width << " x " << c.height);
        decision = RegionOCRKeyframes(clock);
        scale = c.scale;
        assign(Screen {});
        const auto timing = assign(Screen {}.fill(100, 100, c.width, c.height, 'x', 0)).second;
        EXPECT_EQ(timing.regionsFound, 1);
        EXPECT_EQ(timing.stableComponents, c.large ? 1 : 0);
        EXPECT_EQ(timing.reason == "pixel_unstable", !c.large) << timing.reason;
    }
}

TEST_F(RegionOCRKeyframesTest, RegionsComputedAheadCountOnlyForTheCurrentKeyframeAndFilter)
{
    const KeyframeNoiseFilter filter { frameWidth, 0, 1.0 };
    auto frame = [](const Screen& screen) {
        auto image = images::share(images::Image { frameWidth, frameHeight, screen.pixels });
        return std::make_pair(image, RegionOCRKeyframes::Pixels(image, &image->pixels));
    };
    // One decision computes its own regions; the other is handed the same ones, measured ahead
    // from its keyframe of the moment, and decides the same.
    RegionOCRKeyframes ahead(clock);
    const Screen typed = Screen {}.text("hello world!", 50, 100);
    const std::vector<Screen> screens { Screen {}, Screen {}.text("hello", 50, 100), typed, typed, typed,
        Screen(typed).text("and more", 50, 116), Screen(typed).text("and more", 50, 116), Screen(typed).text("and more", 50, 116),
        Screen(typed).fill(20, 200, 130, 5, 10, 10).fill(20, 265, 130, 5, 10, 10) };
    for (std::size_t index = 0; index < screens.size(); ++index) {
        SCOPED_TRACE(index);
        auto [image, pixels] = frame(screens[index]);
        auto expected = decision.assign(image, pixels, 1, filter, double(index), reader);
        std::optional<RegionOCRKeyframes::PrecomputedRegions> regions;
        if (ahead.anchor()) {
            regions = RegionOCRKeyframes::PrecomputedRegions { ahead.anchor(), filter,
                RegionOCRKeyframes::changeRegions(*ahead.anchor(), *pixels, frameWidth, frameHeight, filter) };
        }
        EXPECT_EQ(ahead.assign(image, pixels, 1, filter, double(index), reader, regions ? &*regions : nullptr), expected);
    }
    EXPECT_EQ(decision.clusterCount(), 3) << "the frames open keyframes by text and by a large change";

    // Regions that would open a keyframe at once, claimed for an equal copy of the keyframe's
    // pixels or for another filter, are not taken; claimed for the keyframe itself, they are.
    const std::vector<RegionOCRKeyframes::ChangeRegion> large { { { 0, 0, 400, 300 }, { { 10, 10, 200, 100 } } } };
    const Screen small = Screen(screens.back()).text("x", 300, 250);
    auto assignSmall = [&](const RegionOCRKeyframes::PrecomputedRegions& regions) {
        auto [image, pixels] = frame(small);
        return ahead.assign(image, pixels, 1, filter, 20, reader, &regions).second.reason;
    };
    auto copy = std::make_shared<const std::vector<std::uint8_t>>(*ahead.anchor());
    EXPECT_EQ(assignSmall({ copy, filter, large }), "pixel_unstable");
    EXPECT_EQ(assignSmall({ ahead.anchor(), KeyframeNoiseFilter { frameWidth, 0, 2.0 }, large }), "pixel_unstable");
    EXPECT_EQ(assignSmall({ ahead.anchor(), filter, large }), "regional_visual_changed");
}

TEST_F(RegionOCRKeyframesTest, ReadAheadIsToldTheFrameCropTheTextStepReadsSecond)
{
    // Three separate regions with one stable character each, as in the budget test: a frame reads
    // the keyframe's and the frame's crops of two regions.
    std::vector<images::Image> told;
    const RegionOCRKeyframes::ReadAhead readAhead = [&](std::vector<images::SharedImage> images) {
        for (const auto& image : images) {
            told.push_back(*image);
        }
    };
    std::vector<images::Image> read;
    const RegionOCRKeyframes::Recognizer recording = [&](const images::SharedImage& image) {
        read.push_back(*image);
        return readBlocks(*image);
    };
    RegionOCRKeyframes plain(clock);
    const Screen three = Screen {}.text("a", 10, 10).text("b", 300, 10).text("c", 10, 250);
    const KeyframeNoiseFilter filter { frameWidth, 0, 1.0 };
    for (int index = 0; index < 5; ++index) {
        SCOPED_TRACE(index);
        const Screen& screen = index == 0 ? Screen {} : three;
        auto image = images::share(images::Image { frameWidth, frameHeight, screen.pixels });
        auto pixels = std::make_shared<const std::vector<std::uint8_t>>(image->pixels);
        told.clear();
        read.clear();
        auto withReadAhead = decision.assign(image, pixels, 1, filter, index, recording, nullptr, &readAhead);
        const auto readWith = read;
        EXPECT_EQ(plain.assign(image, pixels, 1, filter, index, reader), withReadAhead) << "the same decision without it";
        if (index == 3) {
            // Keyframe crop 0 (read first), frame crop 0 (named ahead), keyframe crop 1, frame crop 1.
            ASSERT_EQ(readWith.size(), 4u);
            EXPECT_EQ(told, (std::vector<images::Image> { readWith[1] }));
        }
        if (index == 4) {
            // Starts at region 2 (keyframe crop, frame crop named ahead), then the frame crops of
            // regions 0 and 1, whose keyframe crops are in the cache.
            ASSERT_EQ(readWith.size(), 4u);
            EXPECT_EQ(told, (std::vector<images::Image> { readWith[1] }));
        }
    }
}

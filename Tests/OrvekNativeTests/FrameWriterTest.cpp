/*
 * Checks how FrameWriter stores screenshots as JPEG files and reduces them to byte signatures for
 * comparison. The fixture tests go through a helper that enters the writer, runs the scheduler
 * until it is idle and hands back the result or the error. What one successful write leaves behind
 * as the previous frame decides whether the next one reports a repeat, so the order of calls
 * within a test matters. The FrameWriterImageTest cases call the static functions directly, with
 * no scheduler and no files.
 */
#include "OrvekNative/Frames/FrameWriter.h"
#include "OrvekNative/Shell/LocalError.h"
#include "Platform/Async/Enter.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/Files/CocoaError.h"
#include "Platform/Files/FileSystem.h"
#include "TestSupport/ExpectError.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

using namespace orvek;
using namespace orvek::platform;

namespace {

// The bytes depend only on a pixel's index and the seed, so equal arguments give equal pixels in
// separate buffers. Red is the index plus the seed and green a quarter of the index, both wrapping
// at 256: pixel 300 with seed 1 gets red 45 and green 75.
images::SharedImage makeImage(std::uint32_t width, std::uint32_t height, std::uint8_t seed = 0)
{
    // Widening the first factor carries the whole product in size_t. The fill of 255 leaves blue
    // and alpha at full, so these images are opaque.
    images::Image image { width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4, 255) };
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i] = static_cast<std::uint8_t>(i / 4 + seed);
        image.pixels[i + 1] = static_cast<std::uint8_t>(i / 16);
    }
    return images::share(std::move(image));
}

class FrameWriterTest : public ::testing::Test {
protected:
    FrameWriterTest()
    {
        // The writer does not create the frames folder: a directory without one makes the write
        // fail, which FailedWriteKeepsTheFrameBeforeIt relies on.
        std::filesystem::create_directories(session / "frames");
        std::filesystem::create_directories(otherSession / "frames");
    }

    // The lambda copies its arguments, so the task does not depend on the caller's objects. The
    // result is read only once the scheduler is idle, and an error thrown by the write comes out
    // of this call, where the failure tests catch it.
    FrameWriter::Persisted persist(const ScreenShot& shot, const std::filesystem::path& directory, std::int64_t index)
    {
        auto task = Task<FrameWriter::Persisted>::spawn(mainExecutor(), [this, shot, directory, index] {
            return enter(*writer, writer->persist(shot, directory, index));
        });
        scheduler.runUntilIdle();
        return task.result();
    }

    ScreenShot shot(images::SharedImage image = makeImage(64, 48)) const
    {
        ScreenShot result;
        result.image = std::move(image);
        result.displayID = 1;
        // The width is read through result.image because the parameter has already been moved
        // from. The image must not be null here.
        result.keyframeNoiseFilter = { result.image->width, 10, 2.0 };
        return result;
    }

    TestScheduler scheduler;
    orvek::testing::TemporaryDirectory folder;
    // Both session paths are built from folder, so they have to be declared after it: members are
    // initialised in declaration order.
    std::filesystem::path session = folder / "session";
    std::filesystem::path otherSession = folder / "other";
    std::shared_ptr<FrameWriter> writer = std::make_shared<FrameWriter>();
};

} // namespace

TEST_F(FrameWriterTest, IdenticalShotRepeatsAndAnyOtherDifferenceDoesNot)
{
    struct Case {
        const char* name;
        std::function<void(ScreenShot&, std::filesystem::path&)> change;
        bool repeats;
    };
    // Each case changes one thing. 64 × 48 and 48 × 64 both hold 3072 pixels, and makeImage gives
    // them the same bytes, so the size case passes only if the dimensions are compared as well as
    // the buffer. The last case keeps the size and shifts each red value by one.
    const Case cases[] = {
        { "identical", [](ScreenShot&, std::filesystem::path&) {}, true },
        { "another session folder", [&](ScreenShot&, std::filesystem::path& d) { d = otherSession; }, false },
        { "another display", [](ScreenShot& s, std::filesystem::path&) { s.displayID = 2; }, false },
        { "another topRightHeight", [](ScreenShot& s, std::filesystem::path&) { s.keyframeNoiseFilter.topRightHeight = 11; }, false },
        { "another size", [](ScreenShot& s, std::filesystem::path&) { s.image = makeImage(48, 64); }, false },
        { "other pixels", [](ScreenShot& s, std::filesystem::path&) { s.image = makeImage(64, 48, 1); }, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new writer has no previous frame, so the outcome of one case cannot leak into the
        // next.
        writer = std::make_shared<FrameWriter>();
        auto first = persist(shot(), session, 1);
        EXPECT_FALSE(first.repeatsPrevious) << "the first frame of a writer never repeats";
        // This shot has its own image buffer, so the identical case has to match by content and
        // not by pointer.
        auto second = shot();
        auto directory = session;
        c.change(second, directory);
        auto result = persist(second, directory, 2);
        EXPECT_EQ(result.repeatsPrevious, c.repeats);
        EXPECT_TRUE(std::filesystem::exists(session / "frames/000001.jpg"));
        EXPECT_TRUE(std::filesystem::exists(directory / "frames/000002.jpg")) << "written also when it repeats";
    }
}

TEST_F(FrameWriterTest, FailedWriteKeepsTheFrameBeforeIt)
{
    auto first = shot();
    persist(first, session, 1);
    auto previous = writer->previous();
    // Nothing exists under this directory, so the write itself fails after the shot has been
    // accepted as valid input.
    EXPECT_THROW_CASE(persist(first, folder / "missing", 2), CocoaError, code, CocoaError::Code::fileNoSuchFile);
    EXPECT_EQ(writer->previous(), previous);
    // Frame 3 repeats frame 1 although attempt 2 lies between them. Had the failed write been
    // remembered, its other directory would have made this a new frame.
    EXPECT_TRUE(persist(first, session, 3).repeatsPrevious);

    ScreenShot empty = first;
    // An image without pixels fails in encoding, before a file appears, and it too must leave the
    // previous frame alone.
    empty.image = images::share(images::Image {});
    EXPECT_THROW_CASE(persist(empty, session, 4), LocalError, message(), "Could not encode the screenshot.");
    EXPECT_FALSE(std::filesystem::exists(session / "frames/000004.jpg"));
    EXPECT_EQ(writer->previous(), previous);
}

TEST_F(FrameWriterTest, FramesOfChangingSizesAreWrittenAsJpegDataEncodesThem)
{
    // The writer reuses its encoder's buffer: each file still holds exactly that frame's bytes,
    // also after a larger frame and back to a smaller one.
    const images::SharedImage images[] = { makeImage(64, 48), makeImage(64, 48, 1), makeImage(200, 120, 2),
        makeImage(48, 64, 3), makeImage(64, 48) };
    std::int64_t index = 0;
    for (const auto& image : images) {
        persist(shot(image), session, ++index);
        EXPECT_EQ(files::readFile(session / FrameWriter::frameFileName(index)), FrameWriter::jpegData(image))
            << "frame " << index;
    }
    // The last frame written came from images[4], a separate image with the same pixels as
    // images[0], so frame 6 repeats frame 5.
    EXPECT_TRUE(persist(shot(images[0]), session, ++index).repeatsPrevious);
}

TEST_F(FrameWriterTest, FileNamesHaveAtLeastSixDigits)
{
    EXPECT_EQ(FrameWriter::frameFileName(0), "frames/000000.jpg");
    EXPECT_EQ(FrameWriter::frameFileName(7), "frames/000007.jpg");
    // Six digits are a minimum: a longer index is written in full, not cut.
    EXPECT_EQ(FrameWriter::frameFileName(1234567), "frames/1234567.jpg");
    EXPECT_EQ(persist(shot(), session, 7).filename, "frames/000007.jpg");
}

TEST(FrameWriterImageTest, JpegDataIsDeterministicAndDecodes)
{
    auto image = makeImage(33, 17);
    auto first = FrameWriter::jpegData(image);
    // The second image is built anew, so equal bytes show that the encoding depends on the pixels
    // alone.
    EXPECT_EQ(FrameWriter::jpegData(makeImage(33, 17)), first);
    auto decoded = images::decode(first);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 33u);
    EXPECT_EQ(decoded->height, 17u);

    EXPECT_THROW_CASE(FrameWriter::jpegData(nullptr), LocalError, message(), "Could not prepare the screenshot.");
    // A 4 × 4 image needs 64 bytes and this one has 7. The mismatch has to be reported as an error
    // instead of being read past its end.
    images::Image malformed { 4, 4, std::vector<std::uint8_t>(7) };
    EXPECT_THROW_CASE(FrameWriter::jpegData(images::share(std::move(malformed))), LocalError, message(),
        "Could not encode the screenshot.");
}

TEST(FrameWriterImageTest, SceneSignatureIsAlways160By90Rgb)
{
    // 160 × 90 pixels of three bytes make 43,200. The sizes cover enlarging from one pixel,
    // shrinking, and an extreme aspect ratio.
    for (auto [width, height] : { std::pair { 1u, 1u }, { 3840u, 2160u }, { 2u, 1000u } }) {
        EXPECT_EQ(FrameWriter::sceneSignature(makeImage(width, height)).size(), 43'200u) << width << " x " << height;
    }
    // Null and empty images give a black signature of the full length instead of an error, unlike
    // the keyframe signatures.
    EXPECT_EQ(FrameWriter::sceneSignature(nullptr), std::vector<std::uint8_t>(43'200, 0));
    EXPECT_EQ(FrameWriter::sceneSignature(images::share(images::Image {})), std::vector<std::uint8_t>(43'200, 0));
}

TEST(FrameWriterImageTest, SceneSignatureAveragesWhatEachThumbnailPixelCovers)
{
    // A uniform colour stays that colour everywhere, also when enlarged.
    for (auto [width, height] : { std::pair { 1u, 1u }, { 1000u, 700u } }) {
        images::Image uniform { width, height, {} };
        for (std::size_t i = 0; i < std::size_t(width) * height; ++i) {
            uniform.pixels.insert(uniform.pixels.end(), { 12, 200, 77, 255 });
        }
        auto signature = FrameWriter::sceneSignature(images::share(std::move(uniform)));
        for (std::size_t i = 0; i < signature.size(); i += 3) {
            ASSERT_EQ((std::array { signature[i], signature[i + 1], signature[i + 2] }), (std::array<std::uint8_t, 3> { 12, 200, 77 }))
                << width << " x " << height << " at " << i / 3;
        }
    }

    // One white column on black in a 1920-wide frame: 12 source columns per thumbnail column, so
    // column 960 shows in thumbnail column 80 as 255 / 12, in every row, and nowhere else.
    images::Image line { 1920, 1080, std::vector<std::uint8_t>(1920 * 1080 * 4, 0) };
    for (std::size_t y = 0; y < 1080; ++y) {
        // The buffer starts as all zeroes, so this sets the white pixel including its alpha, and
        // the loop below makes the whole row opaque. Without that the black would be transparent.
        std::fill_n(&line.pixels[(y * 1920 + 960) * 4], 4, 255);
        for (std::size_t x = 0; x < 1920; ++x) {
            line.pixels[(y * 1920 + x) * 4 + 3] = 255;
        }
    }
    auto signature = FrameWriter::sceneSignature(images::share(std::move(line)));
    for (std::size_t y = 0; y < 90; ++y) {
        for (std::size_t x = 0; x < 160; ++x) {
            // 255 / 12 is 21.25, stored as 21. Only the red byte of each three is looked at.
            ASSERT_EQ(signature[(y * 160 + x) * 3], x == 80 ? 21 : 0) << x << ", " << y;
        }
    }
}

TEST(FrameWriterImageTest, DetailThumbnailIsTheWholeImageIn320By180Grey)
{
    EXPECT_EQ(FrameWriter::detailThumbnail(nullptr), std::vector<std::uint8_t>(57'600, 0));
    EXPECT_EQ(FrameWriter::detailThumbnail(images::share(images::Image {})), std::vector<std::uint8_t>(57'600, 0));

    // Rec. 601 luma: 0.299 × 200 + 0.587 × 100 + 0.114 × 50 = 124.2.
    images::Image uniform { 7, 3, {} };
    // 7 × 3 gives 21 pixels. The odd size does not fit 320 × 180 evenly, yet the colour has to
    // fill the whole thumbnail without a border.
    for (int i = 0; i < 21; ++i) {
        uniform.pixels.insert(uniform.pixels.end(), { 200, 100, 50, 255 });
    }
    EXPECT_EQ(FrameWriter::detailThumbnail(images::share(std::move(uniform))), std::vector<std::uint8_t>(57'600, 124));

    // A 640 × 360 frame, white in its left half and its top quarter, black elsewhere: scaled by
    // one half, rows of 320 bytes, top row first.
    images::Image halves { 640, 360, std::vector<std::uint8_t>(640 * 360 * 4, 255) };
    for (std::size_t y = 0; y < 360; ++y) {
        for (std::size_t x = 0; x < 640; ++x) {
            if (x >= 320 && y >= 90) {
                std::fill_n(&halves.pixels[(y * 640 + x) * 4], 3, 0);
            }
        }
    }
    const auto thumbnail = FrameWriter::detailThumbnail(images::share(std::move(halves)));
    ASSERT_EQ(thumbnail.size(), 57'600U);
    for (std::size_t y = 0; y < 180; ++y) {
        for (std::size_t x = 0; x < 320; ++x) {
            // Halving moves the edges from x = 320 and y = 90 to 160 and 45. Both were even, so no
            // thumbnail pixel mixes black and white and the values are exact.
            ASSERT_EQ(thumbnail[y * 320 + x], x < 160 || y < 45 ? 255 : 0) << x << ", " << y;
        }
    }
}

TEST(FrameWriterImageTest, KeyframeSignatureIsTheFullSizePixels)
{
    auto image = makeImage(5, 3);
    EXPECT_EQ(FrameWriter::keyframeSignature(image), image->pixels);

    // Each colour is scaled by alpha: 200 × 128 / 255 is 100.4, stored as 100, and likewise 50 and
    // 25. The alpha byte stays 128.
    images::Image translucent { 1, 1, { 200, 100, 50, 128 } };
    EXPECT_EQ(FrameWriter::keyframeSignature(images::share(std::move(translucent))),
        (std::vector<std::uint8_t> { 100, 50, 25, 128 })) << "drawn on black";

    EXPECT_THROW_CASE(FrameWriter::keyframeSignature(images::share(images::Image {})), LocalError, message(),
        "Could not compare the captured screen.");
    EXPECT_THROW_CASE(FrameWriter::keyframeSignature(nullptr), LocalError, message(), "Could not compare the captured screen.");
}

TEST(FrameWriterImageTest, SharedKeyframeSignatureIsAnOpaqueImagesOwnBuffer)
{
    auto image = makeImage(5, 3);
    auto shared = FrameWriter::sharedKeyframeSignature(image);
    EXPECT_EQ(shared.get(), &image->pixels) << "no copy";
    std::weak_ptr<const images::Image> owner = image;
    // After this, only the returned pointer can keep the image alive; the weak pointer shows that
    // it does.
    image.reset();
    EXPECT_FALSE(owner.expired()) << "the pixels keep their image alive";

    // One translucent pixel anywhere: premultiplied into a buffer of its own.
    images::Image pixels { 2, 1, { 10, 20, 30, 255, 200, 100, 50, 128 } };
    // The first pixel is opaque and the second is not, so a check of the first alone would wrongly
    // share the buffer.
    auto translucent = images::share(std::move(pixels));
    shared = FrameWriter::sharedKeyframeSignature(translucent);
    EXPECT_NE(shared.get(), &translucent->pixels);
    EXPECT_EQ(*shared, FrameWriter::keyframeSignature(translucent));

    EXPECT_THROW_CASE(FrameWriter::sharedKeyframeSignature(images::share(images::Image {})), LocalError, message(),
        "Could not compare the captured screen.");
    // 2 × 2 pixels need 16 bytes and there are 4. Those 4 form an opaque pixel, so a test of alpha
    // alone would let the image through.
    EXPECT_THROW_CASE(FrameWriter::sharedKeyframeSignature(images::share(images::Image { 2, 2, { 1, 2, 3, 255 } })),
        LocalError, message(), "Could not compare the captured screen.");
}

// The screenshots of a session as pasteboard items: PNG, TIFF and file URL per capture, all or
// nothing.

#include "OrvekNative/Shell/ClipboardExport.h"

#include "OrvekNative/Shell/LocalError.h"
#include "Platform/Files/CocoaError.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Files/FileURL.h"
#include "Platform/Images/ImageFile.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>

namespace orvek {
namespace {

namespace files = platform::files;
namespace images = platform::images;
using platform::Pasteboard;

// A small image with a different colour in every pixel.
images::Image gradient(std::uint32_t width, std::uint32_t height, std::uint8_t alpha = 255)
{
    // The width is widened to size_t before the multiplication, so the byte count is not worked
    // out in 32 bits.
    images::Image image { width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4) };
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* pixel = &image.pixels[(std::size_t(y) * width + x) * 4];
            // The products are cut to eight bits, so red repeats from x = 13 (260 becomes 4) and
            // green from y = 9. The largest image here is 7 by 5, whose last pixel holds 120, 120,
            // 10.
            pixel[0] = std::uint8_t(x * 20);
            pixel[1] = std::uint8_t(y * 30);
            pixel[2] = std::uint8_t(x + y);
            pixel[3] = alpha;
        }
    }
    return image;
}

// An independent reading of TIFF data (libtiff from memory): size, samples and pixels as RGBA.
struct TiffReading {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t samples = 0;
    std::uint16_t compression = 0;
    std::vector<std::uint8_t> rgba;
};

// The state behind libtiff's callbacks, handed back to them as the opaque handle. It borrows the
// data, which must outlive the open TIFF.
struct TiffSource {
    const std::vector<std::uint8_t>* data;
    std::uint64_t position = 0;
};

std::optional<TiffReading> readTiff(const std::vector<std::uint8_t>& data)
{
    TiffSource source { &data };
    auto read = [](thandle_t handle, void* buffer, tmsize_t size) -> tmsize_t {
        auto* s = static_cast<TiffSource*>(handle);
        // The position is clamped to the size before the subtraction, so a seek past the end gives
        // a count of 0 instead of wrapping round. With 100 bytes, a request for 20 at position 90
        // gives 10.
        const std::uint64_t count = std::min<std::uint64_t>(std::uint64_t(size), s->data->size() - std::min(s->position, std::uint64_t(s->data->size())));
        std::memcpy(buffer, s->data->data() + s->position, count);
        s->position += count;
        return tmsize_t(count);
    };
    auto write = [](thandle_t, void*, tmsize_t) -> tmsize_t { return -1; };
    auto seek = [](thandle_t handle, toff_t offset, int whence) -> toff_t {
        auto* s = static_cast<TiffSource*>(handle);
        s->position = (whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->position : s->data->size()) + offset;
        return s->position;
    };
    auto close = [](thandle_t) -> int { return 0; };
    auto size = [](thandle_t handle) -> toff_t { return static_cast<TiffSource*>(handle)->data->size(); };
    // Returning 0 says that the data cannot be mapped, so libtiff goes through the read and seek
    // callbacks.
    auto map = [](thandle_t, void**, toff_t*) -> int { return 0; };
    auto unmap = [](thandle_t, void*, toff_t) {};
    // The lambdas capture nothing, which lets them convert to the plain function pointers libtiff
    // takes; what they need travels through `&source`. That local outlives the handle, because
    // both ways out below close it first.
    TIFF* tiff = TIFFClientOpen("test", "r", &source, read, write, seek, close, size, map, unmap);
    if (!tiff) {
        return std::nullopt;
    }
    TiffReading reading;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &reading.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &reading.height);
    TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &reading.samples);
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &reading.compression);
    std::vector<std::uint32_t> raster(std::size_t(reading.width) * reading.height);
    // The top-left orientation puts the top row first, as in images::Image; libtiff's plain RGBA
    // call would start with the bottom row. The result is 1 only on success.
    if (TIFFReadRGBAImageOriented(tiff, reading.width, reading.height, raster.data(), ORIENTATION_TOPLEFT, 0) != 1) {
        TIFFClose(tiff);
        return std::nullopt;
    }
    TIFFClose(tiff);
    // libtiff packs each pixel into one 32-bit number. Its macros take the channels out by value,
    // so the order of the bytes does not depend on the machine.
    for (std::uint32_t value : raster) {
        reading.rgba.insert(reading.rgba.end(), { std::uint8_t(TIFFGetR(value)), std::uint8_t(TIFFGetG(value)),
                                                    std::uint8_t(TIFFGetB(value)), std::uint8_t(TIFFGetA(value)) });
    }
    return reading;
}

class ClipboardExportTest : public ::testing::Test {
protected:
    void writeImage(const std::string& name, const std::vector<std::uint8_t>& data)
    {
        // The iterator pair copies every byte, including zeros, which a C string would end at.
        files::writeFile(folder.path() / name, std::string(data.begin(), data.end()), files::WriteOption::plain);
    }

    Session withCaptures(const std::vector<std::string>& names)
    {
        // Captures get the times 1, 2, 3 in the order of the names. No file is made or looked for
        // here, so a name may refer to nothing on disk.
        Session session(platform::Date { 800'000'000.0 });
        double time = 1;
        for (const auto& name : names) {
            session.captures.push_back(Capture(time++, std::nullopt, name, CaptureKind::manual, 1, {}));
        }
        return session;
    }

    orvek::testing::TemporaryDirectory folder;
};

// The names are out of alphabetical order on purpose: "a-second.jpg" would come first if the
// export sorted by name. Each image has a different size, so the size alone tells which capture an
// item came from.
TEST_F(ClipboardExportTest, ThreeCapturesGiveThreeItemsInCaptureOrder)
{
    const images::Image first = gradient(7, 5);
    writeImage("b first.png", *images::encodePNG(first));
    writeImage("a-second.jpg", *images::encodeJPEG(gradient(4, 4), 0.92));
    writeImage("third.png", *images::encodePNG(gradient(3, 2, 128)));
    const Session session = withCaptures({ "b first.png", "a-second.jpg", "third.png" });

    const auto items = ClipboardExport::items(session, folder.path());

    ASSERT_EQ(items.size(), 3u);
    const std::vector<std::pair<std::string, std::pair<std::uint32_t, std::uint32_t>>> expected {
        { "b first.png", { 7, 5 } }, { "a-second.jpg", { 4, 4 } }, { "third.png", { 3, 2 } }
    };
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        ASSERT_EQ(item.size(), 3u) << i;
        const auto png = images::decode(item.at(Pasteboard::pngType));
        ASSERT_TRUE(png) << i;
        EXPECT_EQ(std::pair(png->width, png->height), expected[i].second) << i;
        const auto tiff = readTiff(item.at(Pasteboard::tiffType));
        ASSERT_TRUE(tiff) << i;
        EXPECT_EQ(tiff->compression, COMPRESSION_NONE) << i;
        // JPEG loses detail, so the second item is never compared with its gradient, only its TIFF
        // with its PNG. Both come from the same decoded bitmap and must agree exactly.
        if (i < 2) {
            EXPECT_EQ(tiff->rgba, png->pixels) << "the TIFF holds the same bitmap as the PNG, item " << i;
        } else {
            // libtiff's RGBA reading premultiplies unassociated alpha: compare the alpha alone.
            for (std::size_t p = 3; p < tiff->rgba.size(); p += 4) {
                EXPECT_EQ(tiff->rgba[p], 128) << p;
            }
            // The loop above would also pass on an empty reading. This requires all 3 × 2 × 4 = 24
            // bytes.
            EXPECT_EQ(tiff->rgba.size(), png->pixels.size());
        }
        const auto& url = item.at(Pasteboard::uriListType);
        // The URI list ends its line with CR LF even when it holds a single URL.
        EXPECT_EQ(std::string(url.begin(), url.end()),
            platform::fileURL(folder.path() / expected[i].first) + "\r\n") << i;
    }
    EXPECT_EQ(images::decode(items[0].at(Pasteboard::pngType))->pixels, first.pixels) << "the PNG is the source";
    EXPECT_EQ(readTiff(items[0].at(Pasteboard::tiffType))->samples, 3) << "opaque images are RGB";
    EXPECT_EQ(readTiff(items[2].at(Pasteboard::tiffType))->samples, 4) << "translucent images keep alpha";
    const auto& spaced = items[0].at(Pasteboard::uriListType);
    // The expected URL above comes from platform::fileURL itself, so this literal checks the
    // escaping of the space independently.
    EXPECT_NE(std::string(spaced.begin(), spaced.end()).find("b%20first.png"), std::string::npos);
}

// An error of a type other than the one caught leaves the try block and fails the test as well, so
// both the type and its content are pinned.
TEST_F(ClipboardExportTest, FailsAsAWholeOnTheFirstBadCapture)
{
    writeImage("good.png", *images::encodePNG(gradient(2, 2)));
    writeImage("notes.txt", std::vector<std::uint8_t> { 'h', 'e', 'l', 'l', 'o' });

    try {
        (void)ClipboardExport::items(withCaptures({ "good.png", "missing.jpg", "notes.txt" }), folder.path());
        // Reached only when nothing was thrown. The missing file stands before the text file, so
        // its error must be the one that comes out, although "good.png" was exportable.
        ADD_FAILURE() << "a missing file was exported";
    } catch (const platform::CocoaError& error) {
        EXPECT_EQ(error.code, platform::CocoaError::Code::fileReadNoSuchFile);
    }
    try {
        (void)ClipboardExport::items(withCaptures({ "good.png", "notes.txt" }), folder.path());
        // Without the missing name the export gets as far as the text file, which exists but does
        // not decode as an image.
        ADD_FAILURE() << "a text file was exported";
    } catch (const LocalError& error) {
        EXPECT_EQ(error.message(), "An included screenshot is unreadable.");
    }
}

TEST_F(ClipboardExportTest, NoCapturesGiveAnEmptyList)
{
    // No captures is a valid session: the result is empty and nothing is thrown.
    EXPECT_TRUE(ClipboardExport::items(withCaptures({}), folder.path()).empty());
}

} // namespace
} // namespace orvek

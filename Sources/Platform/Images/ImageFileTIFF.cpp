// The TIFF writer of ImageFile.h: libtiff writing into memory through client callbacks.

#include "Platform/Images/ImageFile.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <limits>

namespace orvek::platform::images {

namespace {

// The growing file libtiff writes into. libtiff seeks back to patch offsets and may read what it
// wrote (directory rewrites), so this behaves like a file: reads, writes anywhere, growth.
struct TiffMemoryFile {
    // Starts empty and holds the finished TIFF once the handle is closed, when encodeTIFF() moves
    // it out.
    std::vector<std::uint8_t> bytes;
    // Shared by reads, writes and seeks, and allowed to lie past the end of bytes.
    std::uint64_t position = 0;
};

tmsize_t tiffMemoryRead(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* file = static_cast<TiffMemoryFile*>(handle);
    // At or past the end a read gives 0 bytes, which also keeps the subtraction below from
    // wrapping.
    if (size < 0 || file->position >= file->bytes.size())
        return 0;
    const std::uint64_t count = std::min<std::uint64_t>(std::uint64_t(size), file->bytes.size() - file->position);
    std::memcpy(buffer, file->bytes.data() + file->position, count);
    file->position += count;
    return tmsize_t(count);
}

tmsize_t tiffMemoryWrite(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* file = static_cast<TiffMemoryFile*>(handle);
    if (size < 0)
        return -1;
    const std::uint64_t end = file->position + std::uint64_t(size);
    if (end > file->bytes.max_size())
        return -1;
    // Only a write reaching past the end grows the file; patching an earlier offset keeps its
    // length. A gap left by a seek becomes zeros: with 8 bytes held and the position at 12, a
    // 4-byte write gives 16 bytes, of which 8 to 11 are zero.
    if (end > file->bytes.size())
        file->bytes.resize(end);
    std::memcpy(file->bytes.data() + file->position, buffer, std::size_t(size));
    file->position = end;
    return size;
}

toff_t tiffMemorySeek(thandle_t handle, toff_t offset, int whence)
{
    auto* file = static_cast<TiffMemoryFile*>(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = file->position;
    else if (whence == SEEK_END)
        base = file->bytes.size();
    // Offsets are unsigned here; libtiff only seeks forward from the current position or end.
    file->position = base + offset;
    return file->position;
}

// Nothing to release: the bytes belong to encodeTIFF(), which still needs them after the close.
int tiffMemoryClose(thandle_t) { return 0; }

toff_t tiffMemorySize(thandle_t handle) { return static_cast<TiffMemoryFile*>(handle)->bytes.size(); }

// 0 says the file cannot be mapped, so libtiff uses the read and seek callbacks. A mapped pointer
// would dangle once a write made the vector reallocate.
int tiffMemoryMap(thandle_t, void**, toff_t*) { return 0; }

void tiffMemoryUnmap(thandle_t, void*, toff_t) { }

// Keeps libtiff's messages off standard error: a failure is answered with nothing.
int tiffQuietHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffOptions {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    ~TiffOptions() { TIFFOpenOptionsFree(options); }
};

} // namespace

std::optional<std::vector<std::uint8_t>> encodeTIFF(const Image& image)
{
    // The same limits as the other encoders: one strip of a 32-bit row pitch.
    constexpr std::uint64_t limit = std::numeric_limits<int>::max() / 4;
    // With each side at most 536870911, width * height * 4 stays below 2^60, so the size
    // comparison cannot wrap.
    if (image.width == 0 || image.height == 0 || image.width > limit || image.height > limit
        || image.pixels.size() != std::uint64_t { image.width } * image.height * 4)
        return std::nullopt;

    // Stops at the first alpha byte that is not 255; one such pixel is enough to need the fourth
    // sample.
    bool opaque = true;
    for (std::size_t i = 3; i < image.pixels.size() && opaque; i += 4)
        opaque = image.pixels[i] == 255;
    const std::uint16_t samples = opaque ? 3 : 4;

    TiffOptions options;
    if (!options.options)
        return std::nullopt;
    TIFFOpenOptionsSetErrorHandlerExtR(options.options, tiffQuietHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.options, tiffQuietHandler, nullptr);
    TiffMemoryFile file;
    // "w" creates the file and "l" fixes little-endian order, so the bytes do not depend on the
    // host.
    TIFF* tiff = TIFFClientOpenExt("memory", "wl", &file, tiffMemoryRead, tiffMemoryWrite, tiffMemorySeek,
        tiffMemoryClose, tiffMemorySize, tiffMemoryMap, tiffMemoryUnmap, options.options);
    if (!tiff)
        return std::nullopt;

    bool written = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, image.width) == 1
        && TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, image.height) == 1
        && TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples) == 1
        && TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8) == 1
        && TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) == 1
        && TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1
        && TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) == 1
        && TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE) == 1
        && TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, image.height) == 1;
    // A fourth sample has to be declared: unassociated alpha matches pixels that are not
    // premultiplied.
    if (written && !opaque) {
        const std::uint16_t extra[] = { EXTRASAMPLE_UNASSALPHA };
        written = TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra) == 1;
    }
    if (written) {
        // One output row, reused for each line: 5 opaque pixels take 15 bytes here against 20 in
        // the source.
        std::vector<std::uint8_t> row(std::size_t(image.width) * samples);
        for (std::uint32_t y = 0; y < image.height && written; ++y) {
            const std::uint8_t* source = image.pixels.data() + std::size_t(y) * image.width * 4;
            if (opaque) {
                for (std::uint32_t x = 0; x < image.width; ++x)
                    std::memcpy(&row[std::size_t(x) * 3], source + std::size_t(x) * 4, 3);
            } else {
                std::memcpy(row.data(), source, row.size());
            }
            written = TIFFWriteScanline(tiff, row.data(), y, 0) == 1;
        }
    }
    if (written)
        written = TIFFWriteDirectory(tiff) == 1;
    // Closed on failure too, since this frees the handle, and before the bytes are taken, since
    // closing may still write into file.
    TIFFClose(tiff);
    if (!written)
        return std::nullopt;
    // A member is not moved implicitly on return; without std::move the whole image would be
    // copied.
    return std::move(file.bytes);
}

} // namespace orvek::platform::images

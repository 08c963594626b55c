#include "Platform/Images/ImageFile.h"

#include "Platform/Images/ImageDrawing.h"
#include "Platform/Images/ImageTIFF.h"
#include "Platform/Images/PixelBufferPool.h"

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <png.h>
#include <tiffio.h>
#include <csetjmp>
#include <jpeglib.h>
#include <turbojpeg.h>

namespace orvek::platform::images {

namespace {

constexpr std::uint8_t jpegSignature[] = { 0xFF, 0xD8, 0xFF };
constexpr std::uint8_t pngSignature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };

bool startsWith(std::span<const std::uint8_t> data, std::span<const std::uint8_t> signature)
{
    return data.size() >= signature.size() && std::equal(signature.begin(), signature.end(), data.begin());
}

bool isWellFormed(const Image& image)
{
    // TurboJPEG and libpng take sizes and row pitches as int.
    constexpr std::uint64_t limit = std::numeric_limits<int>::max() / 4;
    return image.width > 0 && image.height > 0 && image.width <= limit && image.height <= limit
        && image.pixels.size() == std::uint64_t { image.width } * image.height * 4;
}

bool withinPixelLimit(std::uint64_t width, std::uint64_t height)
{
    // Both sizes are below 2^32, so the product cannot overflow.
    return width * height <= maximumImagePixels;
}

struct TurboJpegHandle {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using TurboJpeg = std::unique_ptr<void, TurboJpegHandle>;

} // namespace

namespace {

// JPEG data decoded into a buffer from `pool`, or a new one without.
std::optional<Image> decodeJPEGInto(std::span<const std::uint8_t> data, std::uint32_t coverLongestSide, PixelBufferPool* pool)
{
    TurboJpeg handle(tjInitDecompress());
    if (!handle || data.size() > std::numeric_limits<unsigned long>::max()) {
        return std::nullopt;
    }
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    // TurboJPEG's old interface takes non-const buffers but does not write to them.
    auto* bytes = const_cast<unsigned char*>(data.data());
    if (tjDecompressHeader3(handle.get(), bytes, data.size(), &width, &height, &subsampling, &colorspace) != 0
        || width <= 0 || height <= 0 || !withinPixelLimit(std::uint64_t(width), std::uint64_t(height))) {
        return std::nullopt;
    }
    int scaledWidth = width;
    int scaledHeight = height;
    if (coverLongestSide > 0) {
        // The smallest of the decoder's reducing scales whose longest side still covers the target.
        int count = 0;
        const tjscalingfactor* factors = tjGetScalingFactors(&count);
        for (int index = 0; factors && index < count; ++index) {
            const auto factor = factors[index];
            if (factor.num <= 0 || factor.denom <= 0 || factor.num > factor.denom)
                continue;
            const int w = TJSCALED(width, factor);
            const int h = TJSCALED(height, factor);
            if (std::uint32_t(std::max(w, h)) >= coverLongestSide
                && std::int64_t(w) * h < std::int64_t(scaledWidth) * scaledHeight) {
                scaledWidth = w;
                scaledHeight = h;
            }
        }
    }
    Image image;
    image.width = static_cast<std::uint32_t>(scaledWidth);
    image.height = static_cast<std::uint32_t>(scaledHeight);
    const std::size_t size = std::size_t { image.width } * image.height * 4;
    if (pool) {
        image.pixels = pool->take(size);
    } else {
        image.pixels.resize(size);
    }
    if (tjDecompress2(handle.get(), bytes, data.size(), image.pixels.data(), scaledWidth, 0, scaledHeight, TJPF_RGBA, 0)
        != 0) {
        // A warning (a slightly damaged file that still decodes) is not a failure.
        if (tjGetErrorCode(handle.get()) != TJERR_WARNING) {
            return std::nullopt;
        }
    }
    return image;
}

} // namespace

std::optional<Image> decodeJPEG(std::span<const std::uint8_t> data, std::uint32_t coverLongestSide)
{
    return decodeJPEGInto(data, coverLongestSide, nullptr);
}

namespace {

// Releases what png_image_begin_read / write allocated, on every path.
struct PngImage {
    png_image image {};
    PngImage() { image.version = PNG_IMAGE_VERSION; }
    ~PngImage() { png_image_free(&image); }
    PngImage(const PngImage&) = delete;
    PngImage& operator=(const PngImage&) = delete;
};

std::optional<Image> decodePNG(std::span<const std::uint8_t> data)
{
    PngImage png;
    if (!png_image_begin_read_from_memory(&png.image, data.data(), data.size())) {
        return std::nullopt;
    }
    png.image.format = PNG_FORMAT_RGBA;
    if (png.image.width == 0 || png.image.height == 0 || !withinPixelLimit(png.image.width, png.image.height)) {
        return std::nullopt;
    }
    Image image;
    image.width = png.image.width;
    image.height = png.image.height;
    image.pixels.resize(PNG_IMAGE_SIZE(png.image));
    if (!png_image_finish_read(&png.image, nullptr, image.pixels.data(), 0, nullptr)) {
        return std::nullopt;
    }
    return image;
}

} // namespace

std::optional<ImageType> typeOf(std::span<const std::uint8_t> data)
{
    if (startsWith(data, jpegSignature)) {
        return ImageType::jpeg;
    }
    if (startsWith(data, pngSignature)) {
        return ImageType::png;
    }
    return std::nullopt;
}

namespace {

std::optional<Image> decodeInto(std::span<const std::uint8_t> data, PixelBufferPool* pool)
{
    auto type = typeOf(data);
    if (!type) {
        return std::nullopt;
    }
    return *type == ImageType::jpeg ? decodeJPEGInto(data, 0, pool) : decodePNG(data);
}

} // namespace

std::optional<Image> decode(std::span<const std::uint8_t> data)
{
    return decodeInto(data, nullptr);
}

std::optional<Image> decode(std::span<const std::uint8_t> data, PixelBufferPool& pool)
{
    return decodeInto(data, &pool);
}

std::optional<std::vector<std::uint8_t>> encodeJPEG(const Image& image, double quality)
{
    JPEGEncoder encoder;
    auto data = encoder.encode(image, quality);
    if (!data) {
        return std::nullopt;
    }
    return std::vector<std::uint8_t>(data->begin(), data->end());
}

JPEGEncoder::~JPEGEncoder()
{
    tjFree(m_buffer);
}

namespace {

struct CompressionErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void leaveCompression(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<CompressionErrors*>(info->err)->jump, 1);
}

void ignoreMessage(j_common_ptr) { }

bool isOpaqueRow(const std::uint8_t* bytes, std::size_t size)
{
    // Two pixels at a time: the alpha bytes of all of them ANDed together, the colours masked out
    // at the end.
    std::uint64_t all = ~std::uint64_t { 0 };
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        all &= word;
    }
    constexpr std::uint64_t alphas
        = std::endian::native == std::endian::little ? 0xFF000000FF000000ULL : 0x000000FF000000FFULL;
    bool opaque = (all & alphas) == alphas;
    for (i += 3; i < size; i += 4) {
        opaque = opaque && bytes[i] == 255;
    }
    return opaque;
}

// Baseline JPEG of `image` (RGBA) in `*buffer` of `*size` bytes: YCbCr, 4:2:0, the accurate DCT,
// the standard tables scaled to `quality` (1 to 100), as TurboJPEG's tjCompress2() writes it.
// Rows are handed to the compressor a band at a time; each band's opacity is tested just before,
// while the compressor is about to read it, and a band with any transparent pixel goes through
// `scratch` drawn on black. Holds no object with a destructor: a compression error jumps back here.
bool compressRGBA(const Image& image, int quality, unsigned char** buffer, unsigned long* size, std::uint8_t* scratch)
{
    constexpr std::uint32_t bandRows = 16; // one row of 4:2:0 blocks
    jpeg_compress_struct info;
    CompressionErrors errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = leaveCompression;
    errors.manager.output_message = ignoreMessage;
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, buffer, size);
    info.image_width = image.width;
    info.image_height = image.height;
    info.in_color_space = JCS_EXT_RGBA;
    info.input_components = 4;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    info.dct_method = JDCT_ISLOW;
    jpeg_set_colorspace(&info, JCS_YCbCr);
    info.comp_info[0].h_samp_factor = 2;
    info.comp_info[0].v_samp_factor = 2;
    for (int component = 1; component < 3; ++component) {
        info.comp_info[component].h_samp_factor = 1;
        info.comp_info[component].v_samp_factor = 1;
    }
    jpeg_start_compress(&info, TRUE);
    const std::size_t stride = std::size_t(image.width) * 4;
    JSAMPROW rows[bandRows];
    while (info.next_scanline < info.image_height) {
        const std::uint32_t first = info.next_scanline;
        const std::uint32_t count = std::min(bandRows, info.image_height - first);
        for (std::uint32_t row = 0; row < count; ++row) {
            const std::uint8_t* pixels = image.pixels.data() + (first + row) * stride;
            if (isOpaqueRow(pixels, stride)) {
                rows[row] = const_cast<std::uint8_t*>(pixels);
                continue;
            }
            std::uint8_t* drawn = scratch + row * stride;
            for (std::size_t i = 0; i < stride; i += 4) {
                const unsigned alpha = pixels[i + 3];
                for (std::size_t c = 0; c < 3; ++c) {
                    drawn[i + c] = alpha == 255 ? pixels[i + c]
                                                : static_cast<std::uint8_t>((pixels[i + c] * alpha + 127) / 255);
                }
                drawn[i + 3] = pixels[i + 3];
            }
            rows[row] = drawn;
        }
        jpeg_write_scanlines(&info, rows, count);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

} // namespace

bool isOpaque(const Image& image)
{
    return isOpaqueRow(image.pixels.data(), image.pixels.size());
}

bool isOpaque(std::span<const std::uint8_t> pixels)
{
    return isOpaqueRow(pixels.data(), pixels.size());
}

std::optional<std::span<const std::uint8_t>> JPEGEncoder::encode(const Image& image, double quality)
{
    if (!isWellFormed(image) || !std::isfinite(quality)) {
        return std::nullopt;
    }
    const int width = static_cast<int>(image.width);
    const int height = static_cast<int>(image.height);
    // As large as any JPEG of this size can be, so the compressor never has to grow it.
    const unsigned long largest = tjBufSize(width, height, TJSAMP_420);
    if (largest == static_cast<unsigned long>(-1)) {
        return std::nullopt;
    }
    if (m_capacity < largest) {
        tjFree(m_buffer);
        m_capacity = 0;
        m_buffer = tjAlloc(static_cast<int>(largest));
        if (!m_buffer) {
            return std::nullopt;
        }
        m_capacity = largest;
    }
    // Drawn on black: each colour weighted by its alpha, a band of rows at a time. Opaque rows
    // (every screenshot's) are read from the image itself.
    m_scratch.resize(std::size_t(image.width) * 4 * 16);
    int level = static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100));
    unsigned char* buffer = m_buffer;
    unsigned long size = m_capacity;
    const bool written = compressRGBA(image, std::max(level, 1), &buffer, &size, m_scratch.data());
    if (buffer != m_buffer) {
        // The compressor outgrew the buffer and wrote into one of its own (from malloc, as
        // tjAlloc() is); that one is kept.
        tjFree(m_buffer);
        m_buffer = buffer;
        m_capacity = buffer ? size : 0;
    }
    if (!written || !buffer) {
        return std::nullopt;
    }
    return std::span<const std::uint8_t>(buffer, size);
}

std::optional<std::vector<std::uint8_t>> encodePNG(const Image& image)
{
    if (!isWellFormed(image)) {
        return std::nullopt;
    }
    PngImage png;
    png.image.width = image.width;
    png.image.height = image.height;
    png.image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // First call measures, second writes.
    if (!png_image_write_to_memory(&png.image, nullptr, &size, 0, image.pixels.data(), 0, nullptr)) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> data(size);
    if (!png_image_write_to_memory(&png.image, data.data(), &size, 0, image.pixels.data(), 0, nullptr)) {
        return std::nullopt;
    }
    data.resize(size);
    return data;
}

} // namespace orvek::platform::images

// ---- TIFF (ImageTIFF.h): libtiff writing into memory through client callbacks ----

namespace orvek::platform::images {

namespace {

// The growing file libtiff writes into. libtiff seeks back to patch offsets and may read what it
// wrote (directory rewrites), so this behaves like a file: reads, writes anywhere, growth.
struct TiffMemoryFile {
    std::vector<std::uint8_t> bytes;
    std::uint64_t position = 0;
};

tmsize_t tiffMemoryRead(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* file = static_cast<TiffMemoryFile*>(handle);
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

int tiffMemoryClose(thandle_t) { return 0; }

toff_t tiffMemorySize(thandle_t handle) { return static_cast<TiffMemoryFile*>(handle)->bytes.size(); }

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
    if (image.width == 0 || image.height == 0 || image.width > limit || image.height > limit
        || image.pixels.size() != std::uint64_t { image.width } * image.height * 4)
        return std::nullopt;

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
    if (written && !opaque) {
        const std::uint16_t extra[] = { EXTRASAMPLE_UNASSALPHA };
        written = TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra) == 1;
    }
    if (written) {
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
    TIFFClose(tiff);
    if (!written)
        return std::nullopt;
    return std::move(file.bytes);
}

} // namespace orvek::platform::images

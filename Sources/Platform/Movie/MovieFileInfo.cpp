/*
 * Reads movie files back through libavformat: a summary of the container and its streams, the
 * packet timing of one stream, or one decoded picture. Each static call opens the file afresh and
 * closes it on return, so calls share no state and may come in any order. The position of the
 * index is found separately, by walking the file's boxes directly.
 */
#include "Platform/Movie/MovieFileInfo.h"

#include "Platform/Movie/FFmpeg.h"

#include <array>
#include <fstream>

namespace orvek::platform {

using namespace ffmpeg;

namespace {

// Converts ticks to seconds: 1,200 ticks at a base of 1/600 give 2. An unset time becomes 0, so
// callers cannot tell it from a real 0.
double seconds(std::int64_t value, AVRational base)
{
    if (value == AV_NOPTS_VALUE)
        return 0;
    return double(value) * av_q2d(base);
}

// Walks the top-level boxes of an MPEG-4 file and says whether "moov" comes before "mdat". Reads
// only the box headers, at most 64 of them.
bool indexComesFirst(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::uint64_t offset = 0;
    // Each pass reads one header at offset and then jumps over the box by its size. The limit
    // bounds the work on a file that is a long run of tiny boxes.
    for (int box = 0; box < 64 && file; ++box) {
        std::array<unsigned char, 16> header {};
        file.seekg(std::streamoff(offset));
        if (!file.read(reinterpret_cast<char*>(header.data()), 8))
            return false;
        // Box sizes are big-endian and include the header: the bytes 0, 0, 0, 32 mean 32, so the
        // next box starts 32 bytes after this one.
        std::uint64_t size = (std::uint64_t(header[0]) << 24) | (std::uint64_t(header[1]) << 16)
            | (std::uint64_t(header[2]) << 8) | header[3];
        const std::string type(reinterpret_cast<const char*>(header.data()) + 4, 4);
        if (type == "moov")
            return true;
        if (type == "mdat")
            return false;
        // A size of 1 says that the real size follows the type as a 64-bit number, which large
        // boxes need. The read continues straight after the first 8 bytes.
        if (size == 1) {
            if (!file.read(reinterpret_cast<char*>(header.data()) + 8, 8))
                return false;
            size = 0;
            for (int i = 8; i < 16; ++i)
                size = (size << 8) | header[std::size_t(i)];
        }
        // A box cannot be smaller than its own header. This also catches size 0, a box that runs
        // to the end of the file and so has nothing after it; going on would read the same header
        // again.
        if (size < 8)
            return false;
        offset += size;
    }
    return false;
}

} // namespace

MovieFileInfo MovieFileInfo::read(const std::filesystem::path& path)
{
    Input input = openInput(path);
    MovieFileInfo info;
    info.format = input->iformat->name;
    // The container's duration counts in units of AV_TIME_BASE, not in a stream's time base:
    // 2,500,000 is 2.5 seconds.
    info.duration = input->duration == AV_NOPTS_VALUE ? 0 : double(input->duration) / AV_TIME_BASE;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* stream = input->streams[i];
        const AVCodecParameters* parameters = stream->codecpar;
        MovieStreamInfo streamInfo;
        streamInfo.kind = parameters->codec_type == AVMEDIA_TYPE_VIDEO ? MovieStreamInfo::Kind::video
            : parameters->codec_type == AVMEDIA_TYPE_AUDIO           ? MovieStreamInfo::Kind::audio
                                                                     : MovieStreamInfo::Kind::other;
        streamInfo.codec = avcodec_get_name(parameters->codec_id);
        streamInfo.timeBaseNumerator = stream->time_base.num;
        streamInfo.timeBaseDenominator = stream->time_base.den;
        streamInfo.startTime = seconds(stream->start_time, stream->time_base);
        streamInfo.duration = seconds(stream->duration, stream->time_base);
        streamInfo.width = parameters->width;
        streamInfo.height = parameters->height;
        streamInfo.sampleRate = parameters->sample_rate;
        streamInfo.channels = parameters->ch_layout.nb_channels;
        streamInfo.bitRate = parameters->bit_rate;
        // video_delay is the number of pictures the decoder must hold back to restore display
        // order, so a value above 0 means pictures are reordered.
        streamInfo.hasBFrames = parameters->video_delay > 0;
        info.streams.push_back(std::move(streamInfo));
    }
    info.indexFirst = indexComesFirst(path);
    return info;
}

std::vector<MoviePacketInfo> MovieFileInfo::packets(const std::filesystem::path& path, int index)
{
    Input input = openInput(path);
    if (index < 0 || unsigned(index) >= input->nb_streams)
        throw MovieError(MovieError::Kind::missingStream, "stream " + std::to_string(index), path);
    Packet packet = makePacket();
    std::vector<MoviePacketInfo> result;
    for (;;) {
        const int read = av_read_frame(input.get(), packet.get());
        if (read == AVERROR_EOF)
            break;
        if (read < 0)
            fail(MovieError::Kind::cannotRead, "read", read, path);
        if (packet->stream_index == index) {
            // Times are passed on raw, so an unset one stays AV_NOPTS_VALUE. File order follows
            // decoding, so pts may step backwards where pictures are reordered.
            result.push_back(MoviePacketInfo { packet->pts, packet->dts, packet->duration,
                (packet->flags & AV_PKT_FLAG_KEY) != 0 });
        }
        av_packet_unref(packet.get());
    }
    return result;
}

// Decodes from the start of the stream and counts pictures until the wanted one, so the cost grows
// with the index. For index 2 the loop ends on its third picture. A negative index matches no
// picture and ends as cannotRead, like one past the last.
images::Image MovieFileInfo::frame(const std::filesystem::path& path, int wanted)
{
    Input input = openInput(path);
    const int index = firstStream(input.get(), AVMEDIA_TYPE_VIDEO, path);
    CodecContext decoder = openDecoder(input->streams[index], path);
    Packet packet = makePacket();
    Frame frame = makeFrame();
    bool flushed = false;
    for (int decoded = 0;; ++decoded) {
        if (!receiveFrame(input.get(), decoder.get(), packet.get(), frame.get(), index, flushed, path))
            fail(MovieError::Kind::cannotRead, "decode", AVERROR_EOF, path);
        if (decoded == wanted)
            break;
    }
    images::Image image { std::uint32_t(frame->width), std::uint32_t(frame->height), {} };
    image.pixels.resize(std::size_t(frame->width) * std::size_t(frame->height) * 4);
    // Source and target sizes are equal, so this changes only the pixel format. The source format
    // comes from the decoded picture itself.
    ScaleContext converter(sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
        frame->height, AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!converter)
        throw MovieError(MovieError::Kind::noFrameStorage, "sws_getContext", path);
    std::uint8_t* destination[4] = { image.pixels.data(), nullptr, nullptr, nullptr };
    // RGBA is packed into one plane, so only the first pointer and stride are used. Rows have no
    // padding, which matches the size given to the pixel vector.
    const int stride[4] = { frame->width * 4, 0, 0, 0 };
    sws_scale(converter.get(), frame->data, frame->linesize, 0, frame->height, destination, stride);
    return image;
}

// The result points into streams, so it is valid only while this object lives and the vector is
// not changed.
const MovieStreamInfo* MovieFileInfo::first(MovieStreamInfo::Kind kind) const
{
    for (const MovieStreamInfo& stream : streams) {
        if (stream.kind == kind)
            return &stream;
    }
    return nullptr;
}

} // namespace orvek::platform

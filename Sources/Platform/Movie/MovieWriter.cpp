#include "Platform/Movie/MovieWriter.h"

#include "Platform/Movie/FFmpeg.h"
#include "Platform/Movie/MovieTime.h"

#include <libyuv/convert.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <span>

namespace orvek::platform {

using namespace ffmpeg;

namespace {

constexpr AVRational timeBase { 1, int(MovieTime::timescale) };
constexpr std::int64_t bitRateCeiling = 6'000'000;

} // namespace

struct MovieWriter::State {
    explicit State(const std::filesystem::path& path)
        : file(path, "mp4")
    {
    }

    OutputFile file;
    AVStream* stream = nullptr;
    CodecContext encoder;
    Frame picture;
    Packet packet;
    // Durations of the frames sent to the encoder and not yet out as packets, in order. Nothing is
    // reordered, so the next packet out belongs to the oldest of them.
    std::deque<std::pair<std::int64_t, std::int64_t>> inFlight; // (start, duration)
    // The newest packet, held back so that finish() can end it exactly at the movie's end.
    Packet heldBack;
    bool holding = false;
    std::int64_t bitRate = 0; // as requested; x264 itself counts whole kbit/s
    std::int64_t frameCount = 0;
    std::int64_t lastStart = -1;
    std::int64_t nextStart = 0;
    bool finished = false;
    bool cancelled = false;

    void writeHeldBack()
    {
        av_packet_rescale_ts(heldBack.get(), timeBase, stream->time_base);
        heldBack->stream_index = stream->index;
        file.write(heldBack.get());
        holding = false;
    }

    // Takes every packet the encoder has ready; each one is written when the next one arrives.
    void drain()
    {
        for (;;) {
            const int code = avcodec_receive_packet(encoder.get(), packet.get());
            if (code == AVERROR(EAGAIN) || code == AVERROR_EOF)
                return;
            if (code < 0)
                fail(MovieError::Kind::frameRefused, "receive packet", code, file.path());
            if (inFlight.empty())
                throw MovieError(MovieError::Kind::frameRefused, "a packet without a frame", file.path());
            const auto [start, duration] = inFlight.front();
            inFlight.pop_front();
            packet->pts = start;
            packet->dts = start;
            packet->duration = duration;
            if (holding)
                writeHeldBack();
            av_packet_unref(heldBack.get());
            av_packet_move_ref(heldBack.get(), packet.get());
            holding = true;
        }
    }
};

std::unique_ptr<MovieWriter> MovieWriter::create(const std::filesystem::path& path, int width, int height)
{
    if (width < 2 || height < 2 || width % 2 != 0 || height % 2 != 0 || width > 16384 || height > 16384)
        throw MovieError(MovieError::Kind::invalidArgument,
            "movie size " + std::to_string(width) + " x " + std::to_string(height), path);

    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
        throw MovieError(MovieError::Kind::encoderUnavailable, "libx264 is not available", path);

    auto state = std::make_unique<State>(path);
    state->encoder.reset(avcodec_alloc_context3(codec));
    if (!state->encoder)
        throw MovieError(MovieError::Kind::noFrameStorage, "avcodec_alloc_context3", path);
    AVCodecContext* encoder = state->encoder.get();
    encoder->width = width;
    encoder->height = height;
    encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    encoder->time_base = timeBase;
    encoder->framerate = { 1, 1 }; // screenshots come about once a second
    state->bitRate = std::min<std::int64_t>(2 * std::int64_t(width) * height, bitRateCeiling);
    // x264 counts whole kbit/s and refuses 0: a movie smaller than 500 pixels asks for 1 kbit/s.
    encoder->bit_rate = std::max<std::int64_t>(state->bitRate, 1000);
    // One frame a second needs no frame threads; they would only hold frames back longer.
    encoder->thread_count = 1;
    encoder->gop_size = maximumKeyFrameInterval;
    encoder->max_b_frames = 0;
    if (state->file.get()->oformat->flags & AVFMT_GLOBALHEADER)
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* encoderOptions = nullptr;
    // The superfast preset: at this bit rate (about half a megabyte for each one-second frame of a
    // 1920x1080 screen) the slower presets' finer motion search and sub-pixel refinement buy
    // nothing visible (scrolling text: SSIM 0.999995 against 0.999997 for veryfast, PSNR 68.1
    // against 68.5 dB) and cost about a sixth more of the encoder's time, half of a screenshot's.
    av_dict_set(&encoderOptions, "preset", "superfast", 0);
    // keyint caps the distance between key frames; bframes=0 and no B-pyramid keep decode order
    // equal to display order, so packet durations can follow the frames in order. No look-ahead:
    // the preset's ten-frame rate-control look-ahead keeps ten more full-size pictures with their
    // analysis buffers alive (about 65 MB in a recording at 1920x1080), and frames coming once a
    // second gain little from it; each frame now leaves the encoder by the next one.
    av_dict_set(&encoderOptions, "x264-params", "keyint=10:bframes=0:b-pyramid=0:rc-lookahead=0:sync-lookahead=0", 0);
    const int opened = avcodec_open2(encoder, codec, &encoderOptions);
    av_dict_free(&encoderOptions);
    if (opened < 0)
        fail(MovieError::Kind::encoderUnavailable, "open encoder", opened, path);

    state->stream = state->file.addStream(timeBase);
    if (int code = avcodec_parameters_from_context(state->stream->codecpar, encoder); code < 0)
        fail(MovieError::Kind::encoderUnavailable, "stream parameters", code, path);

    state->picture = makeFrame();
    state->packet = makePacket();
    state->heldBack = makePacket();
    state->picture->format = AV_PIX_FMT_YUV420P;
    state->picture->width = width;
    state->picture->height = height;
    if (int code = av_frame_get_buffer(state->picture.get(), 0); code < 0)
        fail(MovieError::Kind::noFrameStorage, "frame buffer", code, path);

    AVDictionary* muxerOptions = nullptr;
    // The track keeps the 1/600 time base instead of the muxer's default finer one.
    av_dict_set(&muxerOptions, "video_track_timescale", "600", 0);
    av_dict_set(&muxerOptions, "movflags", "+faststart", 0);
    try {
        state->file.start(&muxerOptions);
    } catch (...) {
        av_dict_free(&muxerOptions);
        throw;
    }
    av_dict_free(&muxerOptions);
    return std::unique_ptr<MovieWriter>(new MovieWriter(std::move(state)));
}

MovieWriter::MovieWriter(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

MovieWriter::~MovieWriter()
{
    cancel();
}

int MovieWriter::width() const
{
    return m_state->encoder->width;
}

int MovieWriter::height() const
{
    return m_state->encoder->height;
}

std::int64_t MovieWriter::bitRate() const
{
    return m_state->bitRate;
}

std::int64_t MovieWriter::framesInEncoder() const
{
    return static_cast<std::int64_t>(m_state->inFlight.size());
}

std::int64_t MovieWriter::end() const
{
    return m_state->nextStart;
}

void MovieWriter::append(const MovieFrameBuffer& frame, std::int64_t start, std::int64_t duration)
{
    State& state = *m_state;
    const auto& path = state.file.path();
    if (state.finished || state.cancelled)
        throw MovieError(MovieError::Kind::invalidArgument, "the movie is closed", path);
    if (frame.width() != width() || frame.height() != height())
        throw MovieError(MovieError::Kind::frameMismatch, "a frame of another size", path);
    encode(ByteOrder::bgra, frame.bytes().data(), frame.bytesPerRow(), start, duration);
}

void MovieWriter::checkImage(const images::Image& image) const
{
    const State& state = *m_state;
    const auto& path = state.file.path();
    if (state.finished || state.cancelled)
        throw MovieError(MovieError::Kind::invalidArgument, "the movie is closed", path);
    if (image.width != std::uint32_t(width()) || image.height != std::uint32_t(height())
        || image.pixels.size() != std::size_t(image.width) * image.height * 4)
        throw MovieError(MovieError::Kind::frameMismatch, "an image of another size", path);
}

void MovieWriter::append(const images::Image& image, std::int64_t start, std::int64_t duration)
{
    checkImage(image);
    encode(ByteOrder::rgba, image.pixels.data(), width() * 4, start, duration);
}

bool MovieWriter::appendIfOpaque(const images::Image& image, std::int64_t start, std::int64_t duration)
{
    checkImage(image);
    prepare(start, duration);
    // Sixteen rows (an even number, as the 4:2:0 chroma rows pair them) of a full-HD image are
    // 120 KiB: read once for the check, then again by the conversion from the caches.
    constexpr int bandRows = 16;
    const std::size_t bytesPerRow = std::size_t(width()) * 4;
    for (int first = 0; first < height(); first += bandRows) {
        const int rows = std::min(bandRows, height() - first);
        const std::uint8_t* band = image.pixels.data() + std::size_t(first) * bytesPerRow;
        if (!images::isOpaque(std::span(band, std::size_t(rows) * bytesPerRow)))
            return false;
        convert(ByteOrder::rgba, band, width() * 4, first, rows);
    }
    send(start, duration);
    return true;
}

void MovieWriter::encode(ByteOrder order, const std::uint8_t* pixels, int bytesPerRow, std::int64_t start,
    std::int64_t duration)
{
    prepare(start, duration);
    convert(order, pixels, bytesPerRow, 0, height());
    send(start, duration);
}

void MovieWriter::prepare(std::int64_t start, std::int64_t duration)
{
    State& state = *m_state;
    const auto& path = state.file.path();
    if (duration < 1 || start != state.nextStart)
        throw MovieError(MovieError::Kind::invalidTiming,
            "frame at " + std::to_string(start) + " for " + std::to_string(duration) + ", expected start "
                + std::to_string(state.nextStart),
            path);
    if (int code = av_frame_make_writable(state.picture.get()); code < 0)
        fail(MovieError::Kind::noFrameStorage, "writable frame", code, path);
}

void MovieWriter::convert(ByteOrder order, const std::uint8_t* pixels, int bytesPerRow, int firstRow, int rows)
{
    State& state = *m_state;
    // libyuv names formats by the 32-bit word on a little-endian machine: its "ARGB" is the bytes
    // B, G, R, A and its "ABGR" the bytes R, G, B, A.
    auto* picture = state.picture.get();
    auto toI420 = order == ByteOrder::bgra ? libyuv::ARGBToI420 : libyuv::ABGRToI420;
    const int chromaRow = firstRow / 2;
    if (toI420(pixels, bytesPerRow, picture->data[0] + std::ptrdiff_t(firstRow) * picture->linesize[0],
            picture->linesize[0], picture->data[1] + std::ptrdiff_t(chromaRow) * picture->linesize[1],
            picture->linesize[1], picture->data[2] + std::ptrdiff_t(chromaRow) * picture->linesize[2],
            picture->linesize[2], width(), rows)
        != 0)
        fail(MovieError::Kind::noFrameStorage, "colour conversion", AVERROR(EINVAL), state.file.path());
}

void MovieWriter::send(std::int64_t start, std::int64_t duration)
{
    State& state = *m_state;
    const auto& path = state.file.path();
    state.picture->pts = start;
    // Key frames are the encoder's choice within the keyint cap.
    state.picture->pict_type = AV_PICTURE_TYPE_NONE;

    int code = avcodec_send_frame(state.encoder.get(), state.picture.get());
    if (code == AVERROR(EAGAIN)) {
        // The encoder wants its output taken first; take it and offer the frame once more.
        state.drain();
        code = avcodec_send_frame(state.encoder.get(), state.picture.get());
        if (code == AVERROR(EAGAIN))
            throw MovieError(MovieError::Kind::encoderStalled, "the encoder takes no more frames", path);
    }
    if (code < 0)
        fail(MovieError::Kind::frameRefused, "send frame", code, path);
    state.inFlight.emplace_back(start, duration);
    state.lastStart = start;
    state.nextStart = start + duration;
    ++state.frameCount;
    state.drain();
}

void MovieWriter::finish(std::int64_t end)
{
    State& state = *m_state;
    const auto& path = state.file.path();
    if (state.finished || state.cancelled || state.frameCount == 0 || end <= state.lastStart)
        throw MovieError(MovieError::Kind::invalidArgument, "nothing to finish before " + std::to_string(end), path);
    try {
        if (int code = avcodec_send_frame(state.encoder.get(), nullptr); code < 0)
            fail(MovieError::Kind::cannotFinish, "flush encoder", code, path);
        state.drain();
        if (!state.holding || !state.inFlight.empty())
            throw MovieError(MovieError::Kind::cannotFinish, "the encoder did not return every frame", path);
        // The last sample lasts until the movie's end.
        state.heldBack->duration = end - state.heldBack->pts;
        state.writeHeldBack();
        state.file.commit();
    } catch (const MovieError& error) {
        cancel();
        if (error.kind == MovieError::Kind::frameRefused)
            throw MovieError(MovieError::Kind::cannotFinish, error.diagnostic, path);
        throw;
    }
    state.finished = true;
}

void MovieWriter::cancel()
{
    State& state = *m_state;
    if (state.finished || state.cancelled)
        return;
    state.cancelled = true;
    state.file.discard();
}

} // namespace orvek::platform

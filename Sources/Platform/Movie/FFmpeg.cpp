/*
 * Wraps FFmpeg's C calls so that failures arrive as MovieError and contexts are freed by their
 * owners. Reading goes from openInput() through firstStream() and openDecoder() to receiveFrame(),
 * which pulls packets as the decoder needs them. Writing goes through one OutputFile, in the order
 * addStream(), start(), write() and commit(); without a successful commit the destructor deletes
 * the file it opened.
 */
#include "Platform/Movie/FFmpeg.h"

#include "Platform/Core/CancellationError.h"

#include <mutex>
#include <system_error>

namespace orvek::platform::ffmpeg {

namespace {

// FFmpeg logs every encoder's settings and statistics to standard error; the area reports its
// failures through MovieError instead, so only FFmpeg's own errors stay visible.
void quietLogs()
{
    // The level is global to the process, so it is set once and a later change made elsewhere
    // stays in force.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

} // namespace

std::string describe(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

void fail(MovieError::Kind kind, const char* step, int code, const std::filesystem::path& path)
{
    throw MovieError(kind, std::string(step) + ": " + describe(code), path);
}

Frame makeFrame()
{
    Frame frame(av_frame_alloc());
    if (!frame)
        throw MovieError(MovieError::Kind::noFrameStorage, "av_frame_alloc");
    return frame;
}

Packet makePacket()
{
    Packet packet(av_packet_alloc());
    if (!packet)
        throw MovieError(MovieError::Kind::noFrameStorage, "av_packet_alloc");
    return packet;
}

Input openInput(const std::filesystem::path& path)
{
    quietLogs();
    AVFormatContext* context = nullptr;
    if (int code = avformat_open_input(&context, path.c_str(), nullptr, nullptr); code < 0)
        fail(MovieError::Kind::cannotRead, "open", code, path);
    // avformat_open_input frees the context itself on failure, so ownership starts only here; from
    // now on an early throw closes the input.
    Input input(context);
    if (int code = avformat_find_stream_info(input.get(), nullptr); code < 0)
        fail(MovieError::Kind::cannotRead, "stream information", code, path);
    return input;
}

int firstStream(AVFormatContext* input, AVMediaType type, const std::filesystem::path& path)
{
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        if (input->streams[i]->codecpar->codec_type == type)
            return int(i);
    }
    throw MovieError(MovieError::Kind::missingStream, av_get_media_type_string(type), path);
}

CodecContext openDecoder(AVStream* stream, const std::filesystem::path& path)
{
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        throw MovieError(MovieError::Kind::cannotRead, "no decoder for the stream", path);
    CodecContext context(avcodec_alloc_context3(codec));
    if (!context)
        throw MovieError(MovieError::Kind::noFrameStorage, "avcodec_alloc_context3", path);
    if (int code = avcodec_parameters_to_context(context.get(), stream->codecpar); code < 0)
        fail(MovieError::Kind::cannotRead, "decoder parameters", code, path);
    // Gives the decoder the unit of the packet timestamps, which the codec parameters do not
    // carry.
    context->pkt_timebase = stream->time_base;
    if (int code = avcodec_open2(context.get(), codec, nullptr); code < 0)
        fail(MovieError::Kind::cannotRead, "open decoder", code, path);
    return context;
}

OutputFile::OutputFile(const std::filesystem::path& path, const char* format)
    : m_path(path)
{
    quietLogs();
    // On failure the context stays null, so nothing is lost although the destructor does not run
    // for a constructor that throws.
    if (int code = avformat_alloc_output_context2(&m_context, nullptr, format, path.c_str()); code < 0 || !m_context)
        fail(MovieError::Kind::cannotStart, "output context", code, path);
}

OutputFile::~OutputFile()
{
    // The file is closed before the context is freed, because discard() reaches it through
    // m_context.
    if (!m_committed)
        discard();
    avformat_free_context(m_context);
}

AVStream* OutputFile::addStream(AVRational timeBase)
{
    AVStream* stream = avformat_new_stream(m_context, nullptr);
    if (!stream)
        throw MovieError(MovieError::Kind::noFrameStorage, "avformat_new_stream", m_path);
    stream->time_base = timeBase;
    return stream;
}

void OutputFile::start(AVDictionary** options)
{
    // AVIO_FLAG_WRITE creates or truncates the file; the caller owns the path it gave.
    if (int code = avio_open(&m_context->pb, m_path.c_str(), AVIO_FLAG_WRITE); code < 0)
        fail(MovieError::Kind::cannotStart, "open output", code, m_path);
    // Set before the header is written, so a failed header still gets the new file removed. If the
    // open itself failed, the flag stays false and discard() leaves the path alone.
    m_opened = true;
    if (int code = avformat_write_header(m_context, options); code < 0)
        fail(MovieError::Kind::cannotStart, "write header", code, m_path);
}

void OutputFile::write(AVPacket* packet)
{
    if (int code = av_interleaved_write_frame(m_context, packet); code < 0)
        fail(MovieError::Kind::frameRefused, "write packet", code, m_path);
}

void OutputFile::commit()
{
    // The trailer goes through the open file, so it precedes the close, and the close can still
    // report a failed write. m_committed is set last, so either failure leaves the file to be
    // removed.
    if (int code = av_write_trailer(m_context); code < 0)
        fail(MovieError::Kind::cannotFinish, "write index", code, m_path);
    if (int code = avio_closep(&m_context->pb); code < 0)
        fail(MovieError::Kind::cannotFinish, "close output", code, m_path);
    m_committed = true;
}

void OutputFile::discard()
{
    if (!m_opened)
        return;
    // After a failed close in commit() the pointer is already null, and closing null does nothing.
    avio_closep(&m_context->pb);
    m_opened = false;
    // Selects the overload that reports errors without throwing, since this runs in the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove(m_path, ignored);
}

void checkCancelled(const MovieCancellation& cancellation)
{
    if (cancellation.isCancelled())
        throw CancellationError();
}

bool receiveFrame(AVFormatContext* input, AVCodecContext* decoder, AVPacket* packet, AVFrame* frame, int stream,
    bool& flushed, const std::filesystem::path& path)
{
    // Asks the decoder first and reads only when it reports EAGAIN, so a packet that yields
    // several frames serves several calls.
    for (;;) {
        const int received = avcodec_receive_frame(decoder, frame);
        if (received == 0)
            return true;
        if (received == AVERROR_EOF)
            return false;
        if (received != AVERROR(EAGAIN))
            fail(MovieError::Kind::cannotRead, "decode", received, path);
        if (flushed)
            return false;
        const int read = av_read_frame(input, packet);
        if (read == AVERROR_EOF) {
            // The null packet starts draining. If the decoder held back two frames, this call and
            // the next return true and the one after returns false.
            avcodec_send_packet(decoder, nullptr);
            flushed = true;
            continue;
        }
        if (read < 0)
            fail(MovieError::Kind::cannotRead, "read", read, path);
        if (packet->stream_index == stream) {
            // Every frame was received before this send, so the decoder has room for the packet.
            const int sent = avcodec_send_packet(decoder, packet);
            if (sent < 0) {
                av_packet_unref(packet);
                fail(MovieError::Kind::cannotRead, "decode", sent, path);
            }
        }
        av_packet_unref(packet);
    }
}

} // namespace orvek::platform::ffmpeg

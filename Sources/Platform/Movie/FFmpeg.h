#pragma once

// Ownership of FFmpeg's contexts for the movie area (internal; not for use outside
// Sources/Platform/Movie). Every context the area opens is held by one of these handles from the
// moment it exists, so every error path frees it. An output file is closed by its handle; removing
// a half-written file is the caller's decision (OutputFile does both).

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "Platform/Movie/MovieCancellation.h"
#include "Platform/Movie/MovieError.h"

#include <filesystem>
#include <memory>
#include <string>

namespace orvek::platform::ffmpeg {

struct CodecContextDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ScaleDeleter {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
struct ResampleDeleter {
    void operator()(SwrContext* context) const { swr_free(&context); }
};
struct AudioFifoDeleter {
    void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
};
struct InputDeleter {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};

using CodecContext = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;
using ScaleContext = std::unique_ptr<SwsContext, ScaleDeleter>;
using ResampleContext = std::unique_ptr<SwrContext, ResampleDeleter>;
using AudioFifo = std::unique_ptr<AVAudioFifo, AudioFifoDeleter>;
using Input = std::unique_ptr<AVFormatContext, InputDeleter>;

// FFmpeg's text for an error code.
std::string describe(int code);

// Throws MovieError(kind) with FFmpeg's text for `code` and the step that failed.
[[noreturn]] void fail(MovieError::Kind kind, const char* step, int code, const std::filesystem::path& path = {});

Frame makeFrame();
Packet makePacket();

// Opens a media file for reading and reads its stream information; MovieError cannotRead when
// it is missing or not a media file.
Input openInput(const std::filesystem::path& path);

// The index of the first stream of `type`; MovieError missingStream when there is none.
int firstStream(AVFormatContext* input, AVMediaType type, const std::filesystem::path& path);

// A decoder opened for one stream of an input.
CodecContext openDecoder(AVStream* stream, const std::filesystem::path& path);

// Decodes the next frame of stream `stream` into `frame`, reading packets as the decoder asks for
// them: true with a frame, false at the end of the stream. At the end of the file the decoder is
// drained once (`flushed` records it and starts false). MovieError cannotRead on a read or decode
// error.
bool receiveFrame(AVFormatContext* input, AVCodecContext* decoder, AVPacket* packet, AVFrame* frame, int stream,
    bool& flushed, const std::filesystem::path& path);

// An MPEG-4 family output file: its muxer context and its open file. Until commit() succeeds the
// file counts as partial, and the destructor closes and removes it, so no failure or cancellation
// leaves a half-written file at the path.
class OutputFile {
public:
    // `format` is the muxer's short name ("mp4", "ipod"). Throws MovieError cannotStart.
    OutputFile(const std::filesystem::path& path, const char* format);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    AVFormatContext* get() const { return m_context; }
    const std::filesystem::path& path() const { return m_path; }

    // A new stream with the time base `timeBase`.
    AVStream* addStream(AVRational timeBase);

    // Opens the file and writes the header with the muxer options (movflags, timescales).
    void start(AVDictionary** options);

    // Writes one packet (timestamps already in the stream's time base); MovieError frameRefused.
    void write(AVPacket* packet);

    // Writes the index, closes the file and keeps it; MovieError cannotFinish.
    void commit();

    // Closes and removes the file, if it was opened. Never fails.
    void discard();

private:
    std::filesystem::path m_path;
    AVFormatContext* m_context = nullptr;
    bool m_opened = false;
    bool m_committed = false;
};

// Throws CancellationError when `cancellation` is set.
void checkCancelled(const MovieCancellation& cancellation);

} // namespace orvek::platform::ffmpeg

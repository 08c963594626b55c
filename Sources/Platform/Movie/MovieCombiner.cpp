/*
 * Remuxes one video stream and one audio stream into a single MP4 by copying encoded packets, so
 * nothing is decoded. Both output streams are declared and the muxer options set before the file
 * is started. After that the whole video is copied, then the audio, each packet converted from its
 * source's time base to the one its output stream has. Every error or cancellation leaves by
 * exception before the commit at the end.
 */
#include "Platform/Movie/MovieCombiner.h"

#include "Platform/Movie/FFmpeg.h"

#include <cmath>

namespace orvek::platform {

using namespace ffmpeg;

namespace {

// Declares an output stream with the codec parameters of the source. The source's time base is
// passed on, but the packet loops read the base back from the returned stream and rescale to it,
// so they still hold if the muxer settles on another.
AVStream* copyStream(OutputFile& file, AVStream* source)
{
    AVStream* stream = file.addStream(source->time_base);
    if (int code = avcodec_parameters_copy(stream->codecpar, source->codecpar); code < 0)
        fail(MovieError::Kind::cannotStart, "stream parameters", code, file.path());
    // Let the muxer choose the tag for its own container.
    stream->codecpar->codec_tag = 0;
    return stream;
}

} // namespace

void MovieCombiner::combine(const std::filesystem::path& video, const std::filesystem::path& audio,
    const std::filesystem::path& output, double end, double audioOffset, const MovieCancellation& cancellation)
{
    // Checked before any file is opened, so bad arguments leave an existing output alone. The
    // finite test matters for the cutoff too: llround has no usable result for NaN or infinity.
    if (!std::isfinite(end) || !(end > 0) || !std::isfinite(audioOffset) || audioOffset < 0)
        throw MovieError(MovieError::Kind::invalidArgument, "end or audio offset out of range", output);
    checkCancelled(cancellation);

    Input videoInput = openInput(video);
    Input audioInput = openInput(audio);
    const int videoIndex = firstStream(videoInput.get(), AVMEDIA_TYPE_VIDEO, video);
    const int audioIndex = firstStream(audioInput.get(), AVMEDIA_TYPE_AUDIO, audio);
    AVStream* videoSource = videoInput->streams[videoIndex];
    AVStream* audioSource = audioInput->streams[audioIndex];

    OutputFile file(output, "mp4");
    AVStream* videoStream = copyStream(file, videoSource);
    AVStream* audioStream = copyStream(file, audioSource);
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "+faststart", 0);
    // Keeps the picture's ticks exact: a source base of 1/600 gives a track that counts in 600ths,
    // so its timestamps need no rounding.
    av_dict_set(&options, "video_track_timescale", std::to_string(videoSource->time_base.den).c_str(), 0);
    // The movie header and edit lists count in the audio's own units, so the audio's place in the
    // movie is kept to the sample rather than rounded to the default millisecond.
    av_dict_set(&options, "movie_timescale", std::to_string(audioSource->time_base.den).c_str(), 0);
    try {
        file.start(&options);
    } catch (...) {
        // The dictionary is a plain pointer without an owner, so it has to be freed on the
        // throwing path as well as on the normal one.
        av_dict_free(&options);
        throw;
    }
    av_dict_free(&options);

    Packet packet = makePacket();

    // The picture: every packet of the video stream, timing unchanged.
    for (;;) {
        checkCancelled(cancellation);
        const int read = av_read_frame(videoInput.get(), packet.get());
        if (read == AVERROR_EOF)
            break;
        if (read < 0)
            fail(MovieError::Kind::cannotRead, "read", read, video);
        if (packet->stream_index != videoIndex) {
            // The packet is reused, and av_read_frame overwrites it without releasing what it
            // held, so a skipped packet must be unreferenced first.
            av_packet_unref(packet.get());
            continue;
        }
        av_packet_rescale_ts(packet.get(), videoSource->time_base, videoStream->time_base);
        packet->stream_index = videoStream->index;
        // The byte position refers to the source file; -1 marks it as unknown for the new one.
        packet->pos = -1;
        file.write(packet.get());
    }

    // The sound: placed at the offset and cut where the picture ends.
    const AVRational audioBase = audioSource->time_base;
    // Both values are in the audio's own ticks, and the cutoff applies before the shift. With end
    // 10, offset 2.5 and a base of 1/48000, cutoff is 360,000 and shift 120,000. A packet at
    // 359,424 is kept and lands at 479,424, while one at 360,448 is dropped.
    const std::int64_t cutoff = std::llround((end - audioOffset) * audioBase.den / audioBase.num);
    const std::int64_t shift = std::llround(audioOffset * audioBase.den / audioBase.num);
    for (;;) {
        checkCancelled(cancellation);
        const int read = av_read_frame(audioInput.get(), packet.get());
        if (read == AVERROR_EOF)
            break;
        if (read < 0)
            fail(MovieError::Kind::cannotRead, "read", read, audio);
        // A packet without a presentation time cannot be compared with the cutoff or placed, so it
        // is dropped. Late packets are skipped one by one and reading goes on to the end of the
        // file.
        if (packet->stream_index != audioIndex || packet->pts == AV_NOPTS_VALUE || packet->pts >= cutoff) {
            av_packet_unref(packet.get());
            continue;
        }
        // The shift is in source ticks, so it comes before the rescale. Moving pts and dts by the
        // same amount keeps the distance between them.
        packet->pts += shift;
        if (packet->dts != AV_NOPTS_VALUE)
            packet->dts += shift;
        av_packet_rescale_ts(packet.get(), audioBase, audioStream->time_base);
        packet->stream_index = audioStream->index;
        packet->pos = -1;
        file.write(packet.get());
    }
    checkCancelled(cancellation);
    file.commit();
}

} // namespace orvek::platform

/*
 * Plays a real movie file by decoding pictures on request for the playhead that the base class
 * keeps. Creation opens the video and, when audio hardware is given, decodes the whole narration
 * into memory up to a limit. Each picture request then either decodes forwards from the picture
 * shown or seeks to a key frame first. Errors in opening the video reach the caller, while a
 * MovieError from the narration or a later picture only costs the sound or that picture.
 */
#include "Platform/Movie/MoviePlayerFFmpeg.h"

#include "Platform/AudioEngine/OutputStreamAudioPlayer.h"
#include "Platform/Movie/FFmpeg.h"

#include <cmath>

namespace orvek::platform {

using namespace ffmpeg;

namespace {

// A playhead further ahead than this from the picture shown seeks instead of decoding forwards.
constexpr double moviePlayerForwardDecodeLimit = 2.0;

} // namespace

// The decoder state with a window of two pictures: the one shown and the first one after it. The
// look-ahead is needed because a picture is known to be the right one only when its successor
// starts later than the playhead. The demuxer, decoder and both pictures must move together, which
// is why a seek resets them all.
struct FFmpegMoviePlayer::Decoding {
    std::filesystem::path path;
    Input input;
    int stream = -1;
    CodecContext decoder;
    Packet packet = makePacket();
    AVRational timeBase { 1, 1 };
    double duration = 0;
    bool flushed = false; // the end of the file was sent to the decoder

    Frame current; // the picture shown
    double currentTime = 0;
    Frame next; // the first picture after it, once decoded
    images::SharedImage currentImage; // `current` in RGBA, made on first request
    ScaleContext scaler;

    // Falls back from the decoder's best estimate to the raw pts, then to the time of the picture
    // shown. A picture without any time therefore counts as due at once and does not block the
    // ones after it.
    double timeOf(const AVFrame& frame) const
    {
        std::int64_t pts = frame.best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE)
            pts = frame.pts;
        if (pts == AV_NOPTS_VALUE)
            return currentTime;
        return double(pts) * av_q2d(timeBase);
    }

    // The next picture in presentation order, or null at the end of the stream.
    Frame decodeNext()
    {
        // A new frame is made for each picture, since the one shown and the one after it are held
        // at the same time.
        Frame frame = makeFrame();
        if (!receiveFrame(input.get(), decoder.get(), packet.get(), frame.get(), stream, flushed, path))
            return nullptr;
        return frame;
    }

    // Moves the demuxer to the key frame at or before `seconds` and forgets the decoded pictures.
    void seekTo(double seconds)
    {
        // Rounded down so that the target is never later than the request: 1.2345 s at a base of
        // 1/600 is 740.7 ticks, which becomes 740.
        const auto target = std::int64_t(std::floor(seconds / av_q2d(timeBase)));
        if (av_seek_frame(input.get(), stream, target, AVSEEK_FLAG_BACKWARD) < 0) {
            // Before the first key frame: from the start of the file.
            avformat_seek_file(input.get(), stream, INT64_MIN, 0, 0, AVSEEK_FLAG_BACKWARD);
        }
        // The decoder still holds pictures from the old position, and after the end of the file it
        // accepts no packets until it is flushed. The flushed flag is cleared with it so that the
        // end can be signalled again.
        avcodec_flush_buffers(decoder.get());
        flushed = false;
        current.reset();
        next.reset();
        currentImage.reset();
    }

    images::SharedImage rgba(const AVFrame& frame)
    {
        // sws_getCachedContext either reuses the old context or frees it and makes another, so
        // ownership is released to it first; otherwise the old one could be freed twice.
        scaler.reset(sws_getCachedContext(scaler.release(), frame.width, frame.height, AVPixelFormat(frame.format),
            frame.width, frame.height, AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr, nullptr, nullptr));
        if (!scaler)
            throw MovieError(MovieError::Kind::noFrameStorage, "sws_getCachedContext", path);
        images::Image image { std::uint32_t(frame.width), std::uint32_t(frame.height), {} };
        image.pixels.resize(std::size_t(frame.width) * std::size_t(frame.height) * 4);
        std::uint8_t* destination[4] = { image.pixels.data(), nullptr, nullptr, nullptr };
        const int stride[4] = { frame.width * 4, 0, 0, 0 };
        sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, destination, stride);
        return images::share(std::move(image));
    }

    images::SharedImage pictureAt(double seconds)
    {
        // With a picture at 10.0 s shown, a request for 11.5 decodes forwards, while 12.5 or 9.9
        // seeks. Decoding cannot run backwards, and a long way forwards costs more than restarting
        // at a key frame.
        if (current && (seconds < currentTime || seconds > currentTime + moviePlayerForwardDecodeLimit))
            seekTo(seconds);
        if (!current)
            seekTo(seconds);
        // Advances while the following picture is already due. With pictures at 0, 0.04 and 0.08 s
        // and a request for 0.05, the one at 0.04 ends as current and the one at 0.08 waits in
        // next for a later call.
        for (;;) {
            if (!next)
                next = decodeNext();
            // At the end of the stream the last picture stays on show.
            if (!next)
                break;
            const double nextTime = timeOf(*next);
            // The first picture after a seek is taken even when it starts later than the request,
            // so a time before the whole movie shows its first picture.
            if (current && nextTime > seconds)
                break;
            current = std::move(next);
            currentTime = nextTime;
            // The cached RGBA copy belongs to the picture just replaced.
            currentImage.reset();
        }
        if (!current)
            return nullptr;
        // Converted only once the final picture is known, so pictures passed over cost no
        // conversion, and repeated requests for the same picture share one image.
        if (!currentImage)
            currentImage = rgba(*current);
        return currentImage;
    }
};

// Decodes the first audio stream into interleaved float samples at its own rate and channel count,
// with sample 0 at the movie's time 0. The result is all or nothing: a read error or an overrun of
// the limit partway discards what was decoded so far.
std::optional<DecodedAudio> FFmpegMoviePlayer::decodeNarration(const std::filesystem::path& path)
{
    try {
        Input input = openInput(path);
        const int index = firstStream(input.get(), AVMEDIA_TYPE_AUDIO, path);
        AVStream* stream = input->streams[index];
        CodecContext decoder = openDecoder(stream, path);
        AVChannelLayout layout;
        if (decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || decoder->ch_layout.nb_channels == 0)
            av_channel_layout_default(&layout, std::max(decoder->ch_layout.nb_channels, 1));
        else
            av_channel_layout_copy(&layout, &decoder->ch_layout);
        // Read before the layout is released below, which clears it.
        const int channels = layout.nb_channels;
        SwrContext* made = nullptr;
        // Rate and layout are the same on both sides, so the resampler only changes the sample
        // format to interleaved float.
        const int configured = swr_alloc_set_opts2(&made, &layout, AV_SAMPLE_FMT_FLT, decoder->sample_rate, &layout,
            decoder->sample_fmt, decoder->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&layout);
        // The owner takes the context before the checks, so each failing return frees it.
        ResampleContext resampler(made);
        if (configured < 0 || !resampler || swr_init(resampler.get()) < 0 || decoder->sample_rate <= 0)
            return std::nullopt;

        DecodedAudio audio;
        audio.sampleRate = decoder->sample_rate;
        audio.channelCount = std::uint32_t(channels);
        Packet packet = makePacket();
        Frame frame = makeFrame();
        bool placed = false;
        bool flushed = false;
        while (receiveFrame(input.get(), decoder.get(), packet.get(), frame.get(), index, flushed, path)) {
            if (!placed) {
                // The track's first sample is heard at its presentation time.
                placed = true;
                const std::int64_t pts = frame->best_effort_timestamp;
                if (pts != AV_NOPTS_VALUE && pts > 0) {
                    // Leading silence makes up for a track that starts late. A first pts of 12,000
                    // at a base of 1/48000 is 0.25 s, which at 48 kHz in stereo is 12,000 x 2 =
                    // 24,000 samples. A pts of 0 or below adds none.
                    const auto silence = std::size_t(std::llround(double(pts) * av_q2d(stream->time_base) * audio.sampleRate))
                        * std::size_t(channels);
                    if (silence > maximumNarrationSamples)
                        return std::nullopt;
                    audio.samples.assign(silence, 0.0f);
                }
            }
            // This is an upper bound on the samples per channel. The vector grows to it, the
            // converter writes, and the vector is then cut back to what was produced. The limit is
            // tested against the bound, before memory is taken.
            const int capacity = swr_get_out_samples(resampler.get(), frame->nb_samples);
            if (capacity < 0)
                return std::nullopt;
            const std::size_t start = audio.samples.size();
            if (start + std::size_t(capacity) * std::size_t(channels) > maximumNarrationSamples)
                return std::nullopt;
            audio.samples.resize(start + std::size_t(capacity) * std::size_t(channels));
            // Taken after the resize, which may move the samples to new memory.
            std::uint8_t* destination[1] = { reinterpret_cast<std::uint8_t*>(audio.samples.data() + start) };
            const int produced = swr_convert(resampler.get(), destination, capacity,
                const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
            if (produced < 0)
                return std::nullopt;
            audio.samples.resize(start + std::size_t(produced) * std::size_t(channels));
            av_frame_unref(frame.get());
        }
        if (audio.samples.empty())
            return std::nullopt;
        return audio;
    } catch (const MovieError&) {
        // No audio stream, or none that decodes.
        return std::nullopt;
    }
}

std::shared_ptr<FFmpegMoviePlayer> FFmpegMoviePlayer::create(
    const std::filesystem::path& path, std::shared_ptr<const Clock> clock, std::shared_ptr<AudioHardware> hardware)
{
    auto decoding = std::make_unique<Decoding>();
    decoding->path = path;
    decoding->input = openInput(path);
    decoding->stream = firstStream(decoding->input.get(), AVMEDIA_TYPE_VIDEO, path);
    AVStream* stream = decoding->input->streams[decoding->stream];
    decoding->decoder = openDecoder(stream, path);
    decoding->timeBase = stream->time_base;
    // The video stream's own duration comes first, because the container's may also cover a longer
    // sound track. If neither is known the duration stays 0, and playback ends as soon as it
    // starts.
    if (stream->duration > 0 && stream->duration != AV_NOPTS_VALUE)
        decoding->duration = double(stream->duration) * av_q2d(stream->time_base);
    else if (decoding->input->duration > 0)
        decoding->duration = double(decoding->input->duration) / AV_TIME_BASE;
    auto player = std::shared_ptr<FFmpegMoviePlayer>(new FFmpegMoviePlayer(std::move(decoding), std::move(clock)));
    if (hardware) {
        // The narration opens the file a second time, so reading it through does not move the
        // video's demuxer.
        if (auto narration = decodeNarration(path)) {
            auto audio = OutputStreamAudioPlayer::create(std::move(*narration), std::move(hardware));
            // A refused output is tried again by the first play().
            (void)audio->prepareToPlay();
            player->setNarration(std::move(audio));
        }
    }
    return player;
}

FFmpegMoviePlayer::FFmpegMoviePlayer(std::unique_ptr<Decoding> decoding, std::shared_ptr<const Clock> clock)
    : MoviePlayer(std::move(clock))
    , m_decoding(std::move(decoding))
{
}

// Defined here because destroying the unique_ptr needs the complete Decoding type.
FFmpegMoviePlayer::~FFmpegMoviePlayer() = default;

double FFmpegMoviePlayer::duration() const
{
    return m_decoding->duration;
}

images::SharedImage FFmpegMoviePlayer::imageAt(double seconds)
{
    try {
        return m_decoding->pictureAt(seconds);
    } catch (const MovieError&) {
        // A damaged stream shows no picture; the next request starts over with a seek.
        m_decoding->current.reset();
        m_decoding->next.reset();
        return nullptr;
    }
}

} // namespace orvek::platform

/*
 * Transcodes audio through a chain of stages: packets go to the decoder, decoded samples through
 * the resampler into a FIFO, and frames of the encoder's size from the FIFO through the AAC
 * encoder into the muxer. The constructor opens the stages and writes the header; run() moves the
 * data and commits the output. At the end the stages are flushed in the same order, because each
 * may still hold samples. A failure is thrown, and the output's destructor then removes the
 * partial file.
 */
#include "Platform/Movie/AudioExport.h"

#include "Platform/Movie/FFmpeg.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace orvek::platform {

using namespace ffmpeg;

namespace {

// The AAC sampling rates; anything else is resampled to 48 kHz.
int encodableRate(int rate)
{
    constexpr std::array<int, 12> rates { 96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000,
        11025, 8000 };
    for (int candidate : rates) {
        if (candidate == rate)
            return rate;
    }
    // For example 44100 is kept, while 192000 and 11000 both become 48000: the nearest rate is not
    // looked for.
    return 48000;
}

// One transcode, used once: construct, then call run() a single time. Each stage is set up from
// the settings of those before it, so the order in the constructor matters. The output path is not
// touched until start(), so an earlier failure leaves an existing file there as it was.
class Conversion {
public:
    Conversion(const std::filesystem::path& inputPath, const std::filesystem::path& outputPath,
        const MovieCancellation& cancellation)
        : m_inputPath(inputPath)
        , m_cancellation(cancellation)
        , m_input(openInput(inputPath))
        , m_output(outputPath, "ipod")
    {
        m_streamIndex = firstStream(m_input.get(), AVMEDIA_TYPE_AUDIO, inputPath);
        m_decoder = openDecoder(m_input->streams[m_streamIndex], inputPath);
        openEncoder();
        openResampler();
        // Allocated after the encoder is opened, since avcodec_open2 sets frame_size. This is only
        // a starting capacity; av_audio_fifo_write grows the queue when more arrives.
        m_fifo.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, m_encoder->ch_layout.nb_channels, m_encoder->frame_size));
        if (!m_fifo)
            throw MovieError(MovieError::Kind::noFrameStorage, "av_audio_fifo_alloc", outputPath);

        m_stream = m_output.addStream(m_encoder->time_base);
        // Copied from the opened encoder, so the AAC configuration in its extradata reaches the
        // header that start() writes.
        if (int code = avcodec_parameters_from_context(m_stream->codecpar, m_encoder.get()); code < 0)
            fail(MovieError::Kind::encoderUnavailable, "stream parameters", code, outputPath);
        AVDictionary* options = nullptr;
        av_dict_set(&options, "movflags", "+faststart", 0);
        // The muxer may replace the dictionary with the entries it did not use, so what is left is
        // freed on both paths.
        try {
            m_output.start(&options);
        } catch (...) {
            av_dict_free(&options);
            throw;
        }
        av_dict_free(&options);
    }

    void run()
    {
        Packet packet = makePacket();
        Frame decoded = makeFrame();
        for (;;) {
            checkCancelled(m_cancellation);
            const int read = av_read_frame(m_input.get(), packet.get());
            if (read == AVERROR_EOF)
                break;
            if (read < 0)
                fail(MovieError::Kind::cannotRead, "read", read, m_inputPath);
            if (packet->stream_index == m_streamIndex) {
                const int sent = avcodec_send_packet(m_decoder.get(), packet.get());
                av_packet_unref(packet.get());
                if (sent < 0)
                    fail(MovieError::Kind::cannotRead, "decode", sent, m_inputPath);
                receiveDecoded(decoded.get());
            } else {
                av_packet_unref(packet.get());
            }
        }
        // A null packet puts the decoder into draining mode, so the receive loop below gets the
        // frames it held back and then ends with AVERROR_EOF.
        if (int code = avcodec_send_packet(m_decoder.get(), nullptr); code < 0)
            fail(MovieError::Kind::cannotRead, "flush decoder", code, m_inputPath);
        receiveDecoded(decoded.get());
        // What the resampler still holds, then the last partial frame.
        convert(nullptr, 0);
        encodeQueued(true);
        if (int code = avcodec_send_frame(m_encoder.get(), nullptr); code < 0)
            fail(MovieError::Kind::cannotFinish, "flush encoder", code, m_output.path());
        writeEncoded();
        // Last chance to stop: a cancellation noticed here still leaves the output uncommitted, so
        // it is removed.
        checkCancelled(m_cancellation);
        m_output.commit();
    }

private:
    void openEncoder()
    {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!codec)
            throw MovieError(MovieError::Kind::encoderUnavailable, "no AAC encoder", m_output.path());
        m_encoder.reset(avcodec_alloc_context3(codec));
        if (!m_encoder)
            throw MovieError(MovieError::Kind::noFrameStorage, "avcodec_alloc_context3", m_output.path());
        // The output is mono or stereo: 6 channels are mixed down to 2, 1 stays 1, and a count of
        // 0 becomes 1.
        const int channels = std::clamp(m_decoder->ch_layout.nb_channels, 1, 2);
        av_channel_layout_default(&m_encoder->ch_layout, channels);
        m_encoder->sample_rate = encodableRate(m_decoder->sample_rate);
        m_encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
        m_encoder->bit_rate = AudioExport::bitRate;
        // One tick is one sample, which lets encodeQueued() use a running sample count as the
        // timestamp.
        m_encoder->time_base = { 1, m_encoder->sample_rate };
        if (m_output.get()->oformat->flags & AVFMT_GLOBALHEADER)
            m_encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (int code = avcodec_open2(m_encoder.get(), codec, nullptr); code < 0)
            fail(MovieError::Kind::encoderUnavailable, "open AAC encoder", code, m_output.path());
    }

    void openResampler()
    {
        SwrContext* resampler = nullptr;
        AVChannelLayout inputLayout {};
        // An input may give a channel count without a layout. The default for that count is used,
        // such as stereo for 2, or mono for 0.
        if (m_decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || m_decoder->ch_layout.nb_channels == 0)
            av_channel_layout_default(&inputLayout, std::max(m_decoder->ch_layout.nb_channels, 1));
        else
            av_channel_layout_copy(&inputLayout, &m_decoder->ch_layout);
        const int code = swr_alloc_set_opts2(&resampler, &m_encoder->ch_layout, m_encoder->sample_fmt,
            m_encoder->sample_rate, &inputLayout, m_decoder->sample_fmt, m_decoder->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&inputLayout);
        m_resampler.reset(resampler);
        if (code < 0)
            fail(MovieError::Kind::noFrameStorage, "resampler", code, m_output.path());
        if (int init = swr_init(m_resampler.get()); init < 0)
            fail(MovieError::Kind::noFrameStorage, "resampler", init, m_output.path());
    }

    // Empties the decoder, since one packet may yield several frames or none. EAGAIN means it
    // wants another packet, EOF that it is drained.
    void receiveDecoded(AVFrame* decoded)
    {
        for (;;) {
            const int code = avcodec_receive_frame(m_decoder.get(), decoded);
            if (code == AVERROR(EAGAIN) || code == AVERROR_EOF)
                return;
            if (code < 0)
                fail(MovieError::Kind::cannotRead, "decode", code, m_inputPath);
            convert(const_cast<const std::uint8_t**>(decoded->extended_data), decoded->nb_samples);
            av_frame_unref(decoded);
            encodeQueued(false);
        }
    }

    // Resamples `count` input samples (none: drain the resampler) into the queue of whole frames.
    void convert(const std::uint8_t** samples, int count)
    {
        // An upper bound that includes samples buffered from earlier calls. The number really
        // produced can be smaller, so only that many are queued below.
        const int capacity = swr_get_out_samples(m_resampler.get(), count);
        if (capacity <= 0)
            return;
        Frame converted = makeFrame();
        converted->format = m_encoder->sample_fmt;
        converted->nb_samples = capacity;
        av_channel_layout_copy(&converted->ch_layout, &m_encoder->ch_layout);
        if (int code = av_frame_get_buffer(converted.get(), 0); code < 0)
            fail(MovieError::Kind::noFrameStorage, "sample buffer", code, m_output.path());
        const int produced = swr_convert(m_resampler.get(), converted->extended_data, capacity, samples, count);
        if (produced < 0)
            fail(MovieError::Kind::cannotRead, "resample", produced, m_inputPath);
        if (produced > 0
            && av_audio_fifo_write(m_fifo.get(), reinterpret_cast<void**>(converted->extended_data), produced) < produced)
            throw MovieError(MovieError::Kind::noFrameStorage, "sample queue", m_output.path());
    }

    // Encodes whole encoder frames from the queue; at the end also the last, shorter one.
    void encodeQueued(bool atEnd)
    {
        const int frameSize = m_encoder->frame_size;
        // With a frame size of 1024 and 2500 samples queued, two full frames go out and 452
        // samples stay for the next call; with atEnd they form a last frame of 452.
        while (av_audio_fifo_size(m_fifo.get()) >= frameSize || (atEnd && av_audio_fifo_size(m_fifo.get()) > 0)) {
            const int count = std::min(av_audio_fifo_size(m_fifo.get()), frameSize);
            Frame frame = makeFrame();
            frame->format = m_encoder->sample_fmt;
            frame->nb_samples = count;
            frame->sample_rate = m_encoder->sample_rate;
            av_channel_layout_copy(&frame->ch_layout, &m_encoder->ch_layout);
            if (int code = av_frame_get_buffer(frame.get(), 0); code < 0)
                fail(MovieError::Kind::noFrameStorage, "sample buffer", code, m_output.path());
            if (av_audio_fifo_read(m_fifo.get(), reinterpret_cast<void**>(frame->extended_data), count) < count)
                throw MovieError(MovieError::Kind::noFrameStorage, "sample queue", m_output.path());
            // Timestamps count samples, so those three frames get 0, 1024 and 2048, and m_nextPts
            // ends at 2500.
            frame->pts = m_nextPts;
            m_nextPts += count;
            if (int code = avcodec_send_frame(m_encoder.get(), frame.get()); code < 0)
                fail(MovieError::Kind::frameRefused, "encode", code, m_output.path());
            writeEncoded();
        }
    }

    void writeEncoded()
    {
        Packet packet = makePacket();
        for (;;) {
            const int code = avcodec_receive_packet(m_encoder.get(), packet.get());
            if (code == AVERROR(EAGAIN) || code == AVERROR_EOF)
                return;
            if (code < 0)
                fail(MovieError::Kind::frameRefused, "encode", code, m_output.path());
            // The muxer may change the stream's time base when it writes the header. At 48000 Hz,
            // tick 48000 becomes 1000 if the stream runs at 1/1000.
            av_packet_rescale_ts(packet.get(), m_encoder->time_base, m_stream->time_base);
            packet->stream_index = m_stream->index;
            m_output.write(packet.get());
        }
    }

    std::filesystem::path m_inputPath;
    MovieCancellation m_cancellation;
    Input m_input;
    OutputFile m_output;
    int m_streamIndex = -1;
    AVStream* m_stream = nullptr;
    CodecContext m_decoder;
    CodecContext m_encoder;
    ResampleContext m_resampler;
    AudioFifo m_fifo;
    std::int64_t m_nextPts = 0;
};

} // namespace

void AudioExport::exportM4A(
    const std::filesystem::path& input, const std::filesystem::path& output, const MovieCancellation& cancellation)
{
    // Checked before construction, so an operation already cancelled opens neither file.
    checkCancelled(cancellation);
    Conversion(input, output, cancellation).run();
}

} // namespace orvek::platform

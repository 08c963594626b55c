/*
 * Plays one decoded sound by writing every pass still to be heard to the output stream in one go,
 * then working out what was heard from the stream's played count. Frames are counted along the
 * looped playback and reduced modulo the sound's length only where a position or a sample is
 * needed. Each start records its first frame, stream base, length and volume, which the position
 * and meter code reads later under the same lock. The drain's answer goes to the base class, which
 * ends the playback and calls back into playedOutLocked.
 */
#include "Platform/AudioEngine/OutputStreamAudioPlayer.h"

#include "Platform/AudioHardware/AudioOutputStream.h"

#include <algorithm>
#include <cmath>

namespace orvek::platform {

std::shared_ptr<OutputStreamAudioPlayer> OutputStreamAudioPlayer::create(
    std::vector<std::uint8_t> bytes, std::shared_ptr<AudioHardware> hardware)
{
    auto audio = decodeAudio(bytes);
    return std::shared_ptr<OutputStreamAudioPlayer>(new OutputStreamAudioPlayer(std::move(audio), std::move(hardware)));
}

std::shared_ptr<OutputStreamAudioPlayer> OutputStreamAudioPlayer::create(
    DecodedAudio audio, std::shared_ptr<AudioHardware> hardware)
{
    return std::shared_ptr<OutputStreamAudioPlayer>(new OutputStreamAudioPlayer(std::move(audio), std::move(hardware)));
}

AudioPlayerFactory OutputStreamAudioPlayer::factory(std::shared_ptr<AudioHardware> hardware)
{
    return [hardware](std::vector<std::uint8_t> bytes) -> std::shared_ptr<AudioPlayer> {
        return create(std::move(bytes), hardware);
    };
}

// The peak vectors take their size from m_audio, not from the parameter, which has been moved from
// by then; m_audio must therefore stay declared before them.
OutputStreamAudioPlayer::OutputStreamAudioPlayer(DecodedAudio audio, std::shared_ptr<AudioHardware> hardware)
    : OutputStreamPlayerBase(std::move(hardware))
    , m_audio(std::move(audio))
    , m_unreadPeaks(m_audio.channelCount, 0.0f)
    , m_peaks(m_audio.channelCount, audioPlayerMinimumPeakPower)
{
}

OutputStreamAudioPlayer::~OutputStreamAudioPlayer()
{
    std::lock_guard lock(m_mutex);
    releaseStreamLocked();
}

bool OutputStreamAudioPlayer::prepareToPlay()
{
    std::lock_guard lock(m_mutex);
    return prepareStreamLocked(m_audio.sampleRate, m_audio.channelCount);
}

bool OutputStreamAudioPlayer::startLocked()
{
    if (!prepareStreamLocked(m_audio.sampleRate, m_audio.channelCount))
        return false;
    auto frames = m_audio.frameCount();
    // A playback that played out leaves the position at the end of the sound, so the rewind
    // happens here.
    if (m_position >= frames)
        m_position = 0;
    auto channels = static_cast<std::int64_t>(m_audio.channelCount);
    std::vector<float> buffer;
    // A negative loop count gives one pass. With 100 frames, position 40 and 2 loops there are 3
    // passes, the first of 60 frames, so 260 frames are written.
    auto passes = std::max<std::int64_t>(m_loops, 0) + 1;
    buffer.reserve(static_cast<std::size_t>((frames - m_position + (passes - 1) * frames) * channels));
    for (std::int64_t pass = 0; pass < passes; ++pass) {
        auto from = m_audio.samples.begin() + static_cast<std::ptrdiff_t>((pass == 0 ? m_position : 0) * channels);
        std::transform(from, m_audio.samples.end(), std::back_inserter(buffer),
            [volume = m_volume](float sample) { return sample * volume; });
    }

    // A reused stream has already counted earlier playbacks, so the count before this write serves
    // as the new playback's zero.
    auto base = m_stream->playedFrames();
    if (m_stream->write(buffer) != AudioHardwareStatus::noError || !base.succeeded()
        || m_stream->uncork() != AudioHardwareStatus::noError) {
        releaseStreamLocked();
        return false;
    }
    auto playback = ++m_playback;
    // The weak pointer keeps a pending drain from prolonging the player's life, and the number
    // lets drainCompleted drop an answer meant for an earlier playback.
    auto completion = [weak = weak_from_this(), playback](AudioOutputDrainResult result) {
        if (auto self = weak.lock())
            self->drainCompleted(playback, result);
    };
    if (m_stream->drain(completion) != AudioHardwareStatus::noError) {
        releaseStreamLocked();
        return false;
    }
    // The lock is still held, so a completion on the stream's thread cannot look at the state
    // before all these fields are set.
    m_state = State::playing;
    m_playbackStart = m_position;
    m_streamBase = base.value;
    m_playbackFrames = static_cast<std::int64_t>(buffer.size()) / channels;
    m_playbackVolume = m_volume;
    m_meteredUpTo = m_position;
    std::fill(m_unreadPeaks.begin(), m_unreadPeaks.end(), 0.0f);
    return true;
}

bool OutputStreamAudioPlayer::play()
{
    std::lock_guard lock(m_mutex);
    // Completing the finish raises the playback number, so the drain thread, back from the
    // delegate, leaves the new playback alone.
    if (m_state == State::finishing)
        completeFinishLocked();
    if (m_state != State::idle)
        return true;
    return startLocked();
}

std::int64_t OutputStreamAudioPlayer::heardFrameLocked() const
{
    if (m_state == State::idle)
        return m_position;
    // The whole playback is the answer while finishing, and also when the stream gives no reading.
    auto heard = m_playbackFrames;
    if (m_state == State::playing && m_stream) {
        // The inner minimum keeps the unsigned subtraction from wrapping when the count is below
        // the base. With base 1000, a count of 1120 and a start at frame 40, the result is 160.
        if (auto played = m_stream->playedFrames(); played.succeeded())
            heard = std::min<std::int64_t>(
                static_cast<std::int64_t>(played.value - std::min(played.value, m_streamBase)), m_playbackFrames);
    }
    return m_playbackStart + heard;
}

void OutputStreamAudioPlayer::playedOutLocked()
{
    // The drain vouched for every frame written, so the rest of the playback was heard even where
    // the stream's clock has not got to it yet.
    meterUpToLocked(m_playbackStart + m_playbackFrames);
    // The end of the last pass; the next play starts from the beginning.
    m_position = m_audio.frameCount();
}

void OutputStreamAudioPlayer::pause()
{
    std::lock_guard lock(m_mutex);
    if (m_state == State::idle)
        return;
    auto frames = m_audio.frameCount();
    auto heard = heardFrameLocked();
    // Frame 250 of a looped 100-frame sound becomes position 50. The stream stays open for the
    // next play, which writes the full loop count again.
    m_position = frames == 0 ? 0 : heard % frames;
    haltLocked();
    m_state = State::idle;
}

void OutputStreamAudioPlayer::stop()
{
    std::lock_guard lock(m_mutex);
    if (m_state != State::idle) {
        auto frames = m_audio.frameCount();
        // The position must be read before the stream is released: without a stream
        // heardFrameLocked reports the whole playback as heard.
        m_position = frames == 0 ? 0 : heardFrameLocked() % frames;
    }
    releaseStreamLocked();
    m_state = State::idle;
}

bool OutputStreamAudioPlayer::isPlaying() const
{
    std::lock_guard lock(m_mutex);
    return m_state == State::playing;
}

double OutputStreamAudioPlayer::duration() const
{
    return m_audio.duration();
}

std::uint32_t OutputStreamAudioPlayer::numberOfChannels() const
{
    return m_audio.channelCount;
}

double OutputStreamAudioPlayer::currentTime() const
{
    std::lock_guard lock(m_mutex);
    auto frames = m_audio.frameCount();
    // Idle, the player stands within 0...frames (the end once a playback played out).
    auto heard = m_position;
    if (m_state != State::idle) {
        heard = heardFrameLocked();
        // A start at 40 with 260 frames written ends at 300, which reads as 100 here where the
        // modulo would give 0.
        if (heard == m_playbackStart + m_playbackFrames)
            heard = frames; // the end of the last pass, not the start of another
        else if (frames > 0)
            heard %= frames;
    }
    return m_audio.sampleRate > 0 ? static_cast<double>(heard) / m_audio.sampleRate : 0;
}

void OutputStreamAudioPlayer::setCurrentTime(double seconds)
{
    std::lock_guard lock(m_mutex);
    auto frames = m_audio.frameCount();
    auto target = std::isfinite(seconds) ? std::llround(seconds * m_audio.sampleRate) : 0;
    m_position = std::clamp<std::int64_t>(target, 0, frames);
    if (m_state == State::idle)
        return;
    // A seek while playing starts the playback again from the new position.
    haltLocked();
    // startLocked leaves the state alone when it fails, so it has to be idle beforehand.
    m_state = State::idle;
    (void)startLocked();
}

void OutputStreamAudioPlayer::meterUpToLocked(std::int64_t heard)
{
    auto frames = m_audio.frameCount();
    if (m_metering && frames > 0) {
        // The modulo maps a looped frame back to its sample, and the volume is the one the samples
        // were written with, since m_volume may have changed since.
        for (auto frame = m_meteredUpTo; frame < heard; ++frame) {
            auto source = static_cast<std::size_t>((frame % frames) * m_audio.channelCount);
            for (std::uint32_t channel = 0; channel < m_audio.channelCount; ++channel)
                m_unreadPeaks[channel]
                    = std::max(m_unreadPeaks[channel], std::fabs(m_audio.samples[source + channel]) * m_playbackVolume);
        }
    }
    // This moves on even with metering off, so frames heard meanwhile are not counted later, and
    // it never moves back if the stream's count does.
    m_meteredUpTo = std::max(m_meteredUpTo, heard);
}

void OutputStreamAudioPlayer::updateMeters()
{
    std::lock_guard lock(m_mutex);
    if (m_state != State::idle)
        meterUpToLocked(heardFrameLocked());
    for (std::uint32_t channel = 0; channel < m_audio.channelCount; ++channel) {
        m_peaks[channel] = peakDecibels(m_metering ? m_unreadPeaks[channel] : 0.0f);
        m_unreadPeaks[channel] = 0;
    }
}

float OutputStreamAudioPlayer::peakPower(std::uint32_t channel) const
{
    std::lock_guard lock(m_mutex);
    return channel < m_peaks.size() ? m_peaks[channel] : audioPlayerMinimumPeakPower;
}

} // namespace orvek::platform

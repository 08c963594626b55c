/*
 * Holds the stream handling and the end of a playback for players that write to an output stream.
 * The playback number and the state together decide whether a drain's answer still counts: both
 * are checked before the delegate is told and again afterwards, because the lock is released in
 * between.
 */
#include "Platform/AudioEngine/OutputStreamPlayerBase.h"

#include "Platform/AudioHardware/AudioHardware.h"
#include "Platform/AudioHardware/AudioOutputStream.h"

#include <algorithm>
#include <cmath>

namespace orvek::platform {

OutputStreamPlayerBase::OutputStreamPlayerBase(std::shared_ptr<AudioHardware> hardware)
    : m_hardware(std::move(hardware))
{
}

float OutputStreamPlayerBase::peakDecibels(float amplitude)
{
    // The negated test also sends NaN to the floor; an amplitude of 0.5 gives about -6 dB.
    if (!(amplitude > 0))
        return audioPlayerMinimumPeakPower;
    return std::max(audioPlayerMinimumPeakPower, 20.0f * std::log10(amplitude));
}

bool OutputStreamPlayerBase::prepareStreamLocked(double sampleRate, std::uint32_t channelCount)
{
    // An open stream is reused without comparing formats, so a player must ask for the same rate
    // and channels each time.
    if (m_stream)
        return true;
    auto format = AudioFormat::make(
        AudioCommonFormat::pcmFormatFloat32, sampleRate, channelCount, AudioChannelLayout::interleaved);
    if (!format)
        return false;
    auto opened = m_hardware->openDefaultOutputStream(*format);
    if (!opened.succeeded() || !opened.value)
        return false;
    if (opened.value->start() != AudioHardwareStatus::noError) {
        // The stream is not in m_stream yet, so releaseStreamLocked would not close it later.
        opened.value->close();
        return false;
    }
    m_stream = std::move(opened.value);
    return true;
}

void OutputStreamPlayerBase::haltLocked()
{
    ++m_playback;
    if (m_stream) {
        (void)m_stream->cork();
        (void)m_stream->flush();
    }
}

void OutputStreamPlayerBase::releaseStreamLocked()
{
    haltLocked();
    if (m_stream) {
        m_stream->close();
        m_stream.reset();
    }
}

void OutputStreamPlayerBase::drainCompleted(std::uint64_t playback, AudioOutputDrainResult result)
{
    // Only a pause, stop or seek flushes the stream, and each starts a new playback first, so a
    // cancelled drain belongs to a playback that is already over (a prime's, say) and ends nothing.
    if (result == AudioOutputDrainResult::cancelled)
        return;
    bool drained = result == AudioOutputDrainResult::drained;
    std::shared_ptr<AudioPlayerDelegate> delegate;
    {
        std::lock_guard lock(m_mutex);
        if (playback != m_playback || m_state != State::playing)
            return;
        // The position reads the end until the delegate has been told.
        m_state = State::finishing;
        m_finishDrained = drained;
        delegate = m_delegate.lock();
    }
    if (delegate)
        delegate->audioPlayerDidFinishPlaying(*this, drained);
    // A play from the delegate has finished playback 5 and started 7 by now, so this call for 5
    // stops here.
    std::lock_guard lock(m_mutex);
    if (playback != m_playback || m_state != State::finishing)
        return;
    completeFinishLocked();
}

void OutputStreamPlayerBase::completeFinishLocked()
{
    m_state = State::idle;
    if (m_finishDrained) {
        playedOutLocked();
        // After a success the stream stays open for reuse; after a failure it is closed, so the
        // next play opens another.
        haltLocked();
    } else {
        m_position = 0;
        releaseStreamLocked();
    }
}

} // namespace orvek::platform

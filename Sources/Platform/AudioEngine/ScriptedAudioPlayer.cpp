/*
 * Imitates a player without any audio: the playhead is computed from the clock on demand, and the
 * end comes from a clock wake armed by play(). Halting freezes the playhead, cancels the wake and
 * raises the playback number, so a wake that still runs is ignored by ended(). Calls are counted
 * before the script decides whether they raise or are refused, so those count too.
 */
#include "Platform/AudioEngine/ScriptedAudioPlayer.h"

#include "Platform/AudioEngine/AudioObjectException.h"
#include "Platform/Time/Clock.h"

#include <algorithm>
#include <cmath>

namespace orvek::platform {

ScriptedAudioPlayer::ScriptedAudioPlayer(Script script, std::shared_ptr<const Clock> clock)
    : m_clock(std::move(clock))
    , m_script(std::move(script))
{
}

ScriptedAudioPlayer::~ScriptedAudioPlayer()
{
    std::lock_guard lock(m_mutex);
    if (m_endWake)
        m_endWake->cancel();
}

void ScriptedAudioPlayer::setScript(const Script& script)
{
    std::lock_guard lock(m_mutex);
    // A playback under way keeps the wake it armed with the old duration, while its position and
    // its kind of ending follow the new script.
    m_script = script;
}

int ScriptedAudioPlayer::playCount() const
{
    std::lock_guard lock(m_mutex);
    return m_playCount;
}

std::vector<float> ScriptedAudioPlayer::playVolumes() const
{
    std::lock_guard lock(m_mutex);
    return m_playVolumes;
}

int ScriptedAudioPlayer::pauseCount() const
{
    std::lock_guard lock(m_mutex);
    return m_pauseCount;
}

int ScriptedAudioPlayer::stopCount() const
{
    std::lock_guard lock(m_mutex);
    return m_stopCount;
}

bool ScriptedAudioPlayer::isPlaying() const
{
    std::lock_guard lock(m_mutex);
    return m_playing;
}

double ScriptedAudioPlayer::positionLocked() const
{
    if (!m_playing)
        return m_position;
    auto elapsed = m_clock->seconds(ClockKind::continuous) - m_playStartedAt;
    // With duration 0.2, a limit of 0.15 and a start at 0.05, the playhead reads 0.13 after 0.08
    // seconds and stays at 0.15 from 0.1 seconds on. A start beyond the limit, say at 0.18, stays
    // where it is instead of jumping back.
    auto limit = std::min(m_script.duration, m_script.playheadLimit.value_or(m_script.duration));
    return std::min(std::max(m_position, 0.0) + elapsed, std::max(limit, m_position));
}

void ScriptedAudioPlayer::haltLocked()
{
    // The playhead has to be stored while m_playing is still true; afterwards positionLocked just
    // returns the old m_position.
    m_position = positionLocked();
    m_playing = false;
    ++m_playback;
    if (m_endWake)
        m_endWake->cancel();
    m_endWake.reset();
}

bool ScriptedAudioPlayer::prepareToPlay()
{
    std::lock_guard lock(m_mutex);
    return m_script.prepares;
}

bool ScriptedAudioPlayer::play()
{
    std::lock_guard lock(m_mutex);
    ++m_playCount;
    // The volume is recorded for each call, even when the player is already playing, so this list
    // is as long as the play count.
    m_playVolumes.push_back(m_volume);
    switch (m_script.play) {
    case PlayAnswer::raises:
        throw AudioObjectException("NSInternalInconsistencyException", m_script.raisedReason);
    case PlayAnswer::refuses:
        return false;
    case PlayAnswer::starts:
        break;
    }
    if (m_playing)
        return true;
    m_playing = true;
    m_playStartedAt = m_clock->seconds(ClockKind::continuous);
    auto playback = ++m_playback;
    if (m_script.finish != Finish::never) {
        // The end depends on the duration alone, not on the playhead limit. From 0.05 of 0.2
        // seconds the wake is due after 150,000,000 ns; from the very end it is due after 1 ns, so
        // the deadline still lies ahead of the clock reading.
        auto remaining = std::max(0.0, m_script.duration - m_position);
        auto deadline = m_clock->now(ClockKind::continuous)
            + std::chrono::nanoseconds(std::max<std::int64_t>(1, std::llround(remaining * 1e9)));
        m_endWake = m_clock->wake(ClockKind::continuous, deadline, [weak = weak_from_this(), playback] {
            if (auto self = weak.lock())
                self->ended(playback);
        });
    }
    return true;
}

void ScriptedAudioPlayer::ended(std::uint64_t playback)
{
    std::shared_ptr<AudioPlayerDelegate> delegate;
    Finish finish;
    {
        std::lock_guard lock(m_mutex);
        if (playback != m_playback || !m_playing)
            return;
        finish = m_script.finish;
        // The player still counts as playing while the delegate runs, and the lock is free by
        // then, so the delegate may call back into it.
        delegate = m_delegate.lock();
    }
    if (delegate) {
        if (finish == Finish::decodeError)
            delegate->audioPlayerDecodeErrorDidOccur(*this, "scripted decode error");
        else
            delegate->audioPlayerDidFinishPlaying(*this, finish == Finish::success);
    }
    std::lock_guard lock(m_mutex);
    // A pause or stop from the delegate has raised the number, and the position it stored is then
    // kept.
    if (playback == m_playback && m_playing) {
        haltLocked();
        // This must follow haltLocked, which stores the playhead reached.
        m_position = 0;
    }
}

void ScriptedAudioPlayer::pause()
{
    std::lock_guard lock(m_mutex);
    ++m_pauseCount;
    // Raising comes before the halt, so the playback goes on after the exception.
    if (m_script.pauseRaises)
        throw AudioObjectException(std::nullopt, m_script.raisedReason);
    if (m_playing)
        haltLocked();
}

void ScriptedAudioPlayer::stop()
{
    std::function<void()> onStop;
    {
        std::lock_guard lock(m_mutex);
        // The hook is copied under the lock and run without it, so it can call the player; it
        // still sees the stop count from before this call.
        onStop = m_script.onStop;
    }
    if (onStop)
        onStop();
    std::lock_guard lock(m_mutex);
    ++m_stopCount;
    if (m_script.stopRaises)
        throw AudioObjectException(std::nullopt, m_script.raisedReason);
    if (m_playing)
        haltLocked();
}

double ScriptedAudioPlayer::duration() const
{
    std::lock_guard lock(m_mutex);
    return m_script.duration;
}

std::uint32_t ScriptedAudioPlayer::numberOfChannels() const
{
    std::lock_guard lock(m_mutex);
    return m_script.channels;
}

double ScriptedAudioPlayer::currentTime() const
{
    std::lock_guard lock(m_mutex);
    return positionLocked();
}

void ScriptedAudioPlayer::setCurrentTime(double seconds)
{
    std::lock_guard lock(m_mutex);
    m_position = std::clamp(seconds, 0.0, m_script.duration);
    // Elapsed time counts from the new position, so the time played before the seek must be
    // dropped.
    if (m_playing)
        m_playStartedAt = m_clock->seconds(ClockKind::continuous);
}

void ScriptedAudioPlayer::updateMeters()
{
    std::lock_guard lock(m_mutex);
    // The reading is kept until the next update, so a pause in between does not change what
    // peakPower returns.
    m_peak = m_playing && m_metering ? m_script.peakPowerDb : audioPlayerMinimumPeakPower;
}

float ScriptedAudioPlayer::peakPower(std::uint32_t channel) const
{
    std::lock_guard lock(m_mutex);
    return channel < m_script.channels ? m_peak : audioPlayerMinimumPeakPower;
}

} // namespace orvek::platform

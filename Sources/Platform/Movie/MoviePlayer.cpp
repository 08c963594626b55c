/*
 * Computes the playhead on demand as a stored position plus the uptime elapsed since playback last
 * started. No timer runs, so reaching the end is noticed only when a call settles the state. The
 * narration is a follower: it is told where to start and when to pause, but its own time is never
 * read back.
 */
#include "Platform/Movie/MoviePlayer.h"

#include "Platform/AudioEngine/AudioPlayer.h"

#include <algorithm>
#include <cmath>

namespace orvek::platform {

MoviePlayer::MoviePlayer(std::shared_ptr<const Clock> clock)
    : m_clock(clock ? std::move(clock) : SystemClock::shared())
{
}

double MoviePlayer::gridTime(double seconds)
{
    // For example, 1.001 s is 600.6 ticks, which rounds to 601 and gives about 1.00167 s.
    return double(std::llround(seconds * double(timescale))) / double(timescale);
}

void MoviePlayer::startNarration(double at)
{
    if (!m_narration)
        return;
    try {
        m_narration->pause();
        m_narration->setCurrentTime(at);
        // A narration shorter than the movie stays paused when the playhead is past its end.
        if (at < m_narration->duration())
            (void)m_narration->play();
    } catch (const std::exception&) {
        // The output went away: the picture plays on in silence.
    }
}

void MoviePlayer::pauseNarration()
{
    if (!m_narration)
        return;
    try {
        m_narration->pause();
    } catch (const std::exception&) {
        // Nothing is heard either way.
    }
}

double MoviePlayer::uptime() const
{
    return m_clock->seconds(ClockKind::uptime);
}

void MoviePlayer::settle()
{
    if (!m_playing)
        return;
    const double position = m_position + (uptime() - m_startedAt);
    if (position >= duration()) {
        m_position = duration();
        m_playing = false;
        pauseNarration();
    }
}

void MoviePlayer::seek(double seconds)
{
    if (!std::isfinite(seconds))
        return;
    // Clamping comes after the rounding, because the duration need not lie on the grid and
    // rounding could pass it. The inner max keeps the upper bound from falling below the lower
    // one.
    const double target = std::clamp(gridTime(seconds), 0.0, std::max(duration(), 0.0));
    m_position = target;
    m_startedAt = uptime();
    if (m_playing)
        startNarration(target);
}

void MoviePlayer::play()
{
    settle();
    if (m_playing)
        return;
    if (m_position >= duration())
        m_position = 0;
    m_playing = true;
    m_startedAt = uptime();
    startNarration(m_position);
}

void MoviePlayer::pause()
{
    if (!m_playing)
        return;
    // Must be read while still playing; once the flag is cleared, currentTime() returns the old
    // stored position.
    m_position = currentTime();
    m_playing = false;
    pauseNarration();
}

bool MoviePlayer::isPlaying()
{
    settle();
    return m_playing;
}

double MoviePlayer::currentTime()
{
    settle();
    if (!m_playing)
        return m_position;
    // The clock is read again after settle(), so the sum may have just passed the end.
    return std::min(m_position + (uptime() - m_startedAt), duration());
}

} // namespace orvek::platform

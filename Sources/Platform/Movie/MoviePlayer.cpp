#include "Platform/Movie/MoviePlayer.h"

#include <algorithm>
#include <cmath>

namespace orvek::platform {

MoviePlayer::MoviePlayer(std::shared_ptr<const Clock> clock)
    : m_clock(clock ? std::move(clock) : SystemClock::shared())
{
}

double MoviePlayer::gridTime(double seconds)
{
    return double(std::llround(seconds * double(timescale))) / double(timescale);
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
    }
}

void MoviePlayer::seek(double seconds)
{
    if (!std::isfinite(seconds))
        return;
    const double target = std::clamp(gridTime(seconds), 0.0, std::max(duration(), 0.0));
    m_position = target;
    m_startedAt = uptime();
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
}

void MoviePlayer::pause()
{
    if (!m_playing)
        return;
    m_position = currentTime();
    m_playing = false;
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
    return std::min(m_position + (uptime() - m_startedAt), duration());
}

} // namespace orvek::platform

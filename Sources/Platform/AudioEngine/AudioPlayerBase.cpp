/*
 * Keeps the settings common to players, each read and written under m_mutex. That mutex is not
 * recursive, so a derived player already holding it must use the fields directly and not these
 * accessors.
 */
#include "Platform/AudioEngine/AudioPlayerBase.h"

#include <algorithm>
#include <cmath>

namespace orvek::platform {

std::int64_t AudioPlayerBase::numberOfLoops() const
{
    std::lock_guard lock(m_mutex);
    return m_loops;
}

void AudioPlayerBase::setNumberOfLoops(std::int64_t loops)
{
    std::lock_guard lock(m_mutex);
    m_loops = loops;
}

float AudioPlayerBase::volume() const
{
    std::lock_guard lock(m_mutex);
    return m_volume;
}

void AudioPlayerBase::setVolume(float volume)
{
    std::lock_guard lock(m_mutex);
    // Non-finite values become silence: infinity gives 0, not 1, while 1.5 is clamped to 1.
    m_volume = std::isfinite(volume) ? std::clamp(volume, 0.0f, 1.0f) : 0.0f;
}

bool AudioPlayerBase::isMeteringEnabled() const
{
    std::lock_guard lock(m_mutex);
    return m_metering;
}

void AudioPlayerBase::setMeteringEnabled(bool enabled)
{
    std::lock_guard lock(m_mutex);
    m_metering = enabled;
}

std::shared_ptr<AudioPlayerDelegate> AudioPlayerBase::delegate() const
{
    std::lock_guard lock(m_mutex);
    // Gives null once the delegate's owner has let go of it.
    return m_delegate.lock();
}

void AudioPlayerBase::setDelegate(std::shared_ptr<AudioPlayerDelegate> delegate)
{
    std::lock_guard lock(m_mutex);
    m_delegate = delegate;
}

} // namespace orvek::platform

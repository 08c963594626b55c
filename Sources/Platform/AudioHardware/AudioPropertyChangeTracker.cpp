/*
 * Keeps one last reading per object and address: remember() fills only an empty slot, and update()
 * replaces the stored reading and reports whether it differed.
 */
#include "Platform/AudioHardware/AudioPropertyChangeTracker.h"

namespace orvek::platform {

void AudioPropertyChangeTracker::remember(AudioObjectID object, const AudioPropertyAddress& address, Reading reading)
{
    m_seen.try_emplace({ object, address }, std::move(reading));
}

bool AudioPropertyChangeTracker::update(AudioObjectID object, const AudioPropertyAddress& address, Reading reading)
{
    // Passed as a copy, so `reading` is still intact for the comparison below.
    auto [entry, inserted] = m_seen.try_emplace({ object, address }, reading);
    if (inserted)
        return false;
    if (entry->second == reading)
        return false;
    entry->second = std::move(reading);
    return true;
}

void AudioPropertyChangeTracker::forget(AudioObjectID object, const AudioPropertyAddress& address)
{
    m_seen.erase({ object, address });
}

} // namespace orvek::platform

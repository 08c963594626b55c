#pragma once

// The values of listened-to properties as last seen, so that a back end that hears "something of
// this object changed" calls only the listeners of the properties whose value did change.
//
// A sound server reports changes per object, not per property: PulseAudio sends one "sink
// changed" event whenever a stream starts or stops on the sink, its volume moves or its state
// flips. The layer's listeners are per property, and the product counts every call (the cue
// player judges a cue interrupted when a listener of its output's rate is called while it plays),
// so a back end must not turn such an event into calls for properties that kept their value. It
// reads the properties listened to on the object, hands each reading to update(), and calls the
// listeners of those that changed.
//
// A reading is a value or nothing (the read failed: a device gone has no 'livn' any more); going
// from one to the other is a change. The first reading of a property (remember(), when its first
// listener is added) is the baseline and reports nothing.
//
// Not thread-safe: the back end guards it with its own lock.

#include "Platform/AudioHardware/AudioHardware.h"

#include <map>
#include <optional>
#include <utility>

namespace orvek::platform {

class AudioPropertyChangeTracker {
public:
    using Reading = std::optional<AudioPropertyValue>;

    // Sets the baseline of a property not seen yet; a property already seen keeps its value, so a
    // change not yet reported is not lost when another listener is added.
    void remember(AudioObjectID object, const AudioPropertyAddress& address, Reading reading);
    // Records the reading; true when the property was seen before with another reading.
    [[nodiscard]] bool update(AudioObjectID object, const AudioPropertyAddress& address, Reading reading);
    // Forgets a property (its last listener went away).
    void forget(AudioObjectID object, const AudioPropertyAddress& address);

private:
    std::map<std::pair<AudioObjectID, AudioPropertyAddress>, Reading> m_seen;
};

} // namespace orvek::platform

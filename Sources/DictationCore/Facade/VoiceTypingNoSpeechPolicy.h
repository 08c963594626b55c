#pragma once

// Whether a recording that heard no speech reports the no-speech warning: outside the tutorial
// only. Pure; any thread.

namespace orvek {

class VoiceTypingNoSpeechPolicy {
public:
    VoiceTypingNoSpeechPolicy() = delete;

    [[nodiscard]] static constexpr bool reportsNativeWarning(bool duringTutorial) { return !duringTutorial; }
};

} // namespace orvek

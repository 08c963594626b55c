#pragma once

// The attempt counts, time limits, ramp and fade lengths of one capture service and of every capture
// attempt it creates. A plain value, copied into the service when it is made and from there into each
// attempt.
//
// Callers keep startAttemptCount and unmuteAttemptCount at least 1 and every duration positive.
// Both places that start a recording use standard(), the one set of values the system runs with.

#include <chrono>
#include <cstdint>

namespace orvek {

struct AudioCaptureConfiguration {
    // How many capture attempts one start may make.
    std::int64_t startAttemptCount = 0;
    // How many times the unmute after the start cue is tried and proved.
    std::int64_t unmuteAttemptCount = 0;
    // Wait for the first raw (muted) buffer after the hardware input starts.
    std::chrono::milliseconds firstBufferTimeout {};
    // Deadline for the engine's input formats to become usable after a start.
    std::chrono::milliseconds formatReadinessTimeout {};
    // Wait, per unmute attempt, for a fully unmuted buffer to be delivered.
    std::chrono::milliseconds unmuteVerificationTimeout {};
    // Bound on muting the input and reading the mute back at the stop boundary.
    std::chrono::milliseconds stopMuteVerificationTimeout {};
    // Longest wait for the audio route to become stable.
    std::chrono::milliseconds routeTimeout {};
    // How long the route must stay free of events to count as stable.
    std::chrono::milliseconds routeQuietPeriod {};
    // Unit of the pause between capture attempts: after attempt n the service waits n x retryBackoff.
    std::chrono::milliseconds retryBackoff {};
    // Length of the gain ramp when the input gate opens or closes, in seconds.
    double inputGainRampDurationSeconds = 0;
    // Length of the fade-in and fade-out applied to decoded cue buffers, in seconds.
    double cueFadeDurationSeconds = 0;
    // Carried into every attempt; no capture operation reads it.
    float cueVolume = 0;

    // The values every recording of the system uses.
    static constexpr AudioCaptureConfiguration standard()
    {
        using namespace std::chrono_literals;
        return AudioCaptureConfiguration {
            .startAttemptCount = 3,
            .unmuteAttemptCount = 3,
            .firstBufferTimeout = 2000ms,
            .formatReadinessTimeout = 4000ms,
            .unmuteVerificationTimeout = 1000ms,
            .stopMuteVerificationTimeout = 160ms,
            .routeTimeout = 4000ms,
            .routeQuietPeriod = 220ms,
            .retryBackoff = 120ms,
            .inputGainRampDurationSeconds = 0.012,
            .cueFadeDurationSeconds = 0.012,
            .cueVolume = 0.4f,
        };
    }

    bool operator==(const AudioCaptureConfiguration&) const = default;
};

} // namespace orvek

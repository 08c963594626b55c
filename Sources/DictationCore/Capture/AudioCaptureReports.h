#pragma once

// What a capture reports about itself: its successful muted start (AudioCaptureReadinessReport), its
// stop (AudioCaptureStopReport) and a failure that ends a running recording (AudioCaptureFatalFailure).
// Plain values, safe to copy between threads.

#include "DictationCore/AudioOutput/AudioRouteSnapshot.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace orvek {

struct AudioCaptureReadinessReport {
    // The capture attempt's session identifier (a UUID in standard text form, new for every attempt).
    std::string sessionID;
    // 1-based number of the attempt that became ready.
    std::int64_t attempt = 0;
    // Milliseconds, rounded to the nearest whole number, until the first muted buffer arrived.
    std::int64_t firstBufferLatencyMilliseconds = 0;
    // Whether voice processing is on for the input; the physical-input-only unit keeps it off.
    bool voiceProcessingEnabled = false;
    // Sample rate (Hz) and channel count of the input's client format.
    double inputSampleRate = 0;
    std::uint32_t inputChannelCount = 0;
    // The route observed when the capture became ready.
    AudioRouteSnapshot route;

    // The report as the dictation runner's status output carries it: exactly 13 keys, "sessionId",
    // "attempt", "firstBufferLatencyMs", "voiceProcessingEnabled", "inputSampleRate",
    // "inputChannelCount", the constant "captureTopology", "tapFormatSource",
    // "tapBufferMinimumDurationMs", "exactInputBindingVerified" and "hardwareClientFormatAligned",
    // and "isBluetooth" and "route" from the route.
    [[nodiscard]] nlohmann::json dictionary() const;

    bool operator==(const AudioCaptureReadinessReport&) const = default;
};

struct AudioCaptureStopReport {
    // The route after the stop.
    std::optional<AudioRouteSnapshot> route;
    // The route became stable within the route time limit.
    bool routeDidSettle = false;
    // The hardware input was stopped and closed.
    bool inputHardwareClosed = false;

    bool operator==(const AudioCaptureStopReport&) const = default;
};

struct AudioCaptureFatalFailure {
    std::string message;

    bool operator==(const AudioCaptureFatalFailure&) const = default;
};

} // namespace orvek

/*
 * Turns a readiness report into a JSON object for status output, mixing the report's own fields,
 * values read from its route and fixed literals.
 */
#include "DictationCore/Capture/AudioCaptureReports.h"

namespace orvek {

nlohmann::json AudioCaptureReadinessReport::dictionary() const
{
    // The library builds an object because each element is a pair starting with a string; one
    // element of another shape would yield an array.
    return nlohmann::json {
        { "sessionId", sessionID },
        { "attempt", attempt },
        { "firstBufferLatencyMs", firstBufferLatencyMilliseconds },
        { "voiceProcessingEnabled", voiceProcessingEnabled },
        { "inputSampleRate", inputSampleRate },
        { "inputChannelCount", static_cast<std::int64_t>(inputChannelCount) },
        { "captureTopology", "physical_input_only" },
        { "tapFormatSource", "hardware_input_scope" },
        { "tapBufferMinimumDurationMs", 100 },
        { "exactInputBindingVerified", true },
        { "hardwareClientFormatAligned", true },
        { "isBluetooth", route.isBluetooth() },
        { "route", route.summary() },
    };
}

} // namespace orvek

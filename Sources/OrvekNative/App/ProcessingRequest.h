#pragma once

// The persisted request of a session's post-recording processing: which AI steps to run, whether
// the transcript is already final, and the stop's timing. The stop writes it as the session's
// processing marker ("processing.json", SessionStore::markProcessing); a relaunch reads it back to
// start the unfinished work again (AppModel::resumeUnfinishedProcessing).
//
// JSON form (one object, written without pretty printing):
//   "options"                       {"cleanup": bool, "summary": bool} (AIOptions: a missing
//                                   "summary" takes "cleanup"), required
//   "transcribed"                   bool, required
//   "stopStarted"                   number of seconds of system uptime; optional (missing or null
//                                   reads as absent, absent is not written)
//   "localFinalizationMilliseconds" number, required
// Unknown keys are ignored. A plain value, safe to copy between threads.

#include "CaptureCore/AI/AIOptions.h"
#include "Platform/Json/Json.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvek {

struct ProcessingRequest {
    AIOptions options;
    // The transcript is final: the saved audio need not be transcribed again.
    bool transcribed = false;
    // System uptime in seconds at which the stop began; absent in a request resumed after a
    // relaunch.
    std::optional<double> stopStarted;
    // Milliseconds the stop spent on this machine between stopStarted and building the request.
    double localFinalizationMilliseconds = 0;

    // The marker's bytes.
    [[nodiscard]] std::vector<std::uint8_t> payload() const;
    // The request in the marker's bytes; throws platform::JsonError for bytes that are not such a
    // request.
    [[nodiscard]] static ProcessingRequest decode(std::span<const std::uint8_t> payload);

    bool operator==(const ProcessingRequest&) const = default;
};

[[nodiscard]] platform::Json toJSON(const ProcessingRequest& request);
void fromJSON(const platform::Json& json, ProcessingRequest& request);

} // namespace orvek

#pragma once

// The relay through which AI requests travel in Electron mode: the front end makes the HTTPS
// exchange and hands back the body and status. The relay itself (its pending table, timers and
// protocol lines) belongs to the front-end bridge; this is the interface the AI backend
// configuration calls, and the place where the bridge installs the process-wide relay.
//
// call() runs on the main loop. It throws AIProcessingError::unavailable for every failure of the
// relay and platform::CancellationError when the calling task is cancelled.

#include "CaptureCore/AI/AIHTTPClient.h"
#include "Platform/Async/Forward.h"
#include "Platform/Network/HttpsSession.h"

#include <memory>

namespace orvek {

class ElectronNetwork {
public:
    virtual ~ElectronNetwork() = default;

    // One relayed exchange: the request's URL, body and Authorization header (when present) go to
    // the front end; the answer is its body and HTTP status.
    [[nodiscard]] virtual platform::Awaitable<AIHTTPClient::TransportResult> call(platform::HttpsRequest request) = 0;

    // The process-wide relay, or nullptr while none is installed. Main loop only.
    [[nodiscard]] static std::shared_ptr<ElectronNetwork> shared();
    static void setShared(std::shared_ptr<ElectronNetwork> network);
};

} // namespace orvek

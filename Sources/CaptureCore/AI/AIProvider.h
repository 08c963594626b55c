#pragma once

// The AI backend as the pipeline sees it: one operation from a request to a reply.
// Implementations are shared between tasks and must allow concurrent calls.

#include "CaptureCore/AI/AIReply.h"
#include "CaptureCore/AI/AIRequest.h"
#include "Platform/Async/Forward.h"

namespace orvek {

class AIProvider {
public:
    virtual ~AIProvider() = default;

    // The reply to one request. Throws AIProcessingError, platform::CancellationError or the
    // error of the layer that failed (encoding, decoding, transport).
    [[nodiscard]] virtual platform::Awaitable<AIReply> call(AIRequest request) = 0;
};

} // namespace orvek

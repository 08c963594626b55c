#pragma once

// A loaded Whisper context lent to a recogniser by a provider of shared contexts, and the
// provider's count of the leases it handed out.
//
// SharedWhisperContextLease: the context handle and a release action that runs exactly once: the
// first release() (from any thread, also concurrently) takes the action under the lease's own lock
// and runs it outside the lock, so the action may take other locks. A lease destroyed without
// release() runs the action then. The borrower never frees the context itself. Shared by the
// provider and the recogniser (std::shared_ptr).
//
// SharedWhisperContextLeaseRegistry: a plain value of lease ids; its owner serialises access.

#include "Platform/Speech/WhisperContext.h"
#include "Platform/UUID/UUID.h"

#include <cstddef>
#include <functional>
#include <mutex>
#include <set>

namespace orvek {

class SharedWhisperContextLease {
public:
    SharedWhisperContextLease(platform::WhisperContextHandle context, std::function<void()> onRelease);
    ~SharedWhisperContextLease();
    SharedWhisperContextLease(const SharedWhisperContextLease&) = delete;
    SharedWhisperContextLease& operator=(const SharedWhisperContextLease&) = delete;

    [[nodiscard]] platform::WhisperContextHandle context() const { return m_context; }
    void release();

private:
    const platform::WhisperContextHandle m_context;
    std::mutex m_lock;
    std::function<void()> m_releaseHandler;
};

struct SharedWhisperContextLeaseRegistry {
    std::set<platform::UUID> activeLeaseIDs;

    platform::UUID claim();
    bool release(const platform::UUID& id);
    [[nodiscard]] bool hasActiveLeases() const { return !activeLeaseIDs.empty(); }
    [[nodiscard]] std::size_t activeLeaseCount() const { return activeLeaseIDs.size(); }
};

} // namespace orvek

#pragma once

// The process's one prepared voice-activity service, lent to one recording at a time.
//
// The pattern of DictationASRServiceCache without key or unload: acquire() waits until no lease is
// held (polling every 10 ms, at most leaseWaitLimit), claims the lease and returns the cached
// service while it is ready, else the preparation in flight (joined), else a newly prepared one.
// A cached service found not ready (still streaming, or torn down by its holder) is replaced,
// never torn down by the cache. prewarm() prepares without a lease and declines while one is
// held. release() frees the lease only; the service stays cached and is neither stopped nor torn
// down; releasing twice changes nothing.
//
// Errors: acquire() throws what preparing throws (VADServiceError), VADServiceError
// modelUnavailable ("the voice-activity detector is still in use") when the lease was not given
// back within leaseWaitLimit, and CancellationError when its task is cancelled while waiting or
// preparing; a failed acquire holds no lease. Preparations run as tasks of their own: cancelling
// a caller never cancels a preparation.
//
// Executor: an actor (callers use platform::enter()). shared() is the application's instance
// (services on the process's detector engine); tests make their own with their own factory.

#include "DictationCore/Speech/DictationExclusiveLeaseState.h"
#include "DictationCore/Speech/VADService.h"
#include "Platform/Async/Actor.h"
#include "Platform/Async/Task.h"
#include "Platform/Time/Clock.h"
#include "Platform/UUID/UUID.h"
#include "SupportCore/OrvekDiagnosticLogger.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orvek {

struct DictationVADServiceLease {
    platform::UUID id;
    std::shared_ptr<VADService> service;
};

class DictationVADServiceCache final : public platform::Actor {
public:
    // Makes an unprepared service with the default configuration.
    using Factory = std::function<std::shared_ptr<VADService>()>;

    // How long a borrower waits for a held lease before it gives up.
    static constexpr std::chrono::seconds leaseWaitLimit { 30 };

    explicit DictationVADServiceCache(Factory factory, std::shared_ptr<const platform::Clock> clock = platform::SystemClock::shared());

    static const std::shared_ptr<DictationVADServiceCache>& shared();

    platform::Awaitable<DictationVADServiceLease> acquire();
    // Never suspends once on the actor.
    platform::Awaitable<void> release(std::optional<DictationVADServiceLease> lease);
    platform::Awaitable<bool> prewarm();

    // Inspection. Actor only.
    [[nodiscard]] bool isLeaseClaimed() const { return m_leaseState.isClaimed(); }
    [[nodiscard]] const std::shared_ptr<VADService>& cachedService() const { return m_cachedService; }
    [[nodiscard]] bool hasPendingLoad() const { return m_pendingLoad.has_value(); }

private:
    struct PendingLoad {
        platform::UUID id;
        platform::Task<std::shared_ptr<VADService>> task;
    };

    platform::Awaitable<std::shared_ptr<VADService>> preparedService();

    OrvekDiagnosticLogger m_logger;
    std::shared_ptr<VADService> m_cachedService;
    DictationExclusiveLeaseState m_leaseState;
    std::optional<PendingLoad> m_pendingLoad;
    Factory m_factory;
    std::shared_ptr<const platform::Clock> m_clock;
};

} // namespace orvek

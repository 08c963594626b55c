#pragma once

// The process's one prepared streaming recogniser, lent to one recording at a time.
//
// acquire() waits until no lease is held (polling every 10 ms, at most leaseWaitLimit), claims the
// lease and returns the prepared recogniser for the key: the cached one while it is ready, else
// the preparation in flight for that key (joined), else a new recogniser from the factory, after
// the recogniser cached for another key (or found not ready) has been torn down. prewarm()
// prepares the recogniser ahead of use, without a lease, and declines while a lease is held.
// release() gives a lease back (the recogniser stays cached; one the cache replaced meanwhile is
// torn down); releasing twice changes nothing. unloadIfIdle() tears the cached recogniser down
// when no lease is held. No idle unload is ever scheduled (no delay is set).
//
// Keys: the provider lower-cased (not trimmed); "parakeet" ignores the model name; "whisper" takes
// one of the three model files exactly, "ggml-small-q8_0.bin" when none is named; anything else
// has no key, and acquire() then returns no lease.
//
// Errors: acquire() throws what preparing throws (ASRServiceError), ASRServiceError
// modelUnavailable ("the speech recogniser is still in use") when the lease was not given back
// within leaseWaitLimit, and CancellationError when its task is cancelled while waiting or
// preparing; a failed acquire holds no lease. Preparations run as tasks of their own, so
// cancelling a caller never cancels a preparation (its result is still cached).
//
// Executor: an actor (callers use platform::enter()). Every wait lets other calls run, so each
// step re-reads the lease, the pending preparation (by id) and the cached recogniser (by identity).
// shared() is the application's instance; tests make their own with their own factory.

#include "DictationCore/Speech/ASRService.h"
#include "DictationCore/Speech/DictationExclusiveLeaseState.h"
#include "Platform/Async/Actor.h"
#include "Platform/Async/Task.h"
#include "Platform/Time/Clock.h"
#include "Platform/UUID/UUID.h"
#include "SupportCore/OrvekDiagnosticLogger.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvek {

struct DictationASRServiceLease {
    platform::UUID id;
    std::shared_ptr<ASRService> service;
};

class DictationASRServiceCache final : public platform::Actor, public std::enable_shared_from_this<DictationASRServiceCache> {
public:
    struct CacheKey {
        std::string provider;
        std::optional<std::string> whisperModelName;

        // The key of an accepted provider and model, or nothing.
        [[nodiscard]] static std::optional<CacheKey> make(
            const std::string& provider, const std::optional<std::string>& whisperModelName);
        // "provider" or "provider:model".
        [[nodiscard]] std::string description() const;

        bool operator==(const CacheKey&) const = default;
    };

    using Factory = std::function<std::shared_ptr<ASRService>(const std::string& provider, const std::optional<std::string>& whisperModelName)>;

    // How long a borrower waits for a held lease before it gives up.
    static constexpr std::chrono::seconds leaseWaitLimit { 30 };

    explicit DictationASRServiceCache(Factory factory, std::shared_ptr<const platform::Clock> clock = platform::SystemClock::shared());

    // The application's instance (ASRServiceFactory::create), created on first use.
    static const std::shared_ptr<DictationASRServiceCache>& shared();

    platform::Awaitable<std::optional<DictationASRServiceLease>> acquire(
        std::string provider, std::optional<std::string> whisperModelName);
    platform::Awaitable<bool> prewarm(std::string provider, std::optional<std::string> whisperModelName);
    platform::Awaitable<void> release(std::optional<DictationASRServiceLease> lease);
    platform::Awaitable<bool> unloadIfIdle();

    // Inspection. Actor only.
    [[nodiscard]] bool isLeaseClaimed() const { return m_leaseState.isClaimed(); }
    [[nodiscard]] const std::shared_ptr<ASRService>& cachedService() const { return m_cachedService; }
    [[nodiscard]] const std::optional<CacheKey>& cachedKey() const { return m_cachedKey; }
    [[nodiscard]] bool hasPendingLoad() const { return m_pendingLoad.has_value(); }

private:
    struct PendingLoad {
        platform::UUID id;
        CacheKey key;
        platform::Task<std::shared_ptr<ASRService>> task;
    };

    platform::Awaitable<std::shared_ptr<ASRService>> preparedService(CacheKey key);
    void scheduleIdleUnload(std::shared_ptr<ASRService> service, CacheKey key);
    platform::Awaitable<void> unloadIfIdle(std::shared_ptr<ASRService> service, CacheKey key);
    void cancelIdleUnload();

    OrvekDiagnosticLogger m_logger;
    // Absent: no idle unload is scheduled (the application never sets one).
    std::optional<std::uint64_t> m_idleUnloadDelayNanoseconds;
    std::optional<CacheKey> m_cachedKey;
    std::shared_ptr<ASRService> m_cachedService;
    DictationExclusiveLeaseState m_leaseState;
    std::optional<PendingLoad> m_pendingLoad;
    std::optional<platform::Task<void>> m_idleUnloadTask;
    Factory m_factory;
    std::shared_ptr<const platform::Clock> m_clock;
};

} // namespace orvek

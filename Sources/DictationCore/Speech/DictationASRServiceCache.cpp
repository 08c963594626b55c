/*
 * Keeps one prepared recogniser between recordings and lends it under an exclusive lease.
 * acquire() claims the lease, then gets the recogniser from preparedService(), which prewarm()
 * also uses without a lease; release() or unloadIfIdle() decides what happens to it afterwards.
 * The cached key and recogniser, the lease and the pending preparation are shared by calls that
 * interleave at their waits, so a value read before a co_await may be out of date after it. A
 * teardown starts only once the recogniser is out of the cache fields.
 */
#include "DictationCore/Speech/DictationASRServiceCache.h"

#include "DictationCore/Speech/ASRServiceError.h"
#include "DictationCore/Speech/ASRServiceFactory.h"
#include "Platform/Async/Cancellation.h"
#include "Platform/Async/Enter.h"
#include "Platform/Async/Sleep.h"
#include "Platform/Core/CancellationError.h"
#include "Platform/Text/TextCharacters.h"

#include <utility>

namespace orvek {

namespace {

using platform::Awaitable;
using ServiceRef = std::shared_ptr<ASRService>;

Awaitable<void> tearDown(ServiceRef service)
{
    co_await platform::enter(service, [](ASRService& s) { return s.teardown(); });
}

} // namespace

// Builds the key from normalised names, so "Whisper" without a model and "whisper" with the
// default file share one cached recogniser.
std::optional<DictationASRServiceCache::CacheKey> DictationASRServiceCache::CacheKey::make(
    const std::string& provider, const std::optional<std::string>& whisperModelName)
{
    const auto name = platform::lowercased(provider);
    if (name == "parakeet")
        return CacheKey { name, std::nullopt };
    if (name == "whisper") {
        if (auto model = ASRServiceFactory::whisperModelName(whisperModelName))
            return CacheKey { name, std::move(model) };
    }
    return std::nullopt;
}

std::string DictationASRServiceCache::CacheKey::description() const
{
    return whisperModelName ? provider + ":" + *whisperModelName : provider;
}

DictationASRServiceCache::DictationASRServiceCache(Factory factory, std::shared_ptr<const platform::Clock> clock)
    : m_logger("ai.orvek.diagnostics", "DictationASRCache")
    , m_factory(std::move(factory))
    , m_clock(std::move(clock))
{
}

const std::shared_ptr<DictationASRServiceCache>& DictationASRServiceCache::shared()
{
    // Never destroyed: the actor inside is bound to the executor current at first use, which may
    // be gone by the time static objects are destroyed at exit.
    static const auto& instance = *new const auto(std::make_shared<DictationASRServiceCache>(&ASRServiceFactory::create));
    return instance;
}

Awaitable<std::optional<DictationASRServiceLease>> DictationASRServiceCache::acquire(
    std::string provider, std::optional<std::string> whisperModelName)
{
    assertIsolated();
    auto key = CacheKey::make(provider, whisperModelName);
    if (!key)
        co_return std::nullopt;

    // Named before the co_await statement (see the compiler pitfall in Platform/Async/Forward.h).
    std::function<std::exception_ptr()> timedOut = [logger = m_logger] {
        logger.error("[DictationASRCache] lease wait timed out");
        return std::make_exception_ptr(ASRServiceError::modelUnavailable("the speech recogniser is still in use"));
    };
    auto id = co_await claimExclusiveLease(&m_leaseState, m_clock, leaseWaitLimit, timedOut);
    cancelIdleUnload();

    ServiceRef service;
    std::exception_ptr failure;
    try {
        service = co_await preparedService(*key);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The caller gets no id to release with, so a lease kept here would make later borrowers
        // wait out the limit.
        m_leaseState.release(id);
        std::rethrow_exception(failure);
    }
    // Preparing can succeed although this task was cancelled meanwhile, so that is checked once
    // more before the lease is handed over.
    if (platform::isTaskCancelled()) {
        // The recogniser stays cached for the next borrower.
        service.reset();
        m_leaseState.release(id);
        throw platform::CancellationError();
    }
    auto lease = DictationASRServiceLease { id, std::move(service) };
    co_return lease;
}

Awaitable<bool> DictationASRServiceCache::prewarm(std::string provider, std::optional<std::string> whisperModelName)
{
    assertIsolated();
    auto key = CacheKey::make(provider, whisperModelName);
    if (!key) {
        m_logger.error("[DictationASRCache] prewarm rejected unknown provider/model");
        co_return false;
    }
    // A prewarm for another key would tear down the cached recogniser, which the lease holder may
    // be using.
    if (m_leaseState.isClaimed())
        co_return false;
    cancelIdleUnload();

    ServiceRef service;
    try {
        service = co_await preparedService(*key);
    } catch (const std::exception& error) {
        m_logger.error({ "[DictationASRCache] prewarm failed for ", [&] { return key->description(); }, ": ",
            [&] { return std::string(error.what()); } });
        co_return false;
    }
    // A borrower came in during the preparation; its release() takes care of the unload timer.
    if (m_leaseState.isClaimed())
        co_return true;
    scheduleIdleUnload(std::move(service), *key);
    co_return true;
}

Awaitable<void> DictationASRServiceCache::release(std::optional<DictationASRServiceLease> lease)
{
    assertIsolated();
    if (!lease || !m_leaseState.release(lease->id))
        co_return;
    if (!m_cachedService || m_cachedService != lease->service || !m_cachedKey) {
        // The cache replaced the leased recogniser meanwhile: nobody else will tear it down.
        co_await tearDown(lease->service);
        co_return;
    }
    scheduleIdleUnload(lease->service, *m_cachedKey);
}

Awaitable<bool> DictationASRServiceCache::unloadIfIdle()
{
    assertIsolated();
    if (m_leaseState.isClaimed())
        co_return false;
    if (m_pendingLoad) {
        // A copy, because other calls may clear or replace the field during the wait.
        auto pending = *m_pendingLoad;
        try {
            co_await pending.task.value();
        } catch (...) {
        }
        // Another preparation may have begun meanwhile; only the record waited for is cleared.
        if (m_pendingLoad && m_pendingLoad->id == pending.id)
            m_pendingLoad.reset();
        if (m_leaseState.isClaimed())
            co_return false;
    }
    cancelIdleUnload();
    // The fields are emptied before the teardown is awaited, so a call that runs meanwhile does
    // not pick up this recogniser.
    auto service = std::move(m_cachedService);
    m_cachedService.reset();
    m_cachedKey.reset();
    if (service)
        co_await tearDown(std::move(service));
    co_return true;
}

Awaitable<ServiceRef> DictationASRServiceCache::preparedService(CacheKey key)
{
    assertIsolated();
    if (m_cachedService && m_cachedKey == key) {
        // The local reference keeps the recogniser alive across the wait; one that is no longer
        // ready falls through to the steps below.
        auto cached = m_cachedService;
        if (co_await platform::enter(cached, [](ASRService& s) { return s.isReady(); }))
            co_return cached;
    }

    if (m_pendingLoad) {
        auto pending = *m_pendingLoad;
        if (pending.key == key) {
            // A failure reaches every joined caller unchanged; the caller that started it cleans up.
            auto service = co_await pending.task.value();
            if (m_pendingLoad && m_pendingLoad->id == pending.id)
                m_pendingLoad.reset();
            // Joined callers and the one that started the preparation store the same result, so it
            // does not matter which resumes first.
            m_cachedKey = key;
            m_cachedService = service;
            co_return service;
        }
        // A preparation for another key is left to finish, and its error is left to the caller
        // that started it.
        try {
            co_await pending.task.value();
        } catch (...) {
        }
        if (m_pendingLoad && m_pendingLoad->id == pending.id)
            m_pendingLoad.reset();
    }

    // The old recogniser is torn down before the new one starts to prepare, so the two are not
    // loaded side by side here.
    if (m_cachedService) {
        auto old = std::move(m_cachedService);
        m_cachedService.reset();
        m_cachedKey.reset();
        co_await tearDown(std::move(old));
    }

    auto service = m_factory(key.provider, key.whisperModelName);
    if (!service)
        throw ASRServiceError::modelUnavailable("Unknown dictation ASR provider/model: " + key.description());

    const auto id = platform::UUID::generate();
    auto task = platform::Task<ServiceRef>::detached([service]() -> Awaitable<ServiceRef> {
        co_await platform::enter(service, [](ASRService& s) { return s.prepare(); });
        co_return service;
    });
    // Recorded before the wait, so that a call for the same key arriving meanwhile joins this task
    // instead of starting its own.
    m_pendingLoad = PendingLoad { id, key, task };
    // The error is carried out of the handler because co_await is not allowed inside a catch
    // block, and the failed recogniser must be torn down first.
    std::exception_ptr failure;
    try {
        co_await task.value();
    } catch (...) {
        failure = std::current_exception();
    }
    if (m_pendingLoad && m_pendingLoad->id == id)
        m_pendingLoad.reset();
    if (failure) {
        co_await tearDown(service);
        std::rethrow_exception(failure);
    }
    m_cachedKey = key;
    m_cachedService = service;
    co_return service;
}

void DictationASRServiceCache::cancelIdleUnload()
{
    if (m_idleUnloadTask) {
        m_idleUnloadTask->cancel();
        m_idleUnloadTask.reset();
    }
}

void DictationASRServiceCache::scheduleIdleUnload(ServiceRef service, CacheKey key)
{
    assertIsolated();
    cancelIdleUnload();
    if (!m_idleUnloadDelayNanoseconds)
        return;
    // Captured by the task, so the cache still exists when the delay has passed; this needs an
    // instance owned by a shared_ptr.
    auto self = shared_from_this();
    const auto delay = std::chrono::nanoseconds(static_cast<std::int64_t>(*m_idleUnloadDelayNanoseconds));
    m_idleUnloadTask = platform::Task<void>::spawn(executor(), [self, service, key, delay]() -> Awaitable<void> {
        // Cancellation can also arrive just after the sleep has ended, hence the second check.
        if (!co_await platform::sleepUnlessCancelled(self->m_clock, platform::ClockKind::uptime, delay) || platform::isTaskCancelled())
            co_return;
        co_await self->unloadIfIdle(service, key);
    });
}

Awaitable<void> DictationASRServiceCache::unloadIfIdle(ServiceRef service, CacheKey key)
{
    assertIsolated();
    if (m_leaseState.isClaimed())
        co_return;
    // Both must still match: a recogniser that replaced this one during the delay stays loaded.
    if (m_cachedKey == key && m_cachedService == service) {
        m_cachedService.reset();
        m_cachedKey.reset();
        // This is the running idle-unload task: forgotten, not cancelled.
        m_idleUnloadTask.reset();
        co_await tearDown(std::move(service));
    }
}

} // namespace orvek

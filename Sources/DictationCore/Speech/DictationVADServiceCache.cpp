/*
 * Lends one prepared voice-activity service to one borrower at a time and keeps it for reuse.
 * acquire() first claims the lease and then asks preparedService() for the service; prewarm()
 * takes the same route without a lease, so an acquire() arriving during a prewarm joins the load
 * already running. The state is guarded by the actor alone, and other calls can run during a
 * co_await, so what was read before a suspension is copied or checked again after it.
 */
#include "DictationCore/Speech/DictationVADServiceCache.h"

#include "DictationCore/Speech/VADServiceError.h"
#include "Platform/Async/Cancellation.h"
#include "Platform/Async/Enter.h"
#include "Platform/Core/CancellationError.h"

#include <utility>

namespace orvek {

namespace {

using platform::Awaitable;
using VADServiceRef = std::shared_ptr<VADService>;

} // namespace

DictationVADServiceCache::DictationVADServiceCache(Factory factory, std::shared_ptr<const platform::Clock> clock)
    : m_logger("ai.orvek.diagnostics", "DictationVADCache")
    , m_factory(std::move(factory))
    , m_clock(std::move(clock))
{
}

const std::shared_ptr<DictationVADServiceCache>& DictationVADServiceCache::shared()
{
    // Never destroyed: the actor inside is bound to the executor current at first use, which may
    // be gone by the time static objects are destroyed at exit.
    static const auto& instance = *new const auto(std::make_shared<DictationVADServiceCache>(
        [] { return std::make_shared<VADService>(VADServiceConfig::default_(), nullptr); }));
    return instance;
}

Awaitable<DictationVADServiceLease> DictationVADServiceCache::acquire()
{
    assertIsolated();
    // Named before the co_await statement (see the compiler pitfall in Platform/Async/Forward.h).
    std::function<std::exception_ptr()> timedOut = [logger = m_logger] {
        logger.error("[DictationVADCache] lease wait timed out");
        return std::make_exception_ptr(VADServiceError::modelUnavailable("the voice-activity detector is still in use"));
    };
    auto id = co_await claimExclusiveLease(&m_leaseState, m_clock, leaseWaitLimit, timedOut);

    VADServiceRef service;
    std::exception_ptr failure;
    try {
        service = co_await preparedService();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        m_leaseState.release(id);
        std::rethrow_exception(failure);
    }
    // The preparation is a task of its own, so it can succeed although this caller was cancelled
    // meanwhile. The lease must then go back here, because the caller receives nothing it could
    // release; the service itself stays cached.
    if (platform::isTaskCancelled()) {
        service.reset();
        m_leaseState.release(id);
        throw platform::CancellationError();
    }
    auto lease = DictationVADServiceLease { id, std::move(service) };
    co_return lease;
}

Awaitable<void> DictationVADServiceCache::release(std::optional<DictationVADServiceLease> lease)
{
    assertIsolated();
    if (lease)
        m_leaseState.release(lease->id);
    co_return;
}

Awaitable<bool> DictationVADServiceCache::prewarm()
{
    assertIsolated();
    if (m_leaseState.isClaimed())
        co_return false;
    try {
        co_await preparedService();
    } catch (const std::exception& error) {
        m_logger.error({ "[DictationVADCache] prewarm failed: ", [&] { return std::string(error.what()); } });
        co_return false;
    }
    co_return true;
}

// Tries the cached service, then the load in flight, then a new load. A cached service that is not
// ready stays in m_cachedService until a load succeeds and overwrites it.
Awaitable<VADServiceRef> DictationVADServiceCache::preparedService()
{
    assertIsolated();
    if (m_cachedService) {
        auto cached = m_cachedService;
        auto ready = [](VADService& s) -> Awaitable<bool> { co_return s.isReady(); };
        if (co_await platform::enter(cached, ready))
            co_return cached;
    }

    if (m_pendingLoad) {
        // Copied because the caller that started the load may reset m_pendingLoad during the wait.
        // The id check afterwards keeps a newer load, begun in the meantime, from being cleared.
        auto pending = *m_pendingLoad;
        auto service = co_await pending.task.value();
        if (m_pendingLoad && m_pendingLoad->id == pending.id)
            m_pendingLoad.reset();
        m_cachedService = service;
        co_return service;
    }

    auto service = m_factory();
    auto task = platform::Task<VADServiceRef>::detached([service]() -> Awaitable<VADServiceRef> {
        co_await platform::enter(service, [](VADService& s) { return s.prepare(); });
        co_return service;
    });
    const auto id = platform::UUID::generate();
    // No co_await lies between the check of m_pendingLoad and this line, so two callers cannot
    // both start a load.
    m_pendingLoad = PendingLoad { id, task };
    std::exception_ptr failure;
    try {
        co_await task.value();
    } catch (...) {
        failure = std::current_exception();
    }
    if (m_pendingLoad && m_pendingLoad->id == id)
        m_pendingLoad.reset();
    if (failure) {
        // The teardown needs co_await, which a catch block does not allow; hence the stored
        // exception, rethrown afterwards.
        co_await platform::enter(service, [](VADService& s) { return s.teardown(); });
        std::rethrow_exception(failure);
    }
    m_cachedService = service;
    co_return service;
}

} // namespace orvek

// The runner's background lease of the voice-activity service and the recogniser, taken while the
// microphone starts, and their return when nobody installs them.

#include "DictationCore/Runner/DictationRunner.h"

#include "DictationCore/Speech/ASRServiceError.h"
#include "Platform/Async/TaskContext.h"

namespace orvek {

using platform::Awaitable;
using platform::Task;

namespace {

// Passes the cancellation of the task running the current code on to `cancel` for as long as it
// lives: child tasks never inherit their parent's cancellation by themselves.
class CancellationForwarding {
public:
    explicit CancellationForwarding(std::function<void()> cancel)
        : m_context(platform::detail::TaskContext::current() ? platform::detail::TaskContext::current()->shared_from_this() : nullptr)
    {
        if (m_context)
            m_key = m_context->addHandler(std::move(cancel));
    }
    ~CancellationForwarding()
    {
        if (m_context && m_key)
            m_context->removeHandler(m_key);
    }
    CancellationForwarding(const CancellationForwarding&) = delete;
    CancellationForwarding& operator=(const CancellationForwarding&) = delete;

private:
    std::shared_ptr<platform::detail::TaskContext> m_context;
    std::uint64_t m_key = 0;
};

Awaitable<void> releaseVADLease(std::shared_ptr<DictationVADServiceCache> cache, DictationVADServiceLease lease)
{
    auto release = [lease](DictationVADServiceCache& c) { return c.release(lease); };
    co_await platform::enter(cache, release);
}

Awaitable<void> releaseASRLease(std::shared_ptr<DictationASRServiceCache> cache, DictationASRServiceLease lease)
{
    auto release = [lease](DictationASRServiceCache& c) { return c.release(lease); };
    co_await platform::enter(cache, release);
}

} // namespace

Task<DictationRunner::PreparedPipelineServices> DictationRunner::makePipelinePreparationTask(
    std::shared_ptr<DictationVADServiceCache> vadCache, std::shared_ptr<DictationASRServiceCache> asrCache,
    std::string provider, std::optional<std::string> whisperModelName)
{
    auto body = [vadCache, asrCache, provider, whisperModelName]() -> Awaitable<PreparedPipelineServices> {
        // Both acquisitions start at once; neither waits for the other.
        auto vadChild = Task<DictationVADServiceLease>::detached([vadCache]() -> Awaitable<DictationVADServiceLease> {
            co_return co_await platform::enter(vadCache, [](DictationVADServiceCache& c) { return c.acquire(); });
        });
        auto asrChild = Task<std::optional<DictationASRServiceLease>>::detached(
            [asrCache, provider, whisperModelName]() -> Awaitable<std::optional<DictationASRServiceLease>> {
                auto acquire = [provider, whisperModelName](DictationASRServiceCache& c) {
                    return c.acquire(provider, whisperModelName);
                };
                co_return co_await platform::enter(asrCache, acquire);
            });
        CancellationForwarding forwarding([vadChild, asrChild] {
            vadChild.cancel();
            asrChild.cancel();
        });

        std::exception_ptr failure;
        std::optional<DictationVADServiceLease> vadLease;
        std::optional<DictationASRServiceLease> asrLease;
        try {
            vadLease = co_await vadChild.value();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            try {
                asrLease = co_await asrChild.value();
                if (!asrLease)
                    failure = std::make_exception_ptr(
                        ASRServiceError::modelUnavailable("Unknown dictation provider/model: " + provider));
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (!failure)
            co_return PreparedPipelineServices(std::move(*vadLease), std::move(*asrLease));

        // Give back whatever was obtained, the voice-activity lease first; a child that failed
        // here is skipped, and the error reported stays the first one.
        if (vadLease)
            co_await releaseVADLease(vadCache, *vadLease);
        std::optional<DictationASRServiceLease> obtained;
        try {
            obtained = co_await asrChild.value();
        } catch (...) {
        }
        if (obtained)
            co_await releaseASRLease(asrCache, *obtained);
        std::rethrow_exception(failure);
    };
    return Task<PreparedPipelineServices>::detached(std::move(body));
}

Awaitable<void> DictationRunner::releasePreparedPipelineServices(std::shared_ptr<DictationVADServiceCache> vadCache,
    std::shared_ptr<DictationASRServiceCache> asrCache, PreparedPipelineServices services)
{
    co_await releaseVADLease(vadCache, services.vadLease);
    co_await releaseASRLease(asrCache, services.asrLease);
}

} // namespace orvek

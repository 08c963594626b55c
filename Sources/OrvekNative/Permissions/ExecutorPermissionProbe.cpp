/*
 * Answers whether a permission works in practice, going from the cheapest evidence to the dearest:
 * the caller's state, then the quick authorisation reading, then the cache, and only then a real
 * check raced against a time limit. A positive check fills the cache, and any sign of a lost
 * permission empties that kind's entry.
 */
#include "OrvekNative/Permissions/ExecutorPermissionProbe.h"

#include "DictationCore/Facade/DictationAPI.h"
#include "NativePermissionBridge/NativePermissionBridge.h"
#include "NativePermissionBridge/NativePermissionHost.h"
#include "OrvekNative/Permissions/MicrophoneOpenCheck.h"
#include "OrvekNative/Permissions/PermissionDeadline.h"
#include "Platform/Async/Task.h"

#include <string_view>
#include <utility>

namespace orvek {

using platform::Awaitable;

namespace {

// The default input opened and closed on a worker thread; the caller resumes on its own executor.
Awaitable<bool> openDefaultInputOnWorker()
{
    // The lambda captures nothing, so the coroutine has no closure state that could disappear
    // while the worker runs it.
    auto work = []() -> Awaitable<bool> { co_return MicrophoneOpenCheck::processDefaultInputOpens(); };
    co_return co_await platform::Task<bool>::detached(work).value();
}

} // namespace

ExecutorPermissionProbe::Checks ExecutorPermissionProbe::Checks::standard()
{
    Checks checks;
    checks.screenAuthorized
        = [] { return nativePermissionHost().store->isGranted(platform::StoredPermission::screenRecording); };
    // Wrapping the word in a string_view makes this compare the text and not two pointers.
    checks.microphoneAuthorized = [] { return std::string_view(QZMicrophoneState()) == "granted"; };
    checks.probeMicrophone = &openDefaultInputOnWorker;
    checks.probeAccessibility = &DictationAPI::probeAccessibilityUsability;
    return checks;
}

ExecutorPermissionProbe::ExecutorPermissionProbe(Checks checks, std::shared_ptr<const platform::Clock> clock)
    : m_checks(std::move(checks))
    , m_clock(std::move(clock))
{
}

Awaitable<bool> ExecutorPermissionProbe::usability(PermissionKind kind, PermissionState appState)
{
    if (appState != PermissionState::granted) {
        m_cached.erase(kind);
        co_return false;
    }
    if (kind == PermissionKind::screenRecording)
        co_return m_checks.screenAuthorized();
    // This stands before the cache lookup so that a cached true cannot outlive a withdrawn
    // authorisation.
    if (kind == PermissionKind::microphone && !m_checks.microphoneAuthorized()) {
        m_cached.erase(kind);
        co_return false;
    }
    if (m_cached.contains(kind))
        co_return true;

    // The operation owns copies of the checks: it may run on after this object is gone.
    PermissionDeadline<bool>::Operation operation;
    if (kind == PermissionKind::microphone) {
        operation = [authorized = m_checks.microphoneAuthorized, open = m_checks.probeMicrophone]() -> Awaitable<bool> {
            // Authorisation is read again when the operation runs, so the device is not opened if
            // it has been withdrawn since the check above.
            if (!authorized())
                co_return false;
            co_return co_await open();
        };
    } else {
        operation = [query = m_checks.probeAccessibility]() -> Awaitable<bool> {
            auto result = query();
            // A missing or non-boolean entry counts as not usable; testing the type first keeps
            // get<bool>() from throwing.
            auto usable = result.find("usable");
            co_return usable != result.end() && usable->is_boolean() && usable->get<bool>();
        };
    }
    auto deadline = PermissionDeadline<bool>::create(m_clock);
    auto answer = co_await deadline->run(checkLimit, operation);
    // No answer within the limit and an answer of false are treated alike here.
    if (answer.value_or(false)) {
        m_cached[kind] = true;
        co_return true;
    }
    co_return false;
}

void ExecutorPermissionProbe::invalidate(const std::set<PermissionKind>& kinds)
{
    for (auto kind : kinds) {
        m_cached.erase(kind);
    }
}

} // namespace orvek

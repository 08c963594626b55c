#include "DictationCore/Runner/DictationRunner.h"

namespace orvek {

using platform::Awaitable;

Awaitable<bool> DictationRunner::stopCaptureForFinalization()
{
    assertIsolated();
    m_isStopping = true;
    auto transaction = co_await beginCaptureStopTransaction();
    // The capture was already closed (a fatal failure, a cancel) or replaced: let a fatal teardown
    // that is under way finish before reporting what the session's audio side ended with.
    if (!transaction)
        co_await cancelFailureObserverAndJoinFatalTeardown();
    co_return co_await finishRunningStopAudio(std::move(transaction));
}

Awaitable<bool> DictationRunner::switchInputDevice(std::string uid, DictationRunnerCapture::SetSystemDefault setSystemDefault)
{
    assertIsolated();
    if (!m_isRunning || m_isStopping || !m_capture)
        co_return false;
    auto capture = m_capture;
    co_return co_await capture->switchInputDevice(std::move(uid), std::move(setSystemDefault));
}

} // namespace orvek

#include "DictationCore/Runner/DictationRunner.h"

namespace orvek {

using platform::Awaitable;

Awaitable<bool> DictationRunner::stopCaptureForFinalization()
{
    assertIsolated();
    m_isStopping = true;
    auto transaction = co_await beginCaptureStopTransaction();
    if (transaction)
        co_return co_await finishCaptureStopTransaction(std::move(*transaction));

    // The capture was already closed (a fatal failure, a cancel) or replaced: let a fatal teardown
    // that is under way finish, then report what the session's audio side ended with.
    co_await cancelFailureObserverAndJoinFatalTeardown();
    const bool restored = co_await restoreSystemOutputIfNeeded("capture already stopped", false, false);
    if (m_fatalAudioFailureOccurred)
        co_return false;
    if (m_captureStopResult)
        co_return *m_captureStopResult;
    co_return restored;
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

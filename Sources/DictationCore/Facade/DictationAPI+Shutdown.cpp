#include "DictationCore/Facade/DictationAPI.h"

#include "DictationCore/Runner/DictationEmergencyRunnerRegistry.h"
#include "DictationCore/Runner/DictationLifecycleGate.h"
#include "DictationCore/Runner/DictationRunner.h"
#include "Platform/Async/Enter.h"

#include <functional>
#include <utility>

namespace orvek {

using platform::Awaitable;

namespace {

Awaitable<void> prepareSystemOutputForShutdown(std::shared_ptr<CoreAudioService> audio)
{
    co_await platform::enter(audio, [](CoreAudioService& service) { return service.prepareSystemOutputForShutdown(); });
}

} // namespace

Awaitable<void> DictationAPI::prepareForHelperShutdown()
{
    // The order matters: nothing may start a monitor or a session once the gate is closed, the
    // microphone is closed before the outputs are restored (so no input reaches a restored output),
    // and the restore runs again after the cancel, for any owner the cancel left behind.
    co_await stopAudioDeviceMonitoring();

    stopModifierDoubleTap();
    stopQuickAccessMonitor();
    stopActionShortcutHold();

    auto gate = dictationLifecycleGate();
    co_await platform::enter(*gate, gate->close());

    auto registry = emergencyDictationRunnerRegistry();
    auto registered = co_await platform::enter(registry, [](DictationEmergencyRunnerRegistry& r) { return r.current(); });
    if (registered) {
        static_cast<void>(co_await platform::enter(
            registered, [](DictationRunner& runner) { return runner.closeInputForEmergencyOutputRestore(); }));
    }

    auto audio = sharedAudioService();
    co_await platform::enter(audio, [](CoreAudioService& service) { return service.markShuttingDown(); });
    co_await prepareSystemOutputForShutdown(audio);

    std::function<Awaitable<void>()> cancelActiveSession = [registry]() -> Awaitable<void> {
        auto& session = activeSession();
        auto runner = std::exchange(session.runner, nullptr);
        session.requestID.reset();
        session.sessionID.reset();
        if (!runner)
            co_return;
        co_await platform::enter(runner, [](DictationRunner& r) { return r.cancel(); });
        auto clear = [runner](DictationEmergencyRunnerRegistry& r) { return r.clear(runner); };
        co_await platform::enter(registry, clear);
    };
    co_await gate->withLock<void>(cancelActiveSession);

    co_await prepareSystemOutputForShutdown(audio);
}

} // namespace orvek

/*
 * Loads speech services and opens microphone input ahead of a recording, and unloads an idle
 * recogniser. Cache operations are awaited on the cache's own executor, while the input warm-up
 * runs detached and reports nothing back.
 */
#include "DictationCore/Facade/DictationAPI.h"

#include "Platform/Async/Enter.h"
#include "Platform/Async/Task.h"
#include "Platform/Permissions/LiveMicrophonePermission.h"

#include <utility>

namespace orvek {

using platform::Awaitable;

Awaitable<bool> DictationAPI::preWarmDictation(std::string provider, std::optional<std::string> whisperModelName)
{
    auto services = environment();
    // Named before the co_await because it owns the two captured strings, and GCC 12 destroys an
    // owning temporary written inside such a statement twice. The voice-activity lambda captures
    // nothing, so it can stay inline.
    auto prewarmRecognizer = [provider, whisperModelName](DictationASRServiceCache& cache) {
        return cache.prewarm(provider, whisperModelName);
    };
    if (!co_await platform::enter(services.recognizers, prewarmRecognizer))
        co_return false;
    co_return co_await platform::enter(services.voiceActivity, [](DictationVADServiceCache& cache) { return cache.prewarm(); });
}

void DictationAPI::prewarmAuthorizedDictationInput()
{
    auto status = platform::LiveMicrophonePermission::status(environment().microphoneState());
    if (status != platform::MicrophoneAuthorizationStatus::authorized)
        return;
    startInputWarmUp();
}

void DictationAPI::startInputWarmUp()
{
    auto current = environment();
    // The warm-up itself happens once per process; later tasks find its stored result. Its flag
    // is not read: the warm-up only makes the first recording open the microphone sooner.
    auto prewarmInputGraphForImminentSession
        = [units = current.inputUnits, prepare = current.prepareInputRuntime]() -> Awaitable<void> {
        static_cast<void>(prepare(units));
        co_return;
    };
    // The closure holds its own copies of the units and the prepare function, since this function
    // returns without waiting and its locals are gone by then.
    platform::Task<void>::detached(std::move(prewarmInputGraphForImminentSession));
}

Awaitable<bool> DictationAPI::unloadDictationASRIfIdle()
{
    // Unset caches are filled with the shared ones here, so this reaches the same recogniser cache
    // as the prewarm.
    auto services = environment();
    co_return co_await platform::enter(services.recognizers, [](DictationASRServiceCache& cache) { return cache.unloadIfIdle(); });
}

void DictationAPI::configureSharedWhisperContextProvider(SharedWhisperContextProvider provider)
{
    setSharedWhisperContextProvider(std::move(provider));
}

} // namespace orvek

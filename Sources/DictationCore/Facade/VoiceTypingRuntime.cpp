#include "DictationCore/Facade/VoiceTypingRuntime.h"

#include "DictationCore/Facade/DictationAPI.h"
#include "DictationCore/Facade/VoiceTypingCues.h"
#include "DictationCore/Speech/VoiceTypingError.h"
#include "Platform/Async/Enter.h"
#include "SupportCore/OrvekApplicationSupport.h"

#include <vector>

namespace orvek {

platform::Awaitable<void> VoiceTypingRuntime::prepare(std::filesystem::path model)
{
    auto services = DictationAPI::environment();
    auto cuePlayer = services.cuePlayer ? services.cuePlayer : DictationCuePlaybackService::shared();

    auto preloadCues = [urls = std::vector { VoiceTypingCues::start(), VoiceTypingCues::stop() }](
                           DictationCuePlaybackService& player) { return player.preload(urls, std::nullopt); };
    static_cast<void>(co_await platform::enter(cuePlayer, preloadCues));

    OrvekApplicationSupport::configureModels(model);

    if (!co_await DictationAPI::preWarmDictation("parakeet", std::nullopt))
        throw VoiceTypingError::message("The local speech models could not load. Check the model files and try again.");

    static_cast<void>(co_await platform::enter(services.fileEngine, [](ParakeetFileEngine& e) { return e.readyManager(); }));
}

} // namespace orvek

/*
 * Mutes and restores the system output and prepares the dictation cues, each by entering the
 * service that does the work. Muting and restoring go to the shared audio service under the same
 * owner value, so the restore refers to the mute made here. These two reduce results and
 * exceptions to a bool, while launch recovery and the cue calls catch nothing and let exceptions
 * reach the caller.
 */
#include "DictationCore/Facade/DictationAPI.h"

#include "Platform/Async/Enter.h"

#include <filesystem>
#include <utility>

namespace orvek {

using platform::Awaitable;
using platform::Json;

namespace {

// The runner environment chooses its player by the same rule, so cues prepared here go to the
// player a recording uses as long as the environment's cuePlayer is unchanged.
std::shared_ptr<DictationCuePlaybackService> cuePlayerOf(const DictationAPIEnvironment& environment)
{
    return environment.cuePlayer ? environment.cuePlayer : DictationCuePlaybackService::shared();
}

} // namespace

Awaitable<void> DictationAPI::recoverPersistedSystemOutputAfterLaunch()
{
    co_await platform::enter(
        sharedAudioService(), [](CoreAudioService& service) { return service.recoverPersistedSystemOutputAfterLaunch(); });
}

Awaitable<bool> DictationAPI::muteSystemOutput()
{
    auto mute = [](CoreAudioService& service) {
        return service.muteSystemOutput(SystemOutputMuteOwner { CoreAudioService::facadeMuteOwner },
            CoreAudioService::ExistingLeaseReapply::whenNotSilent);
    };
    try {
        // The service's own answer (muted or left alone) is not passed on: only an error counts.
        static_cast<void>(co_await platform::enter(sharedAudioService(), mute));
        co_return true;
    } catch (...) {
        co_return false;
    }
}

Awaitable<bool> DictationAPI::restoreSystemVolume()
{
    auto restore = [](CoreAudioService& service) {
        return service.restoreSystemVolume(SystemOutputMuteOwner { CoreAudioService::facadeMuteOwner });
    };
    try {
        auto outcome = co_await platform::enter(sharedAudioService(), restore);
        // Both conditions must hold: a restored default device with one recovery still pending
        // gives false.
        co_return outcome.activeDefaultRestored && outcome.pendingRecoveries == 0;
    } catch (...) {
        co_return false;
    }
}

Awaitable<Json> DictationAPI::preloadDictationCues(std::vector<std::string> paths, std::optional<std::string> traceID)
{
    std::vector<std::filesystem::path> urls;
    // Empty paths are dropped here and get no entry in the failures, so a list of only empty
    // strings reaches the player as an empty list.
    for (const auto& path : paths) {
        if (!path.empty())
            urls.emplace_back(path);
    }
    auto preload = [urls, traceID](DictationCuePlaybackService& player) { return player.preload(urls, traceID); };
    auto report = co_await platform::enter(cuePlayerOf(environment()), preload);
    // The first test matters for an empty request, where 0 prepared of 0 requested without
    // failures would otherwise count as prepared. With 3 requested and 2 prepared the result is
    // false.
    bool prepared = report.requestedCount >= 1 && report.preparedCount == report.requestedCount && report.failures.empty();
    Json failures = Json::object();
    for (const auto& [path, error] : report.failures)
        failures[path] = error;
    co_return Json {
        { "prepared", prepared },
        { "requestedCount", report.requestedCount },
        { "preparedCount", report.preparedCount },
        { "cacheHitCount", report.cacheHitCount },
        { "failures", failures },
    };
}

Awaitable<Json> DictationAPI::primeDictationStartCue(std::string path, std::optional<std::string> traceID)
{
    // An empty path is answered at once, without entering the player.
    if (path.empty())
        co_return Json { { "primed", false } };
    auto prime = [url = std::filesystem::path(path), traceID](DictationCuePlaybackService& player) {
        return player.prime(url, traceID);
    };
    auto primed = co_await platform::enter(cuePlayerOf(environment()), prime);
    co_return Json { { "primed", primed } };
}

} // namespace orvek

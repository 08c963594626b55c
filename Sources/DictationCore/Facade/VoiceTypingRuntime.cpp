/*
 * Loads the cue sounds, recognisers and model folder in one fixed sequence that can run at launch,
 * on demand, or both. The launch path leaves its task in a process-wide slot guarded by a mutex,
 * and the on-demand path takes it out, waits for it, then runs the same sequence itself. An error
 * in the launch run is therefore not final, since the second run meets it again and throws it to
 * the caller.
 */
#include "DictationCore/Facade/VoiceTypingRuntime.h"

#include "DictationCore/Facade/DictationAPI.h"
#include "DictationCore/Facade/VoiceTypingCues.h"
#include "DictationCore/Speech/VoiceTypingError.h"
#include "Platform/Async/Enter.h"
#include "SupportCore/OrvekApplicationSupport.h"
#include "SupportCore/OrvekDiagnosticLogger.h"

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace orvek {

namespace {

const OrvekDiagnosticLogger& logger()
{
    static const OrvekDiagnosticLogger instance("ai.orvek.diagnostics", "VoiceTypingRuntime");
    return instance;
}

// The launch preparation that no prepare() has waited for yet.
struct LaunchPreparation {
    std::mutex mutex;
    std::optional<platform::Task<void>> task;
};

LaunchPreparation& launchPreparation()
{
    // Built on first use and shared by the whole process, so both entry points see the same mutex
    // and task.
    static LaunchPreparation slot;
    return slot;
}

} // namespace

platform::Task<void> VoiceTypingRuntime::prepareAtLaunch(std::filesystem::path model, std::function<void()> install)
{
    auto task = platform::Task<void>::detached([model = std::move(model), install = std::move(install)]() -> platform::Awaitable<void> {
        if (install) {
            try {
                install();
            } catch (const std::exception& error) {
                // The error is logged and dropped here so that the loads still run with whatever
                // files the folder already holds.
                logger().error({ "The speech models could not be written: ", [&] { return std::string(error.what()); } });
            }
        }
        co_await prepareServices(model);
    });
    auto& slot = launchPreparation();
    std::lock_guard lock(slot.mutex);
    // A second launch call replaces the stored task, so prepare() joins only the latest one.
    slot.task = task;
    return task;
}

platform::Awaitable<void> VoiceTypingRuntime::prepare(std::filesystem::path model)
{
    std::optional<platform::Task<void>> launch;
    {
        auto& slot = launchPreparation();
        std::lock_guard lock(slot.mutex);
        // Taking the task out lets just one prepare() join it. The lock ends with this block, so
        // the mutex is not held across the co_await below.
        launch = std::exchange(slot.task, std::nullopt);
    }
    if (launch) {
        try {
            co_await launch->value();
        } catch (const std::exception&) {
            // The steps below load again what the launch could not, and report their own failure.
        }
    }
    co_await prepareServices(std::move(model));
}

platform::Awaitable<void> VoiceTypingRuntime::prepareServices(std::filesystem::path model)
{
    auto services = DictationAPI::environment();
    auto cuePlayer = services.cuePlayer ? services.cuePlayer : DictationCuePlaybackService::shared();

    // The lambda is a named local, so the URLs it owns stay in the coroutine frame until the await
    // below has finished.
    auto preloadCues = [urls = std::vector { VoiceTypingCues::start(), VoiceTypingCues::stop() }](
                           DictationCuePlaybackService& player) { return player.preload(urls, std::nullopt); };
    static_cast<void>(co_await platform::enter(cuePlayer, preloadCues));

    // The pre-warm call below is given no folder, so the folder has to be set before it.
    OrvekApplicationSupport::configureModels(model);

    if (!co_await DictationAPI::preWarmDictation("parakeet", std::nullopt))
        throw VoiceTypingError::message("The local speech models could not load. Check the model files and try again.");

    static_cast<void>(co_await platform::enter(services.fileEngine, [](ParakeetFileEngine& e) { return e.readyManager(); }));
}

} // namespace orvek

#include "DictationCore/Facade/DictationAPI.h"

#include "DictationCore/Facade/AccessibilityService.h"
#include "DictationCore/Facade/AudioDeviceMonitoringLifecycle.h"
#include "DictationCore/Runner/DictationEmergencyRunnerRegistry.h"
#include "DictationCore/Runner/DictationLifecycleGate.h"

#include <mutex>
#include <stdexcept>
#include <utility>

namespace orvek {

namespace {

// The facade's process-wide values. Never destroyed: actors made from them are bound to executors
// that may be gone by the time static objects are destroyed at exit.
struct ProcessValues {
    std::mutex mutex;
    DictationAPIEnvironment environment;
    std::mutex sharedAudioServiceCreation;
    std::shared_ptr<CoreAudioService> sharedAudioService;
    std::shared_ptr<AudioDeviceMonitoringLifecycle> monitorLifecycle;
    std::shared_ptr<AccessibilityService> accessibilityService;
    std::shared_ptr<DictationLifecycleGate> lifecycleGate;
    std::shared_ptr<DictationEmergencyRunnerRegistry> runnerRegistry;
};

ProcessValues& processValues()
{
    static auto* values = new ProcessValues;
    return *values;
}

// The process-wide value in `slot`, made with `make` on first use.
template <typename T, typename Make>
std::shared_ptr<T> madeOnFirstUse(std::shared_ptr<T> ProcessValues::*slot, Make make)
{
    auto& values = processValues();
    std::lock_guard lock(values.mutex);
    auto& value = values.*slot;
    if (!value)
        value = make();
    return value;
}

} // namespace

void DictationAPI::configure(DictationAPIEnvironment environment)
{
    auto& values = processValues();
    std::lock_guard lock(values.mutex);
    values.environment = std::move(environment);
}

void DictationAPI::resetForTesting(DictationAPIEnvironment environment)
{
    auto& values = processValues();
    std::lock_guard lock(values.mutex);
    values.environment = std::move(environment);
    values.sharedAudioService = nullptr;
    values.monitorLifecycle = nullptr;
    values.accessibilityService = nullptr;
    values.lifecycleGate = nullptr;
    values.runnerRegistry = nullptr;
    activeSession() = {};
}

DictationAPIEnvironment DictationAPI::environment()
{
    auto& values = processValues();
    auto environment = [&] {
        std::lock_guard lock(values.mutex);
        return values.environment;
    }();
    if (!environment.recognizers)
        environment.recognizers = DictationASRServiceCache::shared();
    if (!environment.voiceActivity)
        environment.voiceActivity = DictationVADServiceCache::shared();
    if (!environment.fileEngine)
        environment.fileEngine = ParakeetFileEngine::shared();
    return environment;
}

std::shared_ptr<CoreAudioService> DictationAPI::makeAudioService()
{
    auto current = environment();
    if (!current.audio.hardware)
        throw std::logic_error("DictationAPI used before configure() gave it the audio hardware");
    return CoreAudioService::create(current.outputRecoveryJournalURL, current.audio);
}

std::shared_ptr<CoreAudioService> DictationAPI::sharedAudioService()
{
    auto& values = processValues();
    // A lock of its own: creation may wait up to 3 s for another process's journal lock, and the
    // environment stays readable meanwhile.
    std::lock_guard creation(values.sharedAudioServiceCreation);
    {
        std::lock_guard lock(values.mutex);
        if (values.sharedAudioService)
            return values.sharedAudioService;
    }
    auto service = makeAudioService();
    std::lock_guard lock(values.mutex);
    values.sharedAudioService = service;
    return service;
}

std::shared_ptr<AccessibilityService> DictationAPI::accessibilityService()
{
    // Made under the process values' lock, so the environment is read as configured.
    return madeOnFirstUse(&ProcessValues::accessibilityService,
        [] { return AccessibilityService::create(processValues().environment.accessibility); });
}

std::shared_ptr<AudioDeviceMonitoringLifecycle> DictationAPI::audioDeviceMonitorLifecycle()
{
    return madeOnFirstUse(&ProcessValues::monitorLifecycle,
        [] { return AudioDeviceMonitoringLifecycle::create(&DictationAPI::makeAudioService); });
}

std::shared_ptr<DictationLifecycleGate> DictationAPI::dictationLifecycleGate()
{
    return madeOnFirstUse(&ProcessValues::lifecycleGate, [] { return std::make_shared<DictationLifecycleGate>(); });
}

std::shared_ptr<DictationEmergencyRunnerRegistry> DictationAPI::emergencyDictationRunnerRegistry()
{
    return madeOnFirstUse(
        &ProcessValues::runnerRegistry, [] { return std::make_shared<DictationEmergencyRunnerRegistry>(); });
}

DictationAPI::ActiveSession& DictationAPI::activeSession()
{
    // Never destroyed, like the other process-wide values; guarded by the lifecycle gate.
    static auto* session = new ActiveSession;
    return *session;
}

} // namespace orvek

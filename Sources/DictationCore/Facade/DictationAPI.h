#pragma once

// The dictation facade: the operations through which the application uses the audio and speech
// stack. A set of static operations without instances; its process-wide values (the environment,
// the shared core audio service, the device-monitoring lifecycle) are created once, thread-safely,
// on first use.
//
// This part covers:
//   - the environment (DictationAPIEnvironment): configure() once at start-up, before the first
//     use; resetForTesting() replaces it and drops every process-wide value made from it;
//   - the speech warm-ups: the recogniser and voice-activity caches (preWarmDictation), the
//     recogniser's unload, the shared Whisper context provider, and the input warm-up that opens
//     the hardware input path ahead of a recording (prewarmAuthorizedDictationInput);
//   - the input devices as dictionaries, the system default input and the device monitor.
//
// Errors: the operations never throw; failures come back as false or nothing, without a log line
// of their own (the services they call log for themselves).
//
// Executors: the asynchronous operations belong to no actor; they run in the caller's task and
// hop onto the actors they call. prewarmAuthorizedDictationInput() and
// configureSharedWhisperContextProvider() are synchronous and callable from any thread.

#include "DictationCore/Facade/DictationAPIEnvironment.h"
#include "DictationCore/Speech/SharedWhisperContextProvider.h"
#include "Platform/Async/Continuation.h"
#include "Platform/Async/Forward.h"
#include "Platform/Json/Json.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvek {

class AudioDeviceMonitoringLifecycle;

class DictationAPI {
public:
    DictationAPI() = delete;

    // MARK: Environment

    // Sets the environment; called once by the application before the first use of the facade.
    static void configure(DictationAPIEnvironment environment);
    // For tests: replaces the environment and forgets the process-wide values made from the
    // previous one (the device-monitoring lifecycle is made again on next use).
    static void resetForTesting(DictationAPIEnvironment environment);
    // The current environment, with the recogniser cache, the voice-activity cache and the
    // whole-file engine filled in (the shared ones where unset); the cue player stays as given.
    [[nodiscard]] static DictationAPIEnvironment environment();

    // MARK: Speech runtime

    // Prepares the recogniser of `provider` (and `whisperModelName`), then the voice-activity
    // service. True when both are loaded and prepared; false when the recogniser cache refuses or
    // fails (the voice-activity service is then not touched), or either is leased by a recording.
    static platform::Awaitable<bool> preWarmDictation(std::string provider, std::optional<std::string> whisperModelName);
    // When the microphone permission is granted, starts a detached task that warms the hardware
    // input unit up (once per process); otherwise does nothing. Returns at once.
    static void prewarmAuthorizedDictationInput();
    // Unloads the recogniser unless a recording holds it; the cache's answer.
    static platform::Awaitable<bool> unloadDictationASRIfIdle();
    // Replaces the provider the Whisper recogniser borrows its context from (empty: none).
    static void configureSharedWhisperContextProvider(SharedWhisperContextProvider provider);

    // MARK: Input devices

    // One dictionary per input device of `snapshot`, in its order, with exactly the keys "id",
    // "name", "uid", "inputChannelCount", "isVirtual" and "isDefault".
    [[nodiscard]] static platform::Json deviceDictionaries(const DeviceListSnapshot& snapshot);

    // The device dictionaries of the current input devices.
    static platform::Awaitable<platform::Json> listAudioDevices();
    // Makes the device with `uid` the system-wide default input; false on any error.
    static platform::Awaitable<bool> setAudioDevice(std::string uid);
    // The name of the default input device; nothing when there is none among the input devices.
    static platform::Awaitable<std::optional<std::string>> getDefaultInputDeviceName();
    // Starts (or restarts) the device monitor: `emit` gets the current device dictionaries at once
    // and again after every change, from any thread, one call at a time. True when monitoring runs.
    // `emit` is a named function (or one that owns nothing): GCC 12 destroys an owning temporary
    // written inline in the caller's co_await statement twice, which drops whatever it captured.
    template <typename Emit>
    static platform::Awaitable<bool> startAudioDeviceMonitoring(Emit&& emit)
    {
        static_assert(platform::detail::safeInCoAwaitStatement<Emit>,
            "name this function before the co_await statement (GCC 12 destroys such temporaries twice)");
        return startAudioDeviceMonitoringWith(std::function<void(platform::Json)>(std::forward<Emit>(emit)));
    }
    // Stops the device monitor; returns when it is stopped.
    static platform::Awaitable<void> stopAudioDeviceMonitoring();

    // The facade's one core audio service for the default journal, made on first use: it serves
    // the dictation sessions and the output services (not the device operations above).
    [[nodiscard]] static std::shared_ptr<CoreAudioService> sharedAudioService();

private:
    // A new core audio service of the current environment, as every device list, selection and
    // monitoring start makes one. A logic error before configure() gave the facade its hardware.
    [[nodiscard]] static std::shared_ptr<CoreAudioService> makeAudioService();
    [[nodiscard]] static std::shared_ptr<AudioDeviceMonitoringLifecycle> audioDeviceMonitorLifecycle();
    static platform::Awaitable<bool> startAudioDeviceMonitoringWith(std::function<void(platform::Json)> emit);
    // The device list of a new service.
    static platform::Awaitable<DeviceListSnapshot> currentSnapshot();
};

} // namespace orvek

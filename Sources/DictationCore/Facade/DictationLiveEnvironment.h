#pragma once

// The dictation stack of a process on real components, built once at start-up by the program's
// entry (tests build theirs from the models and hand it to DictationAPI::resetForTesting()).
//
// configure() connects to the PulseAudio server (the hardware layer, its input units and its
// playback streams), removes the captured-audio spools that earlier processes left in the
// temporary folder when they ended in the middle of a recording, makes the models folder the
// process's (OrvekApplicationSupport::configureModels), installs the on-device speech engines
// (PocketSphinx, the WebRTC voice detector), configures the process's cue player on the server's
// output, and hands all of it to the facade (DictationAPI::configure()), so that
// VoiceTypingRecorder's live facade records on them. Last it starts the speech runtime's launch
// preparation (VoiceTypingRuntime::prepareAtLaunch) on the worker pool: the on-device speech
// models' folders are written into the models folder (installSpeechModels) and the cue sounds,
// recognisers and voice detector loaded, while the caller goes on.
//
// What it returns is what the application keeps: the hardware (device lists, output volume),
// the models folder, the launch preparation, the cue player and the facade's environment.
//
// Errors: PulseConnectionError when no sound server answers (nothing is configured then), and
// std::filesystem::filesystem_error when the models folder cannot be made. A failure to write the
// speech models is logged by the launch preparation, and the application's preparation then
// reports the models it cannot load. Call it once per
// process, from any thread, before the facade's first operation: the process's cue player is made
// once, on the first configuration.

#include "DictationCore/Facade/DictationAPIEnvironment.h"
#include "DictationCore/Speech/SpeechModelInstallation.h"
#include "Platform/Async/Task.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace orvek {

namespace platform {
class AudioHardwarePulse;
}

struct DictationLiveEnvironment {
    struct Options {
        // The PulseAudio server ("unix:/path"); absent: PULSE_SERVER, else the user's own server.
        std::optional<std::string> soundServer;
        // Absent: OrvekApplicationSupport::modelsURL() (the application-support root's "Models").
        std::optional<std::filesystem::path> modelsFolder;
        // The output-recovery journal; absent: SystemOutputRecoveryJournalStore::defaultURL().
        std::optional<std::filesystem::path> outputRecoveryJournalURL;
        // The display's back ends of the text copy and paste service and of the shortcut monitors,
        // from the program's composition root; absent: the facade's defaults.
        std::optional<AccessibilityEnvironment> accessibility;
        std::shared_ptr<platform::EventMonitors> eventMonitors;
        std::shared_ptr<platform::EventTapHub> eventTaps;
    };

    std::shared_ptr<platform::AudioHardwarePulse> hardware;
    std::filesystem::path modelsFolder;
    // Writes and loads the speech models (VoiceTypingRuntime::prepareAtLaunch); the application's
    // first VoiceTypingRuntime::prepare() joins it.
    std::optional<platform::Task<void>> speechRuntime;
    std::shared_ptr<DictationCuePlaybackService> cuePlayer;
    // What the facade was configured with.
    DictationAPIEnvironment facade;

    [[nodiscard]] static DictationLiveEnvironment configure(Options options);
};

} // namespace orvek

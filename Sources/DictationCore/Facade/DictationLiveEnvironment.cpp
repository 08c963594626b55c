#include "DictationCore/Facade/DictationLiveEnvironment.h"

#include "DictationCore/Capture/DictationCapturedAudioSpool.h"
#include "DictationCore/Facade/DictationAPI.h"
#include "DictationCore/Facade/VoiceTypingRuntime.h"
#include "Platform/AudioEngine/OutputStreamAudioPlayer.h"
#include "Platform/AudioHardware/AudioHardwarePulse.h"
#include "Platform/AudioHardware/AudioInputUnitPulse.h"
#include "Platform/Speech/OnDeviceSpeechEngines.h"
#include "SupportCore/OrvekApplicationSupport.h"

namespace orvek {

DictationLiveEnvironment DictationLiveEnvironment::configure(Options options)
{
    DictationLiveEnvironment live;
    // First, as it is the step that fails on a machine without a sound server.
    live.hardware = platform::AudioHardwarePulse::create(std::move(options.soundServer));

    // The captured audio of recordings that an earlier process never finished (it was killed or
    // crashed): nobody can replay it any more.
    DictationCapturedAudioSpool::removeAbandoned(
        DictationCapturedAudioSpool::systemTemporaryDirectory(platform::processEnvironment()));

    live.modelsFolder = options.modelsFolder ? std::move(*options.modelsFolder) : OrvekApplicationSupport::modelsURL();
    std::filesystem::create_directories(live.modelsFolder);
    OrvekApplicationSupport::configureModels(live.modelsFolder);
    platform::installOnDeviceSpeechEngines();

    DictationCuePlaybackService::configureShared(
        { live.hardware, platform::OutputStreamAudioPlayer::factory(live.hardware), platform::SystemClock::shared() });
    live.cuePlayer = DictationCuePlaybackService::shared();

    live.facade.audio.hardware = live.hardware;
    live.facade.audio.hardwareService = live.hardware->serviceResolver();
    if (options.outputRecoveryJournalURL)
        live.facade.outputRecoveryJournalURL = std::move(*options.outputRecoveryJournalURL);
    live.facade.inputUnits = std::make_shared<platform::AudioInputUnitSystemPulse>(live.hardware);
    live.facade.cuePlayer = live.cuePlayer;
    if (options.accessibility)
        live.facade.accessibility = std::move(*options.accessibility);
    live.facade.eventMonitors = std::move(options.eventMonitors);
    live.facade.eventTaps = std::move(options.eventTaps);
    DictationAPI::configure(live.facade);

    // Writing the speech models (the dictionary cut to the language model's words takes a second
    // or more) and loading them happen now, off the calling thread: the program's window shows
    // without waiting for them, and its first recording finds them ready.
    live.speechRuntime = VoiceTypingRuntime::prepareAtLaunch(
        live.modelsFolder, [folder = live.modelsFolder] { static_cast<void>(installSpeechModels(folder)); });
    return live;
}

} // namespace orvek

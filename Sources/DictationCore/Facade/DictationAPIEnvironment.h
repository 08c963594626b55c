#pragma once

// What the dictation facade (DictationAPI) runs on: the audio hardware behind its core audio
// services, the output-recovery journal they share, the microphone permission, the input unit
// system of the input warm-up, the speech services, and what the text copy and paste service works
// on. The application hands one to DictationAPI::configure() once at start-up; tests pass theirs to
// DictationAPI::resetForTesting().
//
// A plain value; copied out under the facade's lock, so every operation sees one consistent
// environment.

#include "DictationCore/AudioOutput/CoreAudioService.h"
#include "DictationCore/AudioOutput/SystemOutputRecoveryJournalStore.h"
#include "DictationCore/Capture/AudioCaptureConfiguration.h"
#include "DictationCore/Capture/PhysicalMicrophoneEngine.h"
#include "DictationCore/Facade/AccessibilityEnvironment.h"
#include "DictationCore/Runner/DictationRunnerCapture.h"
#include "DictationCore/Runner/DictationCuePlaybackService.h"
#include "DictationCore/Speech/DictationASRServiceCache.h"
#include "DictationCore/Speech/DictationVADServiceCache.h"
#include "DictationCore/Speech/ParakeetFileEngine.h"
#include "Platform/AudioHardware/AudioInputUnit.h"
#include "Platform/Events/EventMonitors.h"
#include "Platform/Events/EventTapHub.h"
#include "Platform/Permissions/MicrophoneAuthorization.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace orvek {

struct DictationAPIEnvironment {
    // The environment of every core audio service the facade creates (its shared service and the
    // one made for each device list, selection and monitoring start). Its hardware must be set
    // before any of those operations is used.
    CoreAudioService::Environment audio;
    // The output-recovery journal of those services.
    std::filesystem::path outputRecoveryJournalURL = SystemOutputRecoveryJournalStore::defaultURL();

    // The process's microphone permission as the permission bridge words it ("granted", ...).
    std::function<std::string()> microphoneState = [] { return platform::processMicrophoneAuthorization().stateWord(); };
    // The hardware input units that the input warm-up prepares, and the warm-up itself (the
    // process's once-only preparation by default).
    std::shared_ptr<platform::AudioInputUnitSystem> inputUnits;
    std::function<bool(const std::shared_ptr<platform::AudioInputUnitSystem>&)> prepareInputRuntime
        = &PhysicalMicrophoneEngine::runtimePreparation;

    // Builds each dictation runner's microphone capture service; tests pass a scripted capture.
    std::function<std::shared_ptr<DictationRunnerCaptureService>(const AudioCaptureConfiguration&)> makeCaptureService;

    // The speech services; each left null is the process's shared instance.
    std::shared_ptr<DictationCuePlaybackService> cuePlayer;
    std::shared_ptr<DictationASRServiceCache> recognizers;
    std::shared_ptr<DictationVADServiceCache> voiceActivity;
    std::shared_ptr<ParakeetFileEngine> fileEngine;

    // The pasteboard, key events, accessibility tree, applications and trust of the shared
    // AccessibilityService.
    AccessibilityEnvironment accessibility;
    // The event monitors of the quick-access monitor and the event taps of the hold and double-tap
    // monitors (null: the process's); the taps' trust is accessibility.trust.
    std::shared_ptr<platform::EventMonitors> eventMonitors;
    std::shared_ptr<platform::EventTapHub> eventTaps;
};

} // namespace orvek

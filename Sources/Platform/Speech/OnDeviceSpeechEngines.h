#pragma once

// The speech engines the application installs on this platform (setProcessTransducerEngine,
// setProcessVoiceActivityDetectorEngine), chosen per model folder: a folder whose engine.json
// names a real back end loads it (PocketSphinx for recognition, the WebRTC voice detector for
// detection); a folder without engine.json loads the deterministic test engines from their
// fixtures, so test fixtures keep working under the application's engines. There is no Whisper
// engine on this platform. Any thread.

#include "Platform/Speech/TransducerEngine.h"
#include "Platform/Speech/VoiceActivityDetector.h"

#include <memory>

namespace orvek::platform {

[[nodiscard]] std::shared_ptr<TransducerEngine> makeOnDeviceTransducerEngine();
[[nodiscard]] std::shared_ptr<VoiceActivityDetectorEngine> makeOnDeviceVoiceActivityEngine();
// Installs both as the process's engines.
void installOnDeviceSpeechEngines();

} // namespace orvek::platform

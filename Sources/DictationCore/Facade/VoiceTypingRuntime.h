#pragma once

// Gets the speech stack ready before the first recording, so that it pays no model load.
//
// prepare(model), strictly in this order, each step awaited before the next:
//   1. the cue player preloads the two cue sounds (VoiceTypingCues); its report is not examined
//      and a missing cue does not stop preparation;
//   2. `model` becomes the process's speech-model folder (OrvekApplicationSupport::configureModels);
//   3. the "parakeet" recogniser and then the voice-activity service are prepared
//      (DictationAPI::preWarmDictation);
//   4. when that failed: VoiceTypingError "The local speech models could not load. Check the model
//      files and try again." (nothing loaded so far is undone; this is also the answer while a
//      recording holds a lease);
//   5. the whole-file engine loads its recogniser (or finds it loaded); its error passes
//      unchanged, "The local speech model is unavailable." when the model folder is missing.
// The services come from the facade's environment (DictationAPI::environment()); the cue player
// is the shared one unless the environment names one. Belongs to no actor.

#include "Platform/Async/Forward.h"

#include <filesystem>

namespace orvek {

class VoiceTypingRuntime {
public:
    VoiceTypingRuntime() = delete;

    static platform::Awaitable<void> prepare(std::filesystem::path model);
};

} // namespace orvek

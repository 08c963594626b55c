#pragma once

// Gets the speech stack ready before the first recording, so that it pays no model load.
//
// prepare(model), strictly in this order, each step awaited before the next:
//   0. the launch preparation (prepareAtLaunch), when one was started and has not been waited for
//      yet: prepare joins it instead of doing its work a second time beside it; its outcome is
//      not prepare's (the steps below report their own);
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
//
// prepareAtLaunch(model, install) is the program's start-up preparation: on a task of the worker
// pool, never on the main thread, it runs `install` (which writes the speech models into `model`:
// the dictionary cut to the language model's words, the engines' descriptions; a failure is
// logged and the loads below then report what is missing) and then steps 1 to 5 above. Loading
// takes seconds on a busy machine; begun at launch, it is over before a first recording can start,
// so that recording waits for no model work a later one does not. It returns the task; the next
// prepare() waits for it (step 0) and then finds every service loaded. Any thread.

#include "Platform/Async/Forward.h"
#include "Platform/Async/Task.h"

#include <filesystem>
#include <functional>

namespace orvek {

class VoiceTypingRuntime {
public:
    VoiceTypingRuntime() = delete;

    static platform::Awaitable<void> prepare(std::filesystem::path model);
    static platform::Task<void> prepareAtLaunch(std::filesystem::path model, std::function<void()> install);

private:
    static platform::Awaitable<void> prepareServices(std::filesystem::path model);
};

} // namespace orvek

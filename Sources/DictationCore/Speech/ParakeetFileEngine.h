#pragma once

// Whole-file transcription on the device's transducer (Parakeet) engine, for a saved narration.
//
// One manager serves the whole process: the first readyManager() (from the speech-model
// preparation or a first transcription) loads the model set through the shared model cache and
// initialises the manager; concurrent first callers share that one load; a failed load keeps
// nothing, so the next call tries again. The manager and its model lease are kept until the
// process ends.
//
// transcribe() turns the engine's token timings into words (ParakeetWordAssembler) with the
// caller's offset added, and keeps only the words that start no later than offset + duration.
// Errors: the model folder missing throws VoiceTypingError ("The local speech model is
// unavailable."); the model cache's and the engine's errors pass unchanged, except that audio the
// engine finds too short or empty gives an empty list. A file that cannot be read or decoded is
// an error of its own (TransducerEngineError unreadableAudioFile, AudioDecodeError).
//
// Executor: an actor (callers use platform::enter()). Transcriptions are not serialised here:
// while one awaits the engine another may start; the manager runs them one at a time.

#include "ASRShared/SharedParakeetModelCache.h"
#include "DictationCore/Speech/TranscriptionResult.h"
#include "Platform/Async/Actor.h"
#include "Platform/Async/Task.h"
#include "Platform/Speech/TransducerEngine.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace orvek {

class ParakeetFileEngine final : public platform::Actor, public std::enable_shared_from_this<ParakeetFileEngine> {
public:
    // `engine` null: the process's engine at the load; `modelCache` null: the shared cache.
    explicit ParakeetFileEngine(std::shared_ptr<platform::TransducerEngine> engine = nullptr,
        std::shared_ptr<SharedParakeetModelCache> modelCache = nullptr);

    // The application's instance, created on first use and never destroyed.
    static const std::shared_ptr<ParakeetFileEngine>& shared();

    // The initialised manager, loading it when needed.
    platform::Awaitable<std::shared_ptr<platform::TransducerManager>> readyManager();
    // The words of the file, times in seconds from its start plus `offset`.
    platform::Awaitable<std::vector<TranscriptionSegment>> transcribe(std::filesystem::path url, double duration, double offset);

    // Whether the manager is loaded. Actor only.
    [[nodiscard]] bool isLoaded() const { return m_manager != nullptr; }

private:
    platform::Awaitable<std::shared_ptr<platform::TransducerManager>> load();

    std::shared_ptr<platform::TransducerManager> m_manager;
    std::optional<SharedParakeetModelLease> m_lease;
    std::optional<platform::Task<std::shared_ptr<platform::TransducerManager>>> m_loading;
    std::shared_ptr<platform::TransducerEngine> m_engine;
    std::shared_ptr<SharedParakeetModelCache> m_modelCache;
};

} // namespace orvek

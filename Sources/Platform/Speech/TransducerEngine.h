#pragma once

// The transducer (Parakeet) recognition engine of the device, behind a narrow interface.
//
// An engine loads the model set of a model folder for a model version (loadModels) and makes
// recogniser managers with its default configuration (makeManager). A manager is initialised once
// with a loaded model set and then transcribes 16 kHz mono float samples or a whole audio file,
// giving the text, a confidence and (when the engine has them) the token timings; cleanup()
// releases what the manager holds. The loaded set is shared by reference: every holder refers to
// the one loaded copy, which lives until the last holder drops it.
//
// Audio sources: the engine keeps separate decoder state for the microphone (live samples) and
// the system audio (files); callers name the source of each call.
//
// Calls on one manager may overlap (two file transcriptions awaited by different callers): the
// manager runs them one at a time. Any executor; the calls may block while they run.
//
// The engine of the process is chosen once by the application's environment
// (setProcessTransducerEngine); until then none is installed and loads fail.

#include "Platform/Async/Forward.h"
#include "Platform/Core/Error.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvek::platform {

enum class TransducerModelVersion { v2, v3 };

// Which decoder state a transcription uses.
enum class TransducerAudioSource { microphone, system };

// The loaded transducer models of one model folder; opaque outside the engine that made it.
class TransducerModelSet {
public:
    virtual ~TransducerModelSet() = default;
};

// A failure of the engine; what() is the engine's description.
class TransducerEngineError : public Error {
public:
    enum class Kind {
        // The model folder or its files cannot be loaded, or no engine is installed.
        modelLoadFailed,
        // The manager was used before initialise() succeeded, or after cleanup().
        notInitialized,
        // The audio is too short or empty to be recognised (also a file that decodes to too few
        // samples).
        invalidAudioData,
        // An audio file could not be opened or read.
        unreadableAudioFile,
        // The recognition itself failed.
        transcriptionFailed,
    };

    TransducerEngineError(Kind kind, const std::string& description)
        : Error(description)
        , m_kind(kind)
    {
    }

    [[nodiscard]] Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

struct TransducerTokenTiming {
    std::string token;
    // The engine's token identifier; callers do not use it.
    int tokenId = 0;
    // Seconds from the first sample passed (from the start of the file for files).
    double startTime = 0;
    double endTime = 0;
    // 0 to 1.
    float confidence = 0;

    bool operator==(const TransducerTokenTiming&) const = default;
};

struct TransducerResult {
    // The engine's text; a token that starts a word begins with white space.
    std::string text;
    // 0 to 1.
    float confidence = 0;
    // Absent when the engine gives no timings.
    std::optional<std::vector<TransducerTokenTiming>> tokenTimings;

    bool operator==(const TransducerResult&) const = default;
};

class TransducerManager {
public:
    virtual ~TransducerManager() = default;

    // Readies the manager with a loaded model set. Throws TransducerEngineError.
    virtual Awaitable<void> initialize(std::shared_ptr<const TransducerModelSet> models) = 0;
    // Recognises 16 kHz mono samples. Throws TransducerEngineError.
    virtual Awaitable<TransducerResult> transcribe(std::vector<float> samples, TransducerAudioSource source) = 0;
    // Recognises a whole audio file (any rate and channel count libsndfile reads). Throws
    // TransducerEngineError (invalidAudioData for too little audio, unreadableAudioFile) or the
    // decoder's AudioDecodeError.
    virtual Awaitable<TransducerResult> transcribeFile(std::filesystem::path file, TransducerAudioSource source) = 0;
    // Releases the manager's resources; it cannot transcribe afterwards.
    virtual Awaitable<void> cleanup() = 0;
};

class TransducerEngine {
public:
    virtual ~TransducerEngine() = default;

    // Loads the model set of `folder` for `version` with the engine's default model
    // configuration. Throws TransducerEngineError (modelLoadFailed) when the folder or its files
    // cannot be loaded.
    virtual Awaitable<std::shared_ptr<const TransducerModelSet>> loadModels(
        std::filesystem::path folder, TransducerModelVersion version) = 0;

    // A new manager with the engine's default configuration, not yet initialised.
    [[nodiscard]] virtual std::shared_ptr<TransducerManager> makeManager() = 0;
};

// The process's engine, or null when none is installed.
[[nodiscard]] std::shared_ptr<TransducerEngine> processTransducerEngine();
// Installs the process's engine (null removes it).
void setProcessTransducerEngine(std::shared_ptr<TransducerEngine> engine);

} // namespace orvek::platform

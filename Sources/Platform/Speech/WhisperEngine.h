#pragma once

// The Whisper speech engine, behind the narrow interface the Whisper recogniser calls: a context
// loaded from a ggml model file, an inference state per recogniser, language detection, the full
// decode with a new-segment callback, and the reads of its segments and tokens.
//
// The calls are synchronous and may take long (a decode of tens of seconds of audio); callers run
// every call that touches a context or a state inside the process-wide inference gate, so the
// engine itself does not lock. Handles are raw: a context lives until free(), a state until
// freeState(). Times of segments and DTW token times are in hundredths of a second from the
// window's first sample; a negative DTW time means unknown. Token ids below tokenEot() are text.
//
// No Whisper runtime exists on this platform: processWhisperEngine() is null unless a test or a
// future back end installs one, and the recogniser then reports its model as not loadable.

#include "Platform/Speech/WhisperContext.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvek::platform {

class WhisperInferenceState {
public:
    virtual ~WhisperInferenceState() = default;
};
using WhisperStateHandle = WhisperInferenceState*;

struct WhisperContextParams {
    bool useGPU = true;
    bool flashAttention = false;
    bool dtwTokenTimestamps = false;
    // The alignment-heads preset (8: the preset of the small models); 0: none.
    int dtwAlignmentHeadsPreset = 0;
    std::size_t dtwMemorySize = 0;
};

struct WhisperFullParams {
    int threadCount = 4;
    bool noContext = false;
    bool noTimestamps = false;
    bool singleSegment = false;
    bool printSpecial = false;
    bool printProgress = true;
    bool printRealtime = false;
    bool printTimestamps = true;
    bool tokenTimestamps = false;
    // Maximum segment length in characters; 0: no limit.
    int maxLength = 0;
    bool splitOnWord = false;
    // A language code, or "auto" for the engine's own detection.
    std::string language = "en";
    bool suppressNonSpeechTokens = false;
    float temperatureIncrement = 0.2f;
    float logProbabilityThreshold = -1.0f;
    float entropyThreshold = 2.4f;
    // Called on the decoding thread during full() with the number of segments just added.
    std::function<void(int newSegments)> onNewSegments;
};

struct WhisperTokenData {
    int id = 0;
    // The token's probability.
    float probability = 0;
    // Hundredths of a second; negative: unknown.
    std::int64_t dtwTime = -1;
};

class WhisperEngine {
public:
    virtual ~WhisperEngine() = default;

    // Stops the engine's own log output.
    virtual void silenceLog() = 0;

    [[nodiscard]] virtual WhisperContextParams contextDefaultParams() = 0;
    // A context for the model file, or null when it cannot be loaded.
    [[nodiscard]] virtual WhisperContextHandle initFromFile(const std::filesystem::path& model, const WhisperContextParams& params) = 0;
    // A new inference state for the context, or null.
    [[nodiscard]] virtual WhisperStateHandle initState(WhisperContextHandle context) = 0;
    virtual void freeState(WhisperStateHandle state) = 0;
    virtual void free(WhisperContextHandle context) = 0;

    // The mel spectrogram of the samples into the state; 0 on success.
    virtual int pcmToMel(WhisperContextHandle context, WhisperStateHandle state, const std::vector<float>& samples, int threads) = 0;
    [[nodiscard]] virtual int langMaxId() = 0;
    // Detects the language from `offsetMs`, fills one probability per language id (langMaxId() + 1
    // entries) and returns the best id, negative on failure.
    virtual int langAutoDetect(WhisperContextHandle context, WhisperStateHandle state, int offsetMs, int threads,
        std::vector<float>& probabilities)
        = 0;
    [[nodiscard]] virtual std::optional<std::string> langString(int id) = 0;

    // Decode parameters for greedy sampling.
    [[nodiscard]] virtual WhisperFullParams fullDefaultParams() = 0;
    // The full decode of the samples; 0 on success, otherwise a failure code.
    virtual int full(WhisperContextHandle context, WhisperStateHandle state, const WhisperFullParams& params,
        const std::vector<float>& samples)
        = 0;
    [[nodiscard]] virtual int segmentCount(WhisperStateHandle state) = 0;
    [[nodiscard]] virtual int tokenCount(WhisperStateHandle state, int segment) = 0;
    [[nodiscard]] virtual std::optional<std::string> segmentText(WhisperStateHandle state, int segment) = 0;
    [[nodiscard]] virtual std::int64_t segmentT0(WhisperStateHandle state, int segment) = 0;
    [[nodiscard]] virtual std::int64_t segmentT1(WhisperStateHandle state, int segment) = 0;
    [[nodiscard]] virtual float segmentNoSpeechProbability(WhisperStateHandle state, int segment) = 0;
    [[nodiscard]] virtual WhisperTokenData tokenData(WhisperStateHandle state, int segment, int token) = 0;
    [[nodiscard]] virtual int tokenEot(WhisperContextHandle context) = 0;
    // The token's text as bytes (possibly a fragment of a character), or nothing.
    [[nodiscard]] virtual std::optional<std::vector<std::uint8_t>> tokenBytes(WhisperContextHandle context, int token) = 0;
};

[[nodiscard]] std::shared_ptr<WhisperEngine> processWhisperEngine();
void setProcessWhisperEngine(std::shared_ptr<WhisperEngine> engine);

} // namespace orvek::platform

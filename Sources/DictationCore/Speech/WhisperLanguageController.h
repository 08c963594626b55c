#pragma once

// The language of each Whisper window: fixed, or adapting to what is spoken.
//
// In adaptive mode the controller receives one observation per decoded window (detected language,
// its probability, the window's speech duration) and decides the window's decode language:
// observations that are too short, too uncertain or name no language are ignored; the first
// eligible one selects the language; another language becomes current only after
// switchConsecutiveDetections eligible detections in a row; after a switch the next
// cooldownEligibleChunks eligible observations count no candidate; a single window detected in
// another language with at least provisionalDecodeProbability is decoded in that language without
// changing the current one. Observed codes count trimmed and lower-cased.
//
// A plain value owned by one stream's processing task; no I/O.

#include <cstdint>
#include <optional>
#include <string>

namespace orvek {

struct WhisperTranscriptionLanguage {
    enum class Kind { fixed, adaptive };

    Kind kind = Kind::adaptive;
    // The language of fixed mode.
    std::string code;

    [[nodiscard]] static WhisperTranscriptionLanguage fixed(std::string code) { return { Kind::fixed, std::move(code) }; }
    [[nodiscard]] static WhisperTranscriptionLanguage adaptive() { return { Kind::adaptive, {} }; }
    // Trimmed and lower-cased: empty or "auto" is adaptive, anything else fixed.
    [[nodiscard]] static WhisperTranscriptionLanguage fromRawValue(const std::string& raw);

    bool operator==(const WhisperTranscriptionLanguage&) const = default;
};

struct WhisperDecodeLanguage {
    enum class Kind { fixed, auto_ };

    Kind kind = Kind::auto_;
    std::string code;

    [[nodiscard]] static WhisperDecodeLanguage fixed(std::string code) { return { Kind::fixed, std::move(code) }; }
    [[nodiscard]] static WhisperDecodeLanguage automatic() { return { Kind::auto_, {} }; }
    // The code handed to the engine: the fixed code, or "auto".
    [[nodiscard]] std::string engineCode() const { return kind == Kind::fixed ? code : "auto"; }

    bool operator==(const WhisperDecodeLanguage&) const = default;
};

enum class WhisperLanguageDecisionAction {
    fixedMode,
    detectionUnavailable,
    ignoredInvalidLanguage,
    ignoredShortSpeech,
    ignoredLowConfidence,
    initialSelection,
    keptCurrent,
    candidateObserved,
    provisionalDecode,
    switched,
    cooldown,
};

[[nodiscard]] const char* toString(WhisperLanguageDecisionAction action);
[[nodiscard]] std::optional<WhisperLanguageDecisionAction> whisperLanguageDecisionActionFromString(const std::string& raw);

struct WhisperLanguageObservation {
    std::string language;
    float probability = 0;
    // Seconds.
    double speechDuration = 0;
};

struct WhisperLanguageDecision {
    WhisperDecodeLanguage decodeLanguage;
    WhisperLanguageDecisionAction action = WhisperLanguageDecisionAction::fixedMode;
    std::optional<std::string> detectedLanguage;
    std::optional<float> probability;
    std::optional<std::string> currentLanguage;
    std::optional<std::string> candidateLanguage;

    bool operator==(const WhisperLanguageDecision&) const = default;
};

class WhisperLanguageController {
public:
    struct Configuration {
        double minSpeechDuration = 1.5;
        float minProbability = 0.9f;
        float provisionalDecodeProbability = 0.98f;
        std::int64_t switchConsecutiveDetections = 2;
        std::int64_t cooldownEligibleChunks = 1;

        bool operator==(const Configuration&) const = default;
    };

    // With the recogniser's configuration (the values above).
    explicit WhisperLanguageController(WhisperTranscriptionLanguage mode);
    WhisperLanguageController(WhisperTranscriptionLanguage mode, Configuration configuration);

    // Decides the language of the window about to be decoded; called once per window.
    WhisperLanguageDecision observe(const std::optional<WhisperLanguageObservation>& observation);

    [[nodiscard]] const std::optional<std::string>& adaptiveLanguage() const { return m_adaptiveLanguage; }
    [[nodiscard]] std::int64_t candidateCount() const { return m_candidateCount; }
    [[nodiscard]] std::int64_t cooldownRemainingEligibleChunks() const { return m_cooldownRemainingEligibleChunks; }

private:
    [[nodiscard]] WhisperLanguageDecision makeDecision(WhisperLanguageDecisionAction action,
        const std::optional<WhisperLanguageObservation>& observation,
        std::optional<WhisperDecodeLanguage> decodeLanguage = std::nullopt) const;
    void clearCandidate();

    WhisperTranscriptionLanguage m_mode;
    Configuration m_configuration;
    std::optional<std::string> m_adaptiveLanguage;
    std::optional<std::string> m_candidateLanguage;
    std::int64_t m_candidateCount = 0;
    std::int64_t m_cooldownRemainingEligibleChunks = 0;
};

} // namespace orvek

/*
 * Turns language detections into the language to decode with. A fixed mode ignores them; the
 * adaptive mode filters out unusable ones, takes the first accepted language at once, and later
 * switches only after enough consecutive detections of another one. A switch starts a cooldown,
 * counted in accepted detections rather than time. observe() advances this state, so it must see
 * detections in order, and makeDecision() only reads it.
 */
#include "DictationCore/Speech/WhisperLanguageController.h"

#include "Platform/Text/Text.h"
#include "Platform/Text/TextCharacters.h"

#include <array>
#include <utility>

namespace orvek {

namespace {

using Action = WhisperLanguageDecisionAction;

// Serves both conversions below. An action without a row here turns into an empty string and
// cannot be parsed back.
constexpr std::array<std::pair<Action, const char*>, 11> actionNames { {
    { Action::fixedMode, "fixedMode" },
    { Action::detectionUnavailable, "detectionUnavailable" },
    { Action::ignoredInvalidLanguage, "ignoredInvalidLanguage" },
    { Action::ignoredShortSpeech, "ignoredShortSpeech" },
    { Action::ignoredLowConfidence, "ignoredLowConfidence" },
    { Action::initialSelection, "initialSelection" },
    { Action::keptCurrent, "keptCurrent" },
    { Action::candidateObserved, "candidateObserved" },
    { Action::provisionalDecode, "provisionalDecode" },
    { Action::switched, "switched" },
    { Action::cooldown, "cooldown" },
} };

// Makes codes comparable, so that " EN" and "en" count as the same language.
std::string normalizedLanguage(const std::string& language)
{
    return platform::lowercased(platform::trimmingWhitespaceAndNewlines(language));
}

} // namespace

// Blank text and "auto" in any case select the adaptive mode. Other text becomes a fixed code
// without a check that the language exists: " DE " gives "de".
WhisperTranscriptionLanguage WhisperTranscriptionLanguage::fromRawValue(const std::string& raw)
{
    auto code = normalizedLanguage(raw);
    if (code.empty() || code == "auto")
        return adaptive();
    return fixed(std::move(code));
}

const char* toString(WhisperLanguageDecisionAction action)
{
    for (const auto& [value, name] : actionNames) {
        if (value == action)
            return name;
    }
    return "";
}

// The match is exact, including case: "Switched" gives nothing.
std::optional<WhisperLanguageDecisionAction> whisperLanguageDecisionActionFromString(const std::string& raw)
{
    for (const auto& [value, name] : actionNames) {
        if (raw == name)
            return value;
    }
    return std::nullopt;
}

WhisperLanguageController::WhisperLanguageController(WhisperTranscriptionLanguage mode)
    : WhisperLanguageController(std::move(mode), Configuration {})
{
}

WhisperLanguageController::WhisperLanguageController(WhisperTranscriptionLanguage mode, Configuration configuration)
    : m_mode(std::move(mode))
    , m_configuration(configuration)
{
}

void WhisperLanguageController::clearCandidate()
{
    m_candidateLanguage.reset();
    m_candidateCount = 0;
}

// The decode language comes from the first source present: the caller's override, the fixed code,
// the adaptive language, then automatic detection. An override changes only decodeLanguage, so a
// provisional decode can report "de" for decoding while currentLanguage stays "en". The state is
// read at the time of the call, so observe() must update it first.
WhisperLanguageDecision WhisperLanguageController::makeDecision(Action action,
    const std::optional<WhisperLanguageObservation>& observation, std::optional<WhisperDecodeLanguage> decodeLanguage) const
{
    const bool fixed = m_mode.kind == WhisperTranscriptionLanguage::Kind::fixed;
    WhisperLanguageDecision decision;
    if (decodeLanguage)
        decision.decodeLanguage = std::move(*decodeLanguage);
    else if (fixed)
        decision.decodeLanguage = WhisperDecodeLanguage::fixed(m_mode.code);
    else if (m_adaptiveLanguage)
        decision.decodeLanguage = WhisperDecodeLanguage::fixed(*m_adaptiveLanguage);
    else
        decision.decodeLanguage = WhisperDecodeLanguage::automatic();
    decision.action = action;
    if (observation) {
        decision.detectedLanguage = normalizedLanguage(observation->language);
        decision.probability = observation->probability;
    }
    decision.currentLanguage = fixed ? std::optional(m_mode.code) : m_adaptiveLanguage;
    decision.candidateLanguage = m_candidateLanguage;
    return decision;
}

WhisperLanguageDecision WhisperLanguageController::observe(const std::optional<WhisperLanguageObservation>& observation)
{
    if (m_mode.kind == WhisperTranscriptionLanguage::Kind::fixed)
        return makeDecision(Action::fixedMode, observation);
    if (!observation)
        return makeDecision(Action::detectionUnavailable, observation);
    // The checks down to the probability return before any state changes. An ignored detection
    // therefore neither breaks a candidate's run nor shortens the cooldown.
    const auto language = normalizedLanguage(observation->language);
    if (language.empty() || language == "auto")
        return makeDecision(Action::ignoredInvalidLanguage, observation);
    if (observation->speechDuration < m_configuration.minSpeechDuration)
        return makeDecision(Action::ignoredShortSpeech, observation);
    if (observation->probability < m_configuration.minProbability)
        return makeDecision(Action::ignoredLowConfidence, observation);

    // The first accepted detection needs no confirmation and starts no cooldown.
    if (!m_adaptiveLanguage) {
        m_adaptiveLanguage = language;
        return makeDecision(Action::initialSelection, observation);
    }
    if (language == *m_adaptiveLanguage) {
        // Hearing the current language ends the candidate's run: with "en" current, the sequence
        // "de", "en", "de" leaves "de" at a count of 1, not 2.
        clearCandidate();
        if (m_cooldownRemainingEligibleChunks > 0)
            --m_cooldownRemainingEligibleChunks;
        return makeDecision(Action::keptCurrent, observation);
    }
    const bool nearlyCertain = observation->probability >= m_configuration.provisionalDecodeProbability;
    // During the cooldown another language gathers no count. After a cooldown of 2, the third
    // accepted detection is the first that can start a candidate. A nearly certain one is still
    // used for its own decode, without becoming current.
    if (m_cooldownRemainingEligibleChunks >= 1) {
        --m_cooldownRemainingEligibleChunks;
        clearCandidate();
        if (nearlyCertain)
            return makeDecision(Action::provisionalDecode, observation, WhisperDecodeLanguage::fixed(language));
        return makeDecision(Action::cooldown, observation);
    }
    if (m_candidateLanguage == language) {
        ++m_candidateCount;
    } else {
        // A different candidate starts over at 1, so only an unbroken run of one language can
        // reach the threshold.
        m_candidateLanguage = language;
        m_candidateCount = 1;
    }
    if (m_candidateCount >= m_configuration.switchConsecutiveDetections) {
        m_adaptiveLanguage = language;
        // Clearing before makeDecision() means the switched decision shows the new language as
        // current and no candidate.
        clearCandidate();
        m_cooldownRemainingEligibleChunks = m_configuration.cooldownEligibleChunks;
        return makeDecision(Action::switched, observation);
    }
    // The detection has already been counted above, so a provisional decode also brings the switch
    // closer. With a threshold of 3, two nearly certain detections decode provisionally and the
    // third switches.
    if (nearlyCertain)
        return makeDecision(Action::provisionalDecode, observation, WhisperDecodeLanguage::fixed(language));
    return makeDecision(Action::candidateObserved, observation);
}

} // namespace orvek

/*
 * Checks how the controller turns detected languages into the language to decode with. In adaptive
 * mode a first good observation selects a language, and a change then needs repeated evidence and
 * is followed by a cooldown. The controller keeps the current language, the candidate and the
 * cooldown between calls to observe, so the scenario is one ordered sequence and not a set of
 * separate cases. In fixed mode the observation is reported but the decode language stays.
 */
#include "DictationCore/Speech/WhisperLanguageController.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using namespace orvek;
using Action = WhisperLanguageDecisionAction;

TEST(WhisperLanguageControllerTest, ModesFromTheConfiguredText)
{
    // Case and outer white space are dropped before the code is compared, so "EN " equals "en".
    EXPECT_EQ(WhisperTranscriptionLanguage::fromRawValue("EN "), WhisperTranscriptionLanguage::fixed("en"));
    for (const char* raw : { "auto", " AUTO\n", "Auto", "", "  " })
        EXPECT_EQ(WhisperTranscriptionLanguage::fromRawValue(raw), WhisperTranscriptionLanguage::adaptive()) << raw;
    EXPECT_EQ(whisperLanguageDecisionActionFromString("provisionalDecode"), Action::provisionalDecode);
    EXPECT_STREQ(toString(Action::ignoredLowConfidence), "ignoredLowConfidence");
    // Action names are matched by case, and an unknown name gives an empty optional, not a default
    // action.
    EXPECT_FALSE(whisperLanguageDecisionActionFromString("Switched"));
}

TEST(WhisperLanguageControllerTest, AdaptiveScenario)
{
    // One observation with the decision it must give and the cooldown left after it. An empty
    // observation stands for a detection that gave nothing.
    struct Step {
        std::optional<WhisperLanguageObservation> observation;
        Action action;
        std::string decode; // "auto" or the fixed code
        std::optional<std::string> current;
        std::optional<std::string> candidate;
        std::int64_t cooldown;
    };
    using O = WhisperLanguageObservation;
    // "en" switches only on its second observation in a row, and the switch sets a cooldown of 1.
    // The next "fr" at 0.99 is decoded provisionally but not counted, so the following "fr" is
    // only a first candidate. Outside the cooldown "it" at 0.98 is also decoded provisionally, yet
    // it does count, so the next "it" at 0.95 switches.
    const std::vector<Step> steps {
        { std::nullopt, Action::detectionUnavailable, "auto", std::nullopt, std::nullopt, 0 },
        { O { "de", 0.95f, 1.49 }, Action::ignoredShortSpeech, "auto", std::nullopt, std::nullopt, 0 },
        { O { " auto ", 0.99f, 3 }, Action::ignoredInvalidLanguage, "auto", std::nullopt, std::nullopt, 0 },
        { O { " DE ", 0.95f, 2.0 }, Action::initialSelection, "de", "de", std::nullopt, 0 },
        { O { "en", 0.89f, 5 }, Action::ignoredLowConfidence, "de", "de", std::nullopt, 0 },
        { O { "en", 0.9f, 1.5 }, Action::candidateObserved, "de", "de", "en", 0 }, // thresholds are inclusive
        { O { "de", 0.95f, 2.0 }, Action::keptCurrent, "de", "de", std::nullopt, 0 }, // resets the count
        { O { "en", 0.95f, 2.0 }, Action::candidateObserved, "de", "de", "en", 0 },
        { O { "en", 0.95f, 2.0 }, Action::switched, "en", "en", std::nullopt, 1 },
        { O { "fr", 0.99f, 2.0 }, Action::provisionalDecode, "fr", "en", std::nullopt, 0 }, // spends the cooldown
        { O { "fr", 0.95f, 2.0 }, Action::candidateObserved, "en", "en", "fr", 0 },
        { O { "it", 0.98f, 2.0 }, Action::provisionalDecode, "it", "en", "it", 0 },
        { O { "it", 0.95f, 2.0 }, Action::switched, "it", "it", std::nullopt, 1 },
        { O { "en", 0.95f, 2.0 }, Action::cooldown, "it", "it", std::nullopt, 0 },
    };
    // One controller runs through all steps, so adding or moving a step changes what the later
    // ones must expect.
    WhisperLanguageController controller(WhisperTranscriptionLanguage::adaptive());
    for (std::size_t index = 0; index < steps.size(); ++index) {
        const auto& step = steps[index];
        auto decision = controller.observe(step.observation);
        EXPECT_EQ(decision.action, step.action) << "step " << index << ": " << toString(decision.action);
        EXPECT_EQ(decision.decodeLanguage.engineCode(), step.decode) << "step " << index;
        EXPECT_EQ(decision.currentLanguage, step.current) << "step " << index;
        EXPECT_EQ(decision.candidateLanguage, step.candidate) << "step " << index;
        EXPECT_EQ(controller.cooldownRemainingEligibleChunks(), step.cooldown) << "step " << index;
        if (step.observation) {
            EXPECT_EQ(decision.probability, step.observation->probability);
        }
    }
}

TEST(WhisperLanguageControllerTest, FixedModeReportsButNeverFollows)
{
    WhisperLanguageController controller(WhisperTranscriptionLanguage::fixed("en"));
    auto decision = controller.observe(WhisperLanguageObservation { " FR", 0.99f, 3 });
    // The detected " FR" is reported in its normal form "fr", while the decode language and the
    // current language stay "en" and no candidate is noted.
    WhisperLanguageDecision expected { WhisperDecodeLanguage::fixed("en"), Action::fixedMode, "fr", 0.99f, "en", std::nullopt };
    EXPECT_EQ(decision, expected);
    // A missing observation is detectionUnavailable in adaptive mode, but fixed mode does not
    // depend on detection and reports itself either way.
    EXPECT_EQ(controller.observe(std::nullopt).action, Action::fixedMode);
}

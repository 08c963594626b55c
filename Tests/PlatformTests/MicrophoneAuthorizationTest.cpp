/*
 * Checks how microphone permission words become statuses, and how a scripted permission model
 * answers access requests. The word mapping is tested as a table on a static function. The model
 * tests set a word and a scripted answer, ask through a shared helper, then check the answer, the
 * word left behind and the request count.
 */
#include "Platform/Permissions/MicrophoneAuthorization.h"

#include "Platform/Permissions/LiveMicrophonePermission.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using namespace orvek::platform;

TEST(LiveMicrophonePermissionTest, MapsEveryWordAndCountsAnythingElseAsDenied)
{
    struct Case {
        std::string word;
        MicrophoneAuthorizationStatus status;
    };
    // Matching is exact: a capital letter, a trailing space or an underscore for the hyphen each
    // give denied, as the empty word does.
    const std::vector<Case> cases {
        { "granted", MicrophoneAuthorizationStatus::authorized },
        { "denied", MicrophoneAuthorizationStatus::denied },
        { "restricted", MicrophoneAuthorizationStatus::restricted },
        { "not-determined", MicrophoneAuthorizationStatus::notDetermined },
        { "unknown", MicrophoneAuthorizationStatus::denied },
        { "", MicrophoneAuthorizationStatus::denied },
        { "Granted", MicrophoneAuthorizationStatus::denied },
        { "granted ", MicrophoneAuthorizationStatus::denied },
        { "not_determined", MicrophoneAuthorizationStatus::denied },
    };
    for (const auto& c : cases)
        EXPECT_EQ(LiveMicrophonePermission::status(c.word), c.status) << "word \"" << c.word << "\"";
}

namespace {

// Empty if the callback has not run when requestAccess returns, so comparing with true or false
// also checks that the model answers synchronously. A later call would write to a dead local.
std::optional<bool> request(MicrophoneAuthorizationModel& model)
{
    std::optional<bool> answer;
    model.requestAccess([&answer](bool granted) { answer = granted; });
    return answer;
}

} // namespace

TEST(MicrophoneAuthorizationModelTest, DefaultsToGrantedWithoutAsking)
{
    MicrophoneAuthorizationModel model;
    EXPECT_EQ(model.stateWord(), "granted");
    EXPECT_EQ(model.requestCount(), 0u);
    EXPECT_EQ(request(model), true);
    EXPECT_EQ(model.requestCount(), 1u);
    // This model is shared by the process, so a test that changes its word must restore it.
    EXPECT_EQ(processMicrophoneAuthorization().stateWord(), "granted");
}

TEST(MicrophoneAuthorizationModelTest, AnUndecidedRequestTakesTheScriptedAnswerOnce)
{
    for (bool answer : { true, false }) {
        MicrophoneAuthorizationModel model;
        model.setStateWord("not-determined");
        model.setRequestAnswer(answer);
        EXPECT_EQ(request(model), answer);
        EXPECT_EQ(model.stateWord(), answer ? "granted" : "denied");
        // The decision stands: a changed script does not overturn it.
        model.setRequestAnswer(!answer);
        EXPECT_EQ(request(model), answer);
        // Requests answered from a settled decision count too.
        EXPECT_EQ(model.requestCount(), 2u);
    }
}

TEST(MicrophoneAuthorizationModelTest, ADecidedWordIsAnsweredAsItIs)
{
    for (const std::string word : { "denied", "restricted", "unknown" }) {
        MicrophoneAuthorizationModel model;
        model.setStateWord(word);
        // A scripted yes shows that the script is not consulted once a word is decided.
        model.setRequestAnswer(true);
        EXPECT_EQ(request(model), false) << word;
        EXPECT_EQ(model.stateWord(), word);
        EXPECT_EQ(model.requestCount(), 1u);
    }
}

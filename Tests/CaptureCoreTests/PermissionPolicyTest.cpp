/*
 * Checks the rules that decide which permissions a recording needs and what the user may do while
 * some are missing. Capture switches are turned into a set of required kinds, and the gates then
 * compare that set with the state of each kind. Further tests cover what happens after a
 * permission request, such as opening the settings, and where the guide is placed beside the
 * settings window. The rules are called as plain functions with values as input, so nothing here
 * asks the system for a real permission.
 */
#include "CaptureCore/Permissions/PermissionPolicy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace orvek;

namespace {

// The second value says whether the permission works at present. Being granted and being usable
// are separate, and only both together count as ready in the gates below.
const PermissionDetail ready { PermissionState::granted, true };
// The one combination here that asks for a restart: access has been given but cannot be used yet.
const PermissionDetail grantedUnusable { PermissionState::granted, false };
const PermissionDetail denied { PermissionState::denied, false };

// The braces fill the options by position, so the order automatic, manual, gestures has to match
// the order of the fields.
CaptureOptions switches(bool automatic, bool manual, bool gestures)
{
    return { automatic, manual, gestures };
}

} // namespace

TEST(PermissionPolicyTest, KindsAndStatesKeepTheirWordsOrderAndPanes)
{
    std::vector<std::string> words;
    // Compares the list's order as well as its words, so moving a kind within the list fails this
    // test.
    for (auto kind : allPermissionKinds)
        words.push_back(toString(kind));
    EXPECT_EQ(words, (std::vector<std::string> { "microphone", "screenRecording", "accessibility" }));
    EXPECT_EQ(settingsPane(PermissionKind::screenRecording), "Privacy_ScreenCapture");
    EXPECT_EQ(settingsURL(PermissionKind::accessibility),
        "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_Accessibility");
    for (auto word : { "microphone", "screenRecording", "accessibility" })
        EXPECT_EQ(toString(*fromString<PermissionKind>(word)), word);
    for (auto word : { "unknown", "denied", "granted", "restricted" })
        EXPECT_EQ(toString(*fromString<PermissionState>(word)), word);
    // Only the exact spelling is accepted: a different case, an empty string and the word all are
    // refused with an empty value.
    for (auto word : { "all", "Microphone", "screenrecording", "" })
        EXPECT_FALSE(fromString<PermissionKind>(word)) << word;
    for (auto word : { "Granted", "notDetermined", "" })
        EXPECT_FALSE(fromString<PermissionState>(word)) << word;
    PermissionKind kind {};
    fromJSON(Json("accessibility"), kind);
    EXPECT_EQ(kind, PermissionKind::accessibility);
    // Reading from JSON reports an unknown word by throwing, where fromString returns an empty
    // value.
    EXPECT_THROW(fromJSON(Json("Accessibility"), kind), JsonError);
}

TEST(PermissionPolicyTest, RequiredKindsFollowTheCaptureSwitches)
{
    using Set = std::set<PermissionKind>;
    const Set microphone { PermissionKind::microphone };
    const Set withScreen { PermissionKind::microphone, PermissionKind::screenRecording };
    EXPECT_EQ(PermissionPolicy::required(switches(false, false, false)), microphone);
    EXPECT_EQ(PermissionPolicy::requiredForSetup(switches(false, false, false)),
        (Set { PermissionKind::microphone, PermissionKind::accessibility }));
    // Any one of the three switches is enough to add screen recording. Accessibility is not in
    // this set even for gestures; only setup asks for it.
    for (auto options : { switches(true, false, false), switches(false, true, false), switches(false, false, true) })
        EXPECT_EQ(PermissionPolicy::required(options), withScreen);
    EXPECT_EQ(PermissionPolicy::requiredForSetup(switches(false, false, true)),
        (Set { PermissionKind::microphone, PermissionKind::screenRecording, PermissionKind::accessibility }));
}

TEST(PermissionPolicyTest, GatesReadMissingKindsAsNotReady)
{
    // One row with three questions. Finishing setup needs all kinds that setup requires to be
    // ready, continuing needs only those the switches require, and a restart is needed when one of
    // the latter is granted but not usable.
    struct Case {
        std::string name;
        PermissionDetails details;
        CaptureOptions options;
        bool canFinishSetup;
        bool canContinue;
        bool needsRestart;
    };
    const auto off = switches(false, false, false);
    const auto gestures = switches(false, false, true);
    // Compare rows to see which set each gate uses. With accessibility denied, continuing is
    // allowed but setup cannot finish. A granted but unusable screen permission asks for a restart
    // only while a switch is on, and the same state for accessibility does not ask for one at all.
    // A kind absent from the map counts as not ready, so the empty map fails even with the
    // switches off.
    const std::vector<Case> cases {
        { "empty map", {}, off, false, false, false },
        { "microphone only, switches on", { { PermissionKind::microphone, ready } }, gestures, false, false, false },
        { "microphone only, switches off", { { PermissionKind::microphone, ready } }, off, false, true, false },
        { "accessibility denied",
            { { PermissionKind::microphone, ready }, { PermissionKind::screenRecording, ready },
                { PermissionKind::accessibility, denied } },
            gestures, false, true, false },
        { "all ready",
            { { PermissionKind::microphone, ready }, { PermissionKind::screenRecording, ready },
                { PermissionKind::accessibility, ready } },
            gestures, true, true, false },
        { "screen granted, not usable",
            { { PermissionKind::microphone, ready }, { PermissionKind::screenRecording, grantedUnusable },
                { PermissionKind::accessibility, ready } },
            gestures, false, false, true },
        { "screen granted, not usable, switches off",
            { { PermissionKind::microphone, ready }, { PermissionKind::screenRecording, grantedUnusable } }, off,
            false, true, false },
        { "accessibility granted, not usable",
            { { PermissionKind::microphone, ready }, { PermissionKind::screenRecording, ready },
                { PermissionKind::accessibility, grantedUnusable } },
            gestures, false, true, false },
        { "microphone denied", { { PermissionKind::microphone, denied } }, off, false, false, false },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PermissionPolicy::canFinishSetup(c.details, c.options), c.canFinishSetup) << c.name;
        EXPECT_EQ(PermissionPolicy::canContinue(c.details, c.options), c.canContinue) << c.name;
        EXPECT_EQ(PermissionPolicy::needsRestart(c.details, c.options), c.needsRestart) << c.name;
    }
    EXPECT_TRUE(grantedUnusable.requiresRestart());
    EXPECT_FALSE(ready.requiresRestart());
    EXPECT_FALSE((PermissionDetail { PermissionState::denied, false }).requiresRestart());
}

TEST(PermissionPolicyTest, RequestOutcomeRules)
{
    using K = PermissionKind;
    using S = PermissionState;
    EXPECT_FALSE(PermissionPolicy::nativeDialogPresented(K::microphone, S::denied, true));
    EXPECT_FALSE(PermissionPolicy::nativeDialogPresented(K::microphone, S::granted, false));
    // For the microphone a dialog is assumed only if the state was unknown beforehand and the
    // request did not time out; the two checks above each break that.
    EXPECT_TRUE(PermissionPolicy::nativeDialogPresented(K::microphone, S::unknown, false));
    // For the other two kinds the answer is yes in all eight combinations of earlier state and
    // timeout.
    for (auto before : { S::unknown, S::denied, S::granted, S::restricted }) {
        for (bool timedOut : { false, true }) {
            EXPECT_TRUE(PermissionPolicy::nativeDialogPresented(K::screenRecording, before, timedOut));
            EXPECT_TRUE(PermissionPolicy::nativeDialogPresented(K::accessibility, before, timedOut));
        }
    }

    // Of these four combinations only a denied state with both flags false opens the settings.
    // Setting the first flag is enough to prevent it.
    EXPECT_TRUE(PermissionPolicy::shouldOpenSettings(S::denied, false, false));
    EXPECT_FALSE(PermissionPolicy::shouldOpenSettings(S::denied, true, false));
    EXPECT_FALSE(PermissionPolicy::shouldOpenSettings(S::granted, false, false));
    EXPECT_FALSE(PermissionPolicy::shouldOpenSettings(S::unknown, false, true));

    // The microphone keeps the first of the two states, while the other kinds take the second,
    // even when that turns granted into unknown.
    EXPECT_EQ(PermissionPolicy::stateForSettingsHandoff(K::microphone, S::denied, S::granted), S::denied);
    EXPECT_EQ(PermissionPolicy::stateForSettingsHandoff(K::screenRecording, S::denied, S::granted), S::granted);
    EXPECT_EQ(PermissionPolicy::stateForSettingsHandoff(K::accessibility, S::granted, S::unknown), S::unknown);

    // The limit is exclusive: 0.29 still passes and 0.3 does not. The flag has to be a definite
    // false, so an absent value is refused like true, and NaN is refused as well.
    EXPECT_TRUE(PermissionPolicy::shouldCheckForMissingScreenPrompt(K::screenRecording, false, 0.29));
    EXPECT_FALSE(PermissionPolicy::shouldCheckForMissingScreenPrompt(K::screenRecording, false, 0.3));
    EXPECT_FALSE(PermissionPolicy::shouldCheckForMissingScreenPrompt(K::screenRecording, std::nullopt, 0.1));
    EXPECT_FALSE(PermissionPolicy::shouldCheckForMissingScreenPrompt(K::screenRecording, true, 0.1));
    EXPECT_FALSE(PermissionPolicy::shouldCheckForMissingScreenPrompt(K::accessibility, false, 0.1));
    EXPECT_FALSE(PermissionPolicy::shouldCheckForMissingScreenPrompt(
        K::screenRecording, false, std::numeric_limits<double>::quiet_NaN()));

    // Being granted is enough here even if the permission is not usable yet. A denied state does
    // not pass, whatever the other two values say.
    EXPECT_TRUE(PermissionPolicy::guideCanDismiss({ S::granted, false }, false));
    EXPECT_FALSE(PermissionPolicy::guideCanDismiss({ S::denied, true }, true));
}

TEST(PermissionPolicyTest, GuideBoundsSitRightOfTheEstimatedSidebar)
{
    struct Case {
        PlaneRect settings;
        PlaneRect expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The sidebar is taken as 30.5 % of the window width, kept between 200 and 360. The guide
    // starts 16 to the right of it and 14 down, and leaves 16 free at the far side. For the first
    // row that is 100 + 305 + 16 = 421 across, 50 + 14 = 64 down and 1000 - 305 - 32 = 663 wide.
    // Positions are rounded, as 365.6 to 366 in the third row, and a negative width such as 220 -
    // 200 - 32 becomes zero.
    const std::vector<Case> cases {
        // Sidebar 305.
        { { { 100, 50 }, { 1000, 700 } }, { { 421, 64 }, { 663, 132 } } },
        // 152.5 rounds to 153, below 200: 200.
        { { { 0, 0 }, { 500, 400 } }, { { 216, 14 }, { 268, 132 } } },
        // 610 is capped at 360.
        { { { -10.4, 20.5 }, { 2000, 900 } }, { { 366, 35 }, { 1608, 132 } } },
        // Narrower than sidebar + 32: no width.
        { { { 0, 0 }, { 220, 100 } }, { { 216, 14 }, { 0, 132 } } },
        // A width that is not a number: sidebar 200, empty strip.
        { { { 10, 10 }, { nan, 100 } }, { { 226, 24 }, { 0, 132 } } },
    };
    // Far smaller than the expected results, so limiting the guide to the work area would make the
    // rows fail.
    const PlaneRect workArea { { 0, 0 }, { 1, 1 } };
    for (const auto& c : cases) {
        auto bounds = PermissionPolicy::guideBounds(c.settings, workArea);
        EXPECT_EQ(bounds, c.expected) << "settings width " << c.settings.size.width;
    }
    // The work area does not change the answer.
    EXPECT_EQ(PermissionPolicy::guideBounds(cases[0].settings, { { 500, 500 }, { 10, 10 } }), cases[0].expected);
}

// The permission controller: construction and fixture mode, refresh runs (generations, the
// follow-up run, the cache, the fallback to this process, the microphone's two views), setup
// completion and reopening, change-signal coalescing, activation observers and teardown.

#include "PermissionControllerTestSupport.h"

#include "Platform/Notifications/ApplicationNotifications.h"

#include <gtest/gtest.h>

using namespace orvek;
using orvek::testing::PermissionControllerFixture;
using platform::StoredPermission;
using Force = PermissionController::Force;

namespace {

// Runs the controller against scripted permission answers on a test scheduler. make builds a
// controller, which outside fixture mode starts a first refresh; script.state sets what probes and
// usability checks answer and can hold either, so that a test can act in the middle of a run.
// freshCount counts the probes and shows whether a request was run, merged or served from the
// cache, while details, checking, visible and setupCompletions show the outcome. Time moves only
// through advance, on which the monitor ticks, the age of the cache and the spacing of change
// signals depend.
constexpr auto controllerMicrophone = PermissionKind::microphone;
constexpr auto controllerScreen = PermissionKind::screenRecording;
constexpr auto controllerAccessibility = PermissionKind::accessibility;
constexpr auto controllerGranted = PermissionState::granted;
constexpr auto controllerDenied = PermissionState::denied;

// The expected result of a complete run with one answer for all. Comparing whole maps also catches
// a kind that is missing.
PermissionDetails everyKind(PermissionState state, bool usable)
{
    PermissionDetails details;
    for (auto kind : allPermissionKinds)
        details[kind] = { state, usable };
    return details;
}

} // namespace

class PermissionControllerTest : public PermissionControllerFixture { };

TEST_F(PermissionControllerTest, SetupShowsUntilTheFirstRunCompletesAndAFreshInstallForgetsIt)
{
    // Stored before make, because the controller has to find the flag when it is built.
    storeSetupComplete();
    // Holding the first probe keeps the run open, so the state before any answer can be checked.
    script.state->holdFresh = true;
    make();
    EXPECT_TRUE(controller->completedSetup());
    EXPECT_TRUE(controller->checking());
    // Setup counts as complete, yet the surface shows, because no run has finished and nothing is
    // known about the permissions.
    EXPECT_TRUE(controller->visible());
    EXPECT_TRUE(controller->details().empty());

    script.answerFresh();
    scheduler.runUntilIdle();
    EXPECT_FALSE(controller->checking());
    EXPECT_FALSE(controller->visible());
    EXPECT_EQ(controller->details(), everyKind(controllerGranted, true));
    EXPECT_EQ(setupCompletions, 1);

    script.state->holdFresh = false;
    make(PermissionController::FreshInstall::yes);
    // The flag was stored for the first controller, so its absence shows that a fresh install
    // removes it and does not merely ignore it.
    EXPECT_FALSE(preferences->object(PermissionController::setupCompleteKey));
    EXPECT_FALSE(controller->completedSetup());
    EXPECT_TRUE(controller->visible());
}

TEST_F(PermissionControllerTest, FixtureModePublishesEveryKindDeniedAndStartsNothing)
{
    make(PermissionController::FreshInstall::no, PermissionController::Fixture::yes);
    EXPECT_EQ(controller->details(), everyKind(controllerDenied, false));
    EXPECT_TRUE(controller->showingSetup());
    EXPECT_FALSE(controller->checking());
    EXPECT_EQ(notifications.observerCount(platform::applicationDidBecomeActiveNotification), 0U);

    controller->refresh(Force::yes);
    // Starts as true, so the later check fails if openSettings did not run or did not refuse.
    bool opened = true;
    onMain([&] { opened = controller->openSettings(controllerScreen); });
    // Gives timers and posted work ten seconds to start a probe before the counts are checked.
    advance(10);
    EXPECT_FALSE(opened);
    EXPECT_FALSE(controller->guideKind());
    EXPECT_TRUE(workspace->openedURLs().empty());
    EXPECT_EQ(script.freshCount(), 0U);
    EXPECT_FALSE(static_cast<bool>(controller->refreshTask()));
}

TEST_F(PermissionControllerTest, ForcedRefreshesDuringAProbeCollapseIntoOneCompleteFollowUpRun)
{
    script.state->holdFresh = true;
    make();
    // Three requests arrive while the first probe is held, two forced and one not. None may start
    // a probe of its own beside it.
    controller->refresh(Force::yes);
    controller->refresh(Force::yes, controllerScreen);
    controller->refresh(Force::no);
    EXPECT_EQ(script.freshCount(), 1U);

    // The overtaken run ends without publishing; exactly one run of every kind follows.
    script.answerFresh();
    scheduler.runUntilIdle();
    EXPECT_TRUE(controller->details().empty());
    EXPECT_TRUE(controller->checking());
    ASSERT_EQ(script.freshCount(), 2U);
    // The last forced request named screen recording only, but the follow-up has no single kind
    // and so probes them all.
    EXPECT_EQ(script.state->freshCalls.back(), std::nullopt);
    EXPECT_TRUE(static_cast<bool>(controller->refreshTask()));

    script.answerFresh();
    scheduler.runUntilIdle();
    // Still two probes for four requests, so nothing is left queued after the follow-up.
    EXPECT_EQ(script.freshCount(), 2U);
    EXPECT_EQ(controller->details(), everyKind(controllerGranted, true));
    EXPECT_FALSE(controller->checking());
    EXPECT_FALSE(static_cast<bool>(controller->refreshTask()));
}

TEST_F(PermissionControllerTest, AForcedRefreshDuringAUsabilityCheckKeepsTheEntriesAlreadyWritten)
{
    // Holds the first run at its accessibility check, after the probe has been answered.
    script.state->holdUsabilityOnce = { controllerAccessibility };
    make();
    ASSERT_EQ(script.state->pendingUsability.size(), 1U);
    // Details are written kind by kind, so this copy holds what was finished before the held
    // check.
    const auto written = controller->details();
    EXPECT_FALSE(written.contains(controllerAccessibility));

    controller->refresh(Force::yes);
    // Set after the first probe was answered, so it holds only the follow-up's probe.
    script.state->holdFresh = true;
    script.answerUsability(true);
    scheduler.runUntilIdle();
    // The overtaken run does not add accessibility even though its check has just succeeded, and
    // the follow-up does not clear the older entries while it waits.
    EXPECT_EQ(controller->details(), written);
    EXPECT_TRUE(controller->checking());
    EXPECT_EQ(script.freshCount(), 2U);

    script.answerFresh();
    scheduler.runUntilIdle();
    EXPECT_EQ(controller->details(), everyKind(controllerGranted, true));
    EXPECT_FALSE(controller->checking());
}

TEST_F(PermissionControllerTest, ARefreshWithoutForceWithinASecondReusesTheStatesItHas)
{
    // The probe reports screen recording only, so the cache lacks the other kinds.
    script.state->fresh = { { controllerScreen, controllerGranted } };
    make();
    ASSERT_EQ(controller->details().size(), 1U);
    // The failed opening leaves an error text behind. A completed run clears it, which later shows
    // that a refresh without any probe still ran to its end.
    workspace->setOpeningFails(true);
    onMain([&] { static_cast<void>(controller->openSettings(controllerScreen)); });
    ASSERT_FALSE(controller->error().empty());

    advance(0.5);
    const int checks = script.state->usabilityChecks;
    // Accessibility is not among the cached states, so this run makes no probe, no usability check
    // and no entry.
    controller->refresh(Force::no, controllerAccessibility);
    scheduler.runUntilIdle();
    EXPECT_EQ(script.freshCount(), 1U);
    EXPECT_EQ(script.state->usabilityChecks, checks);
    EXPECT_FALSE(controller->details().contains(controllerAccessibility));
    EXPECT_EQ(controller->error(), ""); // the run still completed

    controller->refresh(Force::no, controllerScreen);
    scheduler.runUntilIdle();
    EXPECT_EQ(script.freshCount(), 1U);
    // The state comes from the cache, but usability is still checked anew, for the one kind asked
    // for.
    EXPECT_EQ(script.state->usabilityChecks, checks + 1);

    // Older than a second: probed again.
    advance(1);
    // With the half second from before, the states are now 1.5 s old, past the limit of one
    // second.
    controller->refresh(Force::no, controllerScreen);
    scheduler.runUntilIdle();
    ASSERT_EQ(script.freshCount(), 2U);
    // The probe asks for the requested kind only and not for the full set.
    EXPECT_EQ(script.state->freshCalls.back(), controllerScreen);
}

TEST_F(PermissionControllerTest, TheMicrophoneIsPublishedAsThisProcessSeesIt)
{
    // This process has not decided the microphone; a fresh process reports it granted.
    store->setRecord(StoredPermission::microphone, { 2, "not-determined", {} });
    // Denied in this process but granted by the fresh one, so the value published later tells
    // which of the two was used.
    store->setGranted(StoredPermission::screenRecording, false);
    make();
    EXPECT_EQ(controller->details().at(controllerMicrophone), (PermissionDetail { PermissionState::unknown, false }));
    // The fresh process's answer is kept apart from details, which show the microphone as
    // undecided.
    EXPECT_EQ(controller->configuredMicrophoneState(), controllerGranted);

    // A failing probe: every kind from this process, the configured state unknown.
    script.state->freshFails = true;
    controller->refresh(Force::yes);
    scheduler.runUntilIdle();
    EXPECT_EQ(controller->configuredMicrophoneState(), PermissionState::unknown);
    // Denied now, as this process sees it, where a probe would have reported it granted.
    EXPECT_EQ(controller->details().at(controllerScreen), (PermissionDetail { controllerDenied, false }));
    EXPECT_EQ(controller->details().at(controllerAccessibility), (PermissionDetail { controllerGranted, true }));
    EXPECT_FALSE(controller->checking());

    // A failing probe for one kind that is not the microphone leaves the configured state alone.
    script.state->freshFails = false;
    controller->refresh(Force::yes);
    scheduler.runUntilIdle();
    // The full run has to restore the configured state first; otherwise the last check could not
    // tell a kept value from a reset one.
    ASSERT_EQ(controller->configuredMicrophoneState(), controllerGranted);
    script.state->freshFails = true;
    // Past the one-second cache, so the refresh without force really probes and meets the failure.
    advance(2);
    controller->refresh(Force::no, controllerScreen);
    scheduler.runUntilIdle();
    EXPECT_EQ(controller->configuredMicrophoneState(), controllerGranted);
}

TEST_F(PermissionControllerTest, OnlyKindsWhoseStateChangedLoseTheirCachedUsability)
{
    make();
    // The first run has no earlier states to compare with, so every kind counts as changed.
    EXPECT_EQ(script.state->invalidated.back(), (std::set<PermissionKind> { controllerMicrophone, controllerScreen, controllerAccessibility }));
    script.state->fresh[controllerScreen] = controllerDenied;
    controller->refresh(Force::yes);
    scheduler.runUntilIdle();
    // The other two kinds are still granted, so their cached usability stays.
    EXPECT_EQ(script.state->invalidated.back(), (std::set<PermissionKind> { controllerScreen }));
}

TEST_F(PermissionControllerTest, ALostPermissionReopensSetupAndTheMonitorReprobesUntilItReturns)
{
    storeSetupComplete();
    make();
    ASSERT_FALSE(controller->visible());
    // The stored completion counts once the first run succeeds, so the count of 2 further down is
    // the second time the surface goes away.
    ASSERT_EQ(setupCompletions, 1);

    script.state->fresh[controllerScreen] = controllerDenied;
    controller->refresh(Force::yes);
    scheduler.runUntilIdle();
    EXPECT_TRUE(controller->showingSetup());
    EXPECT_TRUE(controller->visible());
    const auto probes = script.freshCount();

    // Every 5 s from the first monitor tick on.
    advance(0.25);
    EXPECT_EQ(script.freshCount(), probes + 1);
    // The probe came at 0.25 s, so the next is due at 5.25 s. This step reaches 4.75 s, too early;
    // the half second after it reaches 5.25 s.
    advance(4.5);
    EXPECT_EQ(script.freshCount(), probes + 1);
    advance(0.5);
    EXPECT_EQ(script.freshCount(), probes + 2);

    // Restored: the next re-probe closes the surface the controller had opened.
    script.state->fresh[controllerScreen] = controllerGranted;
    // Reaches the re-probe due at 10.25 s. No refresh is asked for here; the monitor finds the
    // change itself.
    advance(5);
    EXPECT_FALSE(controller->showingSetup());
    EXPECT_FALSE(controller->visible());
    EXPECT_EQ(setupCompletions, 2);
    const auto settled = script.freshCount();
    // Time for four re-probes, none of which happens because nothing is missing any more.
    advance(20);
    EXPECT_EQ(script.freshCount(), settled);

    // A surface the user opened stays open when the permission returns, and is not re-probed.
    controller->setShowingSetup(true);
    script.state->fresh[controllerScreen] = controllerDenied;
    controller->refresh(Force::yes);
    scheduler.runUntilIdle();
    const auto opened = script.freshCount();
    advance(20);
    EXPECT_EQ(script.freshCount(), opened);
    script.state->fresh[controllerScreen] = controllerGranted;
    // Asked for explicitly, since the monitor does not re-probe for a surface the user opened.
    controller->refresh(Force::yes);
    scheduler.runUntilIdle();
    EXPECT_TRUE(controller->showingSetup());
}

TEST_F(PermissionControllerTest, SetupCompletionIsNoticedOnceEachTimeTheSurfaceGoesAway)
{
    make();
    ASSERT_TRUE(controller->visible());
    EXPECT_EQ(setupCompletions, 0);

    // Not allowed: nothing happens.
    script.state->fresh[controllerAccessibility] = controllerDenied;
    controller->refresh(Force::yes);
    scheduler.runUntilIdle();
    // Accessibility is denied at this point, so the request is ignored and no flag is stored.
    controller->finishSetup(options);
    EXPECT_FALSE(controller->completedSetup());
    EXPECT_FALSE(preferences->object(PermissionController::setupCompleteKey));

    script.state->fresh[controllerAccessibility] = controllerGranted;
    controller->refresh(Force::yes);
    scheduler.runUntilIdle();
    controller->finishSetup(options);
    EXPECT_TRUE(controller->completedSetup());
    EXPECT_EQ(preferences->boolean(PermissionController::setupCompleteKey), true);
    EXPECT_EQ(setupCompletions, 1);
    controller->refresh(Force::yes);
    scheduler.runUntilIdle();
    // The surface is already gone, so another successful run does not count as a completion.
    EXPECT_EQ(setupCompletions, 1);

    // Opened by hand, the surface outlives a successful run. Only finishSetup takes it away, and
    // that counts as the second completion.
    controller->setShowingSetup(true);
    controller->refresh(Force::yes);
    scheduler.runUntilIdle();
    EXPECT_EQ(setupCompletions, 1);
    controller->finishSetup(options);
    EXPECT_EQ(setupCompletions, 2);
}

TEST_F(PermissionControllerTest, ChangeSignalsRefreshAtMostOnceEveryTwoSeconds)
{
    make();
    ASSERT_TRUE(controller->visible());
    const auto initial = script.freshCount();
    // The surface is visible and time passes, but without a signal no probe is made.
    advance(1);
    EXPECT_EQ(script.freshCount(), initial);

    // The first signal refreshes at the next tick; two more within 2 s make one refresh.
    store->postChange("com.apple.tcc.access.changed");
    advance(0.25);
    EXPECT_EQ(script.freshCount(), initial + 1);
    store->postChange("com.apple.tcc.registry.changed");
    advance(0.25);
    store->postChange("com.apple.tcc.access.changed");
    // Brings the time since the last refresh to 1.75 s, still inside the two seconds. The half
    // second below makes it 2.25 s, and the two waiting signals give one refresh.
    advance(1.5);
    EXPECT_EQ(script.freshCount(), initial + 1);
    advance(0.5);
    EXPECT_EQ(script.freshCount(), initial + 2);

    // 3 s after that refresh, a signal refreshes at once.
    advance(3);
    store->postChange("com.apple.tcc.access.changed");
    advance(0.25);
    EXPECT_EQ(script.freshCount(), initial + 3);
}

TEST_F(PermissionControllerTest, ChangeSignalsWaitWhileNothingPermissionRelatedShows)
{
    storeSetupComplete();
    make();
    ASSERT_FALSE(controller->visible());
    const auto initial = script.freshCount();
    store->postChange("com.apple.tcc.access.changed");
    // Well past the two-second spacing, so it is the hidden surface that holds the refresh back.
    advance(5);
    EXPECT_EQ(script.freshCount(), initial);

    // The pending signal is consumed once the surface shows.
    controller->setShowingSetup(true);
    // No new signal is posted: the one from before was kept and is served at the next tick.
    advance(0.25);
    EXPECT_EQ(script.freshCount(), initial + 1);
}

TEST_F(PermissionControllerTest, ObserversAndTimersHoldTheControllerWeaklyAndEndWithIt)
{
    make();
    const auto initial = script.freshCount();
    // The application's own activation refreshes even with no guide open, unlike the activation of
    // another application below.
    notifications.post(platform::applicationDidBecomeActiveNotification);
    scheduler.runUntilIdle();
    EXPECT_EQ(script.freshCount(), initial + 1);
    // Another application's activation refreshes only while a guide is open.
    workspace->setFrontmost(editorProcess);
    scheduler.runUntilIdle();
    EXPECT_EQ(script.freshCount(), initial + 1);

    std::weak_ptr<PermissionController> weak = controller;
    controller.reset();
    scheduler.runUntilIdle();
    // Fails if an observer, a timer or a finished run still holds a strong reference.
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(notifications.observerCount(platform::applicationDidBecomeActiveNotification), 0U);
    EXPECT_EQ(notifications.observerCount(platform::workspaceDidActivateApplicationNotification), 0U);
    // The sources go on firing after the controller has gone, and the unchanged count shows that
    // nothing of it still listens.
    notifications.post(platform::applicationDidBecomeActiveNotification);
    store->postChange("com.apple.tcc.access.changed");
    advance(10);
    EXPECT_EQ(script.freshCount(), initial + 1);
}

TEST_F(PermissionControllerTest, APendingChangeRefreshDoesNotKeepTheControllerAlive)
{
    make();
    store->postChange("com.apple.tcc.access.changed");
    advance(0.25);
    // The first signal was served a moment ago, so this one falls inside the two seconds and has
    // to wait.
    store->postChange("com.apple.tcc.access.changed");
    advance(0.25); // a coalesced refresh now waits
    // Taken after the first signal's refresh, so it already includes that probe.
    const auto initial = script.freshCount();
    std::weak_ptr<PermissionController> weak = controller;
    controller.reset();
    scheduler.runUntilIdle();
    EXPECT_TRUE(weak.expired());
    // The waiting refresh would have been due within this time; the count shows that it ended with
    // the controller.
    advance(5);
    EXPECT_EQ(script.freshCount(), initial);
}

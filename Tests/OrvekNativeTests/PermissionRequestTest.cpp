// Permission requests of the controller: the microphone asked only while undecided, quick
// screen-recording refusals with and without a new window, the 30 s deadline, accessibility's
// extra second in requesting, requests a front end made itself, fixture mode.

#include "PermissionControllerTestSupport.h"

#include <gtest/gtest.h>

using namespace orvek;
using orvek::testing::PermissionControllerFixture;
using platform::PermissionRequestScript;
using platform::StoredPermission;
using RequestResult = PermissionController::RequestResult;

namespace {

// Drives a PermissionController with scripted answers on virtual time, then checks what it leaves
// behind: the outcome per kind, the kinds still in requesting, the guide, the opened settings and
// the requests that reached the store. A test scripts the store, the fresh states or the windows
// first, calls make(), starts a request, and then moves the scheduler to points just before and
// just after a deadline. The store, workspace and screen outlive one pass of a loop, so the
// looping tests compare counts with a value taken before the request, or reset what the previous
// pass left.
constexpr auto requestMicrophone = PermissionKind::microphone;
constexpr auto requestScreen = PermissionKind::screenRecording;
constexpr auto requestAccessibility = PermissionKind::accessibility;

} // namespace

class PermissionRequestTest : public PermissionControllerFixture {
protected:
    // Screen recording undecided and missing; its next request answered as scripted.
    void scriptScreenRequest(PermissionRequestScript::Answer answer)
    {
        // The store record holds this process's state and the answer to the next request, while
        // fresh probes take their state from the script. Both are set so that the two sources
        // agree on a missing permission.
        store->setRecord(StoredPermission::screenRecording, { 2, "not-determined", { answer, {} } });
        script.state->fresh[requestScreen] = PermissionState::denied;
    }

    // Empty means that no outcome is recorded yet. That differs from a recorded outcome with both
    // flags false, which is a request that ended without opening settings and without timing out.
    std::optional<RequestResult> result(PermissionKind kind) const
    {
        auto found = controller->requestResults().find(kind);
        if (found == controller->requestResults().end())
            return std::nullopt;
        return found->second;
    }
};

TEST_F(PermissionRequestTest, TheMicrophoneIsAskedOnlyWhileUndecided)
{
    struct Row {
        const char* name;
        platform::StoredPermissionRecord record;
        // The increase expected from this row alone, not the store's running total.
        std::size_t storeRequests;
        // The flags are openedSettings, then timedOut.
        RequestResult outcome;
        std::optional<PermissionKind> guide;
    };
    const Row rows[] = {
        // The system's dialog, refused there: neither the settings nor a guide.
        { "undecided, refused", { 2, "not-determined", { PermissionRequestScript::Answer::deny, {} } }, 1, { false, false },
            std::nullopt },
        // Refused before: no dialog, straight to the settings with the guide.
        { "denied before", { 1, "denied", {} }, 0, { true, false }, requestMicrophone },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        store->setRecord(StoredPermission::microphone, row.record);
        // The first row leaves its request in the store's count, so the second row, which expects
        // 0, would see 1 without this starting value.
        const auto requestsBefore = store->requestCount(StoredPermission::microphone);
        const auto opened = workspace->openedURLs().size();
        make();
        controller->request(requestMicrophone);
        // Holds before the scheduler has run: request() marks the kind itself, not in its later
        // asynchronous part.
        EXPECT_TRUE(controller->requesting().contains(requestMicrophone));
        scheduler.runUntilIdle();
        EXPECT_EQ(store->requestCount(StoredPermission::microphone) - requestsBefore, row.storeRequests);
        EXPECT_EQ(result(requestMicrophone), row.outcome);
        EXPECT_EQ(controller->guideKind(), row.guide);
        EXPECT_EQ(workspace->openedURLs().size() - opened, row.guide ? 1U : 0U);
        EXPECT_FALSE(controller->requesting().contains(requestMicrophone));
        EXPECT_EQ(controller->details().at(requestMicrophone).state, PermissionState::denied);
    }
}

TEST_F(PermissionRequestTest, AQuickScreenRefusalCountsAsADialogOnlyWhenAWindowAppears)
{
    for (bool windowAppears : { false, true }) {
        SCOPED_TRACE(windowAppears ? "a new window" : "no new window");
        scriptScreenRequest(PermissionRequestScript::Answer::deny);
        // Window 90 has to be absent when the request starts, or adding it later would not make it
        // a new window.
        screen->removeWindow(90);
        const auto opened = workspace->openedURLs().size();
        make();
        controller->request(requestScreen);
        // Lets the request run up to its wait, so that the window is added while the controller is
        // still watching for one.
        scheduler.runUntilIdle();
        if (windowAppears)
            addOtherWindow(90);
        // A new window settles the outcome within 0.95 s. Without one the controller is still
        // waiting then, and gives up by 1.05 s.
        advance(0.95);
        EXPECT_EQ(result(requestScreen).has_value(), windowAppears);
        advance(0.1);
        ASSERT_TRUE(result(requestScreen));
        EXPECT_EQ(result(requestScreen)->openedSettings, !windowAppears);
        EXPECT_FALSE(result(requestScreen)->timedOut);
        EXPECT_EQ(workspace->openedURLs().size() - opened, windowAppears ? 0U : 1U);
        // Either way a guide: at once beside the opened pane, or waiting for the settings to come
        // forward from the prompt.
        EXPECT_EQ(controller->guideKind(), requestScreen);
        EXPECT_FALSE(controller->requesting().contains(requestScreen));
    }
}

TEST_F(PermissionRequestTest, ARequestWithoutAnAnswerTimesOutAfterThirtySecondsAndOpensNothing)
{
    scriptScreenRequest(PermissionRequestScript::Answer::never);
    make();
    controller->request(requestScreen);
    controller->request(requestScreen); // already being requested: ignored
    // 29.9 s and then 0.2 s put the two looks at 29.9 s and 30.1 s, on either side of the
    // deadline.
    advance(29.9);
    EXPECT_TRUE(controller->requesting().contains(requestScreen));
    EXPECT_FALSE(result(requestScreen));
    // Taken before the deadline, so that only probes caused by the timeout count towards the two
    // expected below.
    const auto probes = script.freshCount();

    advance(0.2);
    EXPECT_EQ(result(requestScreen), (RequestResult { false, true }));
    EXPECT_FALSE(controller->requesting().contains(requestScreen));
    EXPECT_TRUE(workspace->openedURLs().empty());
    EXPECT_FALSE(controller->guideKind());
    // One request in the store, although request() was called twice, shows that the second call
    // did nothing.
    EXPECT_EQ(store->requestCount(StoredPermission::screenRecording), 1U);
    // The fresh probe after the request, then the full refresh.
    ASSERT_GE(script.freshCount(), probes + 2);
    // A probe without a kind asks for all of them, which tells the refresh apart from the probe of
    // the requested kind.
    EXPECT_EQ(script.state->freshCalls.back(), std::nullopt);

    // A new request of the kind forgets the old outcome.
    controller->request(requestScreen);
    // Read without running the scheduler, so the old outcome has to be gone by the time request()
    // returns.
    EXPECT_FALSE(result(requestScreen));
}

TEST_F(PermissionRequestTest, OnlyAccessibilityStaysInRequestingASecondLonger)
{
    struct Row {
        PermissionKind kind;
        double extra;
    };
    for (auto row : { Row { requestMicrophone, 0 }, Row { requestScreen, 0 }, Row { requestAccessibility, 1 } }) {
        SCOPED_TRACE(toString(row.kind));
        make();
        controller->request(row.kind);
        scheduler.runUntilIdle();
        // Granted already: the outcome is known at once, without settings.
        EXPECT_EQ(result(row.kind), (RequestResult { false, false }));
        EXPECT_EQ(controller->requesting().contains(row.kind), row.extra > 0);
        // Together the steps reach 1.01 s: accessibility is still listed at 0.99 s and gone after
        // the second step.
        advance(0.99);
        EXPECT_EQ(controller->requesting().contains(row.kind), row.extra > 0);
        advance(0.02);
        EXPECT_FALSE(controller->requesting().contains(row.kind));
        EXPECT_TRUE(workspace->openedURLs().empty());
    }
}

TEST_F(PermissionRequestTest, AFrontEndsOwnQuickScreenRefusalComparesTheWindowsItNoted)
{
    script.state->fresh[requestScreen] = PermissionState::denied;
    struct Row {
        const char* name;
        bool prepared;
        bool windowAppears;
        RequestResult outcome;
    };
    const Row rows[] = {
        // Nothing noted to compare with: no dialog, answered without waiting.
        { "not prepared", false, true, { true, false } },
        { "prepared, no new window", true, false, { true, false } },
        { "prepared, a new window", true, true, { false, false } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        screen->removeWindow(91);
        make();
        // Has to come before the window is added. Noted afterwards, window 91 would already belong
        // to the known windows and the last row would end like the one without a new window.
        if (row.prepared)
            controller->prepareAppRequest(requestScreen);
        if (row.windowAppears)
            addOtherWindow(91);
        auto task = platform::Task<RequestResult>::spawn(platform::mainExecutor(), [controller = controller]() {
            return controller->finishAppRequest(
                requestScreen, PermissionState::denied, PermissionState::denied, false, false, 0.1);
        });
        scheduler.runUntilIdle();
        // With no time passed, only the unprepared row is finished; the prepared ones are still
        // waiting for a window.
        EXPECT_EQ(task.isFinished(), !row.prepared);
        advance(1);
        ASSERT_TRUE(task.isFinished());
        EXPECT_EQ(task.result(), row.outcome);
        EXPECT_EQ(result(requestScreen), row.outcome);
        // The guide is set in all three rows, even where a new window kept the settings closed.
        EXPECT_EQ(controller->guideKind(), requestScreen);
        EXPECT_TRUE(controller->requesting().empty());
    }
}

TEST_F(PermissionRequestTest, FixtureModeRequestsNothing)
{
    make(PermissionController::FreshInstall::no, PermissionController::Fixture::yes);
    controller->request(requestScreen);
    // Well past the 30 s deadline, so an empty result cannot merely be a request that is still
    // pending.
    advance(40);
    EXPECT_TRUE(controller->requesting().empty());
    EXPECT_TRUE(controller->requestResults().empty());
    EXPECT_EQ(store->requestCount(StoredPermission::screenRecording), 0U);
}

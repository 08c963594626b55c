#pragma once

// What the permission controller and guide tests share: probes whose answers and timing the test
// scripts, and a fixture with a window server (one 1920 x 1080 screen), a workspace that runs the
// system settings and another application and posts activation notices, a memory permission
// store behind the permission bridge, preferences, and virtual time.

#include "NativePermissionBridge/NativePermissionBridge.h"
#include "NativePermissionBridge/NativePermissionHost.h"
#include "OrvekNative/Permissions/PermissionController.h"
#include "OrvekNative/Shell/LocalError.h"
#include "Platform/Async/Continuation.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/Notifications/NotificationCenter.h"
#include "Platform/Permissions/PermissionStore.h"
#include "Platform/Preferences/Preferences.h"
#include "Platform/Screen/ScreenCaptureModel.h"
#include "Platform/Workspace/WorkspaceModel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace orvek::testing {

// The fresh-process probe and the usability checks as the test scripts them. This process's own
// states stay the real ones: the permission bridge reading the fixture's store.
struct ScriptedPermissionProbes {
    struct State {
        // What the fresh probe answers (the requested kind of it), unless it fails.
        FreshPermissionStates fresh { { PermissionKind::microphone, PermissionState::granted },
            { PermissionKind::screenRecording, PermissionState::granted },
            { PermissionKind::accessibility, PermissionState::granted } };
        bool freshFails = false;
        // Parks every fresh probe until answerFresh().
        bool holdFresh = false;
        std::vector<std::pair<std::optional<PermissionKind>, platform::Continuation<FreshPermissionStates>>> pendingFresh;
        std::vector<std::optional<PermissionKind>> freshCalls;
        // Usable when granted, unless listed here.
        std::set<PermissionKind> unusable;
        // The next usability check of these kinds parks until answerUsability().
        std::set<PermissionKind> holdUsabilityOnce;
        std::vector<std::pair<PermissionKind, platform::Continuation<bool>>> pendingUsability;
        int usabilityChecks = 0;
        std::vector<std::set<PermissionKind>> invalidated;

        FreshPermissionStates answerFor(std::optional<PermissionKind> kind) const
        {
            if (!kind)
                return fresh;
            FreshPermissionStates answer;
            if (auto found = fresh.find(*kind); found != fresh.end())
                answer.insert(*found);
            return answer;
        }
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    PermissionController::Probes probes() const
    {
        PermissionController::Probes probes;
        probes.fresh = [state = state](std::optional<PermissionKind> kind) -> platform::Awaitable<FreshPermissionStates> {
            state->freshCalls.push_back(kind);
            if (state->holdFresh) {
                auto park = [state, kind](platform::Continuation<FreshPermissionStates> continuation) {
                    state->pendingFresh.emplace_back(kind, continuation);
                };
                co_return co_await platform::withContinuation<FreshPermissionStates>(park);
            }
            if (state->freshFails)
                throw LocalError("Permission check did not finish.");
            co_return state->answerFor(kind);
        };
        probes.usability = [state = state](PermissionKind kind, PermissionState appState) -> platform::Awaitable<bool> {
            ++state->usabilityChecks;
            if (state->holdUsabilityOnce.erase(kind) > 0) {
                auto park = [state, kind](platform::Continuation<bool> continuation) {
                    state->pendingUsability.emplace_back(kind, continuation);
                };
                co_return co_await platform::withContinuation<bool>(park);
            }
            co_return appState == PermissionState::granted && !state->unusable.contains(kind);
        };
        probes.invalidate = [state = state](const std::set<PermissionKind>& kinds) { state->invalidated.push_back(kinds); };
        return probes;
    }

    // Answers every parked fresh probe with the script's states (or its failure).
    void answerFresh() const
    {
        auto pending = std::exchange(state->pendingFresh, {});
        for (auto& [kind, continuation] : pending) {
            if (state->freshFails)
                continuation.resumeThrowing(LocalError("Permission check did not finish."));
            else
                continuation.resume(state->answerFor(kind));
        }
    }

    void answerUsability(bool usable) const
    {
        auto pending = std::exchange(state->pendingUsability, {});
        for (auto& [kind, continuation] : pending)
            continuation.resume(usable);
    }

    [[nodiscard]] std::size_t freshCount() const { return state->freshCalls.size(); }
};

class PermissionControllerFixture : public ::testing::Test {
protected:
    static constexpr std::int32_t settingsProcess = 501;
    static constexpr std::int32_t editorProcess = 502;
    static constexpr std::uint32_t settingsWindow = 77;

    PermissionControllerFixture()
    {
        screen->setScreens({ mainScreen });
        screen->setApplicationWindows(windows);
        workspace->launch({ settingsProcess, PermissionController::settingsIdentifier, false });
        workspace->launch({ editorProcess, "com.example.editor", false });
        installNativePermissionHost({ store, workspace, screen });
    }

    ~PermissionControllerFixture() override
    {
        controller.reset();
        scheduler.runUntilIdle();
        installNativePermissionHost(NativePermissionHost::process());
    }

    std::shared_ptr<PermissionController> make(
        PermissionController::FreshInstall freshInstall = PermissionController::FreshInstall::no,
        PermissionController::Fixture fixture = PermissionController::Fixture::no)
    {
        // Every change of the store signals a change, and a change token's first check reports
        // one; neither is news to a controller made now, so only what a test changes later is.
        static_cast<void>(QZConsumePermissionChange());
        PermissionController::Environment environment;
        environment.probes = script.probes();
        environment.clock = scheduler.clock();
        environment.notifications = &notifications;
        environment.windows = windows;
        environment.identity = identity;
        controller = PermissionController::create(fixture, options, preferences, freshInstall, std::move(environment));
        controller->onSetupCompleted = [this] { ++setupCompletions; };
        scheduler.runUntilIdle();
        return controller;
    }

    // Runs `work` on the main loop (where the bridge's activation must be called), then whatever
    // it made ready.
    void onMain(std::function<void()> work)
    {
        auto body = [work]() -> platform::Awaitable<void> {
            work();
            co_return;
        };
        platform::Task<void>::spawn(platform::mainExecutor(), body);
        scheduler.runUntilIdle();
    }

    void advance(double seconds)
    {
        scheduler.advance(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
    }

    void storeSetupComplete() { preferences->setBoolean(PermissionController::setupCompleteKey, true); }

    // A System Settings window at a window-list rectangle (top-left origin) of the main screen.
    void showSettingsWindow(double x, double y, double width, double height)
    {
        screen->removeWindow(settingsWindow);
        platform::ScreenCaptureModel::Window window;
        window.windowID = settingsWindow;
        window.processID = settingsProcess;
        window.applicationName = "System Settings";
        window.frame = platform::topLeftRect({ { x, y }, { width, height } }, mainScreen.frame.maxY());
        screen->addWindow(window);
    }

    // A 200 by 200 window of another application.
    void addOtherWindow(std::uint32_t number)
    {
        platform::ScreenCaptureModel::Window window;
        window.windowID = number;
        window.processID = editorProcess;
        window.frame = { { 0, 0 }, { 200, 200 } };
        screen->addWindow(window);
    }

    [[nodiscard]] int visiblePanelCount() const
    {
        return static_cast<int>(windows->visibleBackToFront().size());
    }

    platform::NotificationCenter notifications;
    platform::TestScheduler scheduler;
    const platform::ScreenInfo mainScreen { 1, { { 0, 0 }, { 1920, 1080 } }, { { 0, 0 }, { 1920, 1056 } }, 1 };
    std::shared_ptr<platform::ScreenCaptureModel> screen = std::make_shared<platform::ScreenCaptureModel>();
    std::shared_ptr<platform::ApplicationWindows> windows = std::make_shared<platform::ApplicationWindows>(screen);
    std::shared_ptr<platform::WorkspaceModel> workspace = std::make_shared<platform::WorkspaceModel>(&notifications);
    std::shared_ptr<platform::PermissionStore> store = platform::PermissionStore::memory();
    std::shared_ptr<platform::MemoryPreferences> preferences = std::make_shared<platform::MemoryPreferences>();
    ScriptedPermissionProbes script;
    CaptureOptions options;
    // The application the guide shows (none: the main bundle's).
    std::optional<AppIdentity> identity;
    std::shared_ptr<PermissionController> controller;
    int setupCompletions = 0;
};

} // namespace orvek::testing

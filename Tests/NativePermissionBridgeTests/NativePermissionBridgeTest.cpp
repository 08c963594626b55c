#include "NativePermissionBridge/NativePermissionBridge.h"

#include "NativePermissionBridge/NativePermissionHost.h"
#include "Platform/Async/Asio.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/Screen/ScreenCaptureModel.h"
#include "Platform/Workspace/WorkspaceModel.h"
#include "TestSupport/ChildProcess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orvek;
using namespace orvek::platform;
using orvek::testing::runInChild;

namespace {

constexpr const char* settingsIdentifier = "com.apple.systempreferences";

PermissionStoreContents scripted(bool databaseAvailable, int microphoneDatabase, std::string status, int documents)
{
    auto contents = PermissionStoreContents::grantedDefaults();
    contents.databaseAvailable = databaseAvailable;
    contents.record(StoredPermission::microphone).database = microphoneDatabase;
    contents.record(StoredPermission::microphone).status = std::move(status);
    contents.record(StoredPermission::documents).database = documents;
    return contents;
}

// The host of a test: a memory store, a workspace model and a window server model.
struct Host {
    std::shared_ptr<PermissionStore> store = PermissionStore::memory();
    std::shared_ptr<WorkspaceModel> workspace = std::make_shared<WorkspaceModel>();
    std::shared_ptr<ScreenCaptureModel> screen = std::make_shared<ScreenCaptureModel>();

    Host() { installNativePermissionHost({ store, workspace, screen }); }
    ~Host() { installNativePermissionHost(NativePermissionHost::process()); }
};

// The bridge's answers in a fresh process whose store holds `contents`: the permission database is
// looked for once per process, so every such question gets a process of its own.
std::string answersInChild(PermissionStoreContents contents)
{
    return runInChild([contents] {
        installNativePermissionHost({ PermissionStore::memory(contents), std::make_shared<WorkspaceModel>(), nullptr });
        return std::string(QZMicrophoneState()) + " granted:" + std::to_string(QZDocumentsAccessGranted())
            + " denied:" + std::to_string(QZDocumentsAccessDenied());
    });
}

QZWindowInfo window(int32_t pid, double x, double y, double width, double height, int32_t layer = 0)
{
    return { true, pid, layer, true, x, y, width, height };
}

} // namespace

TEST(NativePermissionBridgeTest, TheDatabaseDecidesAndThePublicStatusIsTheFallback)
{
    struct Case {
        PermissionStoreContents contents;
        std::string answers;
    };
    const std::vector<Case> cases {
        { scripted(false, 0, "not-determined", 0), "not-determined granted:0 denied:0" },
        { scripted(true, 0, "not-determined", 0), "granted granted:1 denied:0" },
        { scripted(true, 2, "restricted", 1), "restricted granted:0 denied:1" },
        { scripted(true, 1, "granted", 2), "denied granted:0 denied:0" },
        { scripted(true, 7, "authorised", -1), "unknown granted:0 denied:0" },
        { scripted(false, 1, "denied", 1), "denied granted:0 denied:0" },
        { scripted(false, 0, "granted", 0), "granted granted:0 denied:0" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(answersInChild(c.contents), c.answers);
}

TEST(NativePermissionBridgeTest, TheDatabaseIsLookedForOncePerProcess)
{
    auto answers = runInChild([] {
        auto store = PermissionStore::memory(scripted(false, 0, "not-determined", 0));
        installNativePermissionHost({ store, std::make_shared<WorkspaceModel>(), nullptr });
        std::string before = QZMicrophoneState();
        store->update([](PermissionStoreContents& contents) { contents.databaseAvailable = true; });
        return before + " " + QZMicrophoneState() + " " + std::to_string(QZDocumentsAccessGranted());
    });
    EXPECT_EQ(answers, "not-determined not-determined 0");
}

TEST(NativePermissionBridgeTest, DocumentsRequestsCompleteOnceOnTheMainLoop)
{
    struct Case {
        PermissionStoreContents contents;
        std::string outcome;
    };
    auto undecided = [](bool available, PermissionRequestScript::Answer answer) {
        auto contents = scripted(available, 0, "granted", 2);
        contents.record(StoredPermission::documents).request = { answer, {} };
        return contents;
    };
    const std::vector<Case> cases {
        { undecided(true, PermissionRequestScript::Answer::grant), "inline:0 calls:1 granted:1 after:1" },
        { undecided(true, PermissionRequestScript::Answer::deny), "inline:0 calls:1 granted:0 after:0" },
        { undecided(false, PermissionRequestScript::Answer::grant), "inline:0 calls:1 granted:0 after:0" },
        { undecided(true, PermissionRequestScript::Answer::never), "inline:0 calls:0 granted:0 after:0" },
    };
    for (const auto& c : cases) {
        auto outcome = runInChild([contents = c.contents] {
            TestScheduler scheduler;
            installNativePermissionHost({ PermissionStore::memory(contents), std::make_shared<WorkspaceModel>(), nullptr });
            struct Outcome {
                int calls = 0;
                bool granted = false;
            } outcome;
            QZRequestDocumentsAccess(
                [](void* context, bool granted) {
                    auto* result = static_cast<Outcome*>(context);
                    ++result->calls;
                    result->granted = granted;
                },
                &outcome);
            int inlineCalls = outcome.calls;
            scheduler.advance(std::chrono::seconds(60));
            return "inline:" + std::to_string(inlineCalls) + " calls:" + std::to_string(outcome.calls)
                + " granted:" + std::to_string(outcome.granted) + " after:" + std::to_string(QZDocumentsAccessGranted());
        });
        EXPECT_EQ(outcome, c.outcome);
    }
}

TEST(NativePermissionBridgeTest, EachCallConsumesThePendingSignalsOfBothNames)
{
    Host host;
    // Fresh tokens report a change on their first check.
    EXPECT_TRUE(QZConsumePermissionChange());
    EXPECT_FALSE(QZConsumePermissionChange());

    host.store->postChange("com.apple.tcc.access.changed");
    host.store->postChange("com.apple.tcc.registry.changed");
    host.store->postChange("com.apple.tcc.access.changed");
    EXPECT_TRUE(QZConsumePermissionChange());
    EXPECT_FALSE(QZConsumePermissionChange());

    host.store->postChange("com.apple.tcc.registry.changed");
    EXPECT_TRUE(QZConsumePermissionChange());
    // A change of the store itself posts both names.
    host.store->setGranted(StoredPermission::screenRecording, false);
    EXPECT_TRUE(QZConsumePermissionChange());
    EXPECT_FALSE(QZConsumePermissionChange());

    host.store->setCheckFails(true);
    host.store->postChange("com.apple.tcc.access.changed");
    EXPECT_FALSE(QZConsumePermissionChange());
    host.store->setCheckFails(false);
    EXPECT_TRUE(QZConsumePermissionChange());

    // A failed registration counts as unchanged and is retried on the next call.
    Host fresh;
    fresh.store->setRegistrationFails(true);
    EXPECT_FALSE(QZConsumePermissionChange());
    fresh.store->setRegistrationFails(false);
    EXPECT_TRUE(QZConsumePermissionChange());
}

TEST(NativePermissionBridgeTest, LargestWindowBoundsKeepTheFirstOfTheLargestOrdinaryWindows)
{
    const int32_t owners[] { 10, 11 };
    QZWindowInfo noBounds = window(10, 0, 0, 900, 900);
    noBounds.hasBounds = false;
    QZWindowInfo noOwner = window(10, 0, 0, 900, 900);
    noOwner.hasOwnerPID = false;
    const std::vector<QZWindowInfo> windows {
        window(10, 0, 0, 900, 0), // zero height
        window(10, 0, 0, 950, 950, 3), // a panel
        window(12, 0, 0, 990, 990), // another process
        noBounds,
        noOwner,
        window(10, 1, 2, 200, 300),
        window(11, 5, 6, 300, 200), // same area: the first stays
        window(10, 0, 0, 100, 100),
    };
    QZWindowBounds bounds { -1, -1, -1, -1, true };
    ASSERT_TRUE(QZLargestWindowBounds(windows.data(), windows.size(), owners, 2, &bounds));
    EXPECT_EQ(bounds.x, 1);
    EXPECT_EQ(bounds.y, 2);
    EXPECT_EQ(bounds.width, 200);
    EXPECT_EQ(bounds.height, 300);
    EXPECT_FALSE(bounds.isFrontmost);

    EXPECT_FALSE(QZLargestWindowBounds(windows.data(), 5, owners, 2, &bounds));
    EXPECT_FALSE(QZLargestWindowBounds(windows.data(), windows.size(), nullptr, 0, &bounds));
    EXPECT_FALSE(QZLargestWindowBounds(nullptr, 0, owners, 2, &bounds));
}

TEST(NativePermissionBridgeTest, ApplicationWindowBoundsFlipTheLargestWindowOfTheApplication)
{
    Host host;
    host.screen->setScreens({ { 1, { { 0, 0 }, { 1920, 1080 } }, { { 0, 0 }, { 1920, 1050 } }, 1 } });
    host.workspace->launch({ 40, settingsIdentifier, false });
    host.workspace->launch({ 41, "org.example.editor", false });
    host.screen->addWindow({ 7, 40, "System Settings", "Privacy", { { 100, 200 }, { 800, 600 } }, {}, {}, 0 });
    host.screen->addWindow({ 8, 40, "System Settings", "Sheet", { { 120, 220 }, { 300, 200 } }, {}, {}, 0 });
    host.screen->addWindow({ 9, 41, "Editor", "Document", { { 0, 0 }, { 1900, 1000 } }, {}, {}, 0 });

    QZWindowBounds bounds {};
    host.workspace->setFrontmost(41);
    ASSERT_TRUE(QZApplicationWindowBounds(settingsIdentifier, &bounds));
    EXPECT_EQ(bounds.x, 100);
    EXPECT_EQ(bounds.y, 1080 - 800);
    EXPECT_EQ(bounds.width, 800);
    EXPECT_EQ(bounds.height, 600);
    EXPECT_FALSE(bounds.isFrontmost);

    host.workspace->setFrontmost(40);
    ASSERT_TRUE(QZApplicationWindowBounds(settingsIdentifier, &bounds));
    EXPECT_TRUE(bounds.isFrontmost);
    // The identifier is compared exactly.
    EXPECT_FALSE(QZApplicationWindowBounds("com.apple.SystemPreferences", &bounds));
    EXPECT_FALSE(QZApplicationWindowBounds(nullptr, &bounds));

    host.screen->setWindowListFails(true);
    EXPECT_FALSE(QZApplicationWindowBounds(settingsIdentifier, &bounds));
    host.screen->setWindowListFails(false);
    host.screen->removeWindow(7);
    host.screen->removeWindow(8);
    EXPECT_FALSE(QZApplicationWindowBounds(settingsIdentifier, &bounds));
    host.workspace->terminate(40);
    EXPECT_FALSE(QZApplicationWindowBounds(settingsIdentifier, &bounds));
}

TEST(NativePermissionBridgeTest, ActivationReachesEveryRunningSettingsInstance)
{
    TestScheduler scheduler;
    Host host;
    auto activate = [&scheduler] {
        std::optional<bool> answer;
        asio::post(mainExecutor(), [&answer] { answer = QZActivateSystemSettings(); });
        scheduler.runUntilIdle();
        return answer;
    };
    // Not running: false, and nothing is launched.
    EXPECT_EQ(activate(), false);
    EXPECT_TRUE(host.workspace->runningApplications().empty());

    host.workspace->launch({ 50, settingsIdentifier, false });
    host.workspace->launch({ 51, settingsIdentifier, false });
    host.workspace->launch({ 52, settingsIdentifier, false });
    host.workspace->terminate(52);
    host.workspace->setRefusesActivation(50, true);
    EXPECT_EQ(activate(), true);
    EXPECT_EQ(host.workspace->activationRequests(), (std::vector<int32_t> { 50, 51 }));
    EXPECT_EQ(host.workspace->frontmostApplication()->processIdentifier, 51);

    host.workspace->setRefusesActivation(51, true);
    EXPECT_EQ(activate(), false);
}

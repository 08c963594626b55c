// Small members of the app model: the analytics value rules, the setting-change parameters, the
// shortcut callbacks and the permission setup opened from the front end.

#include "AppServicesTestSupport.h"
#include "PermissionControllerTestSupport.h"

#include "Platform/UI/Panel.h"

namespace orvek {
namespace {

// Rebuilds the fixture's model on simulated screens, windows, workspace and permissions, so that
// the permission setup can run without touching the real system.
class AppModelSmallMembersTest : public testing::AppServicesFixture {
protected:
    AppModelSmallMembersTest()
    {
        screen->setScreens({ mainScreen });
        screen->setApplicationWindows(windows);
        workspace->launch({ workspace->currentProcessIdentifier(), "com.mivoscorp.orvek", false });
        // The host is installed for the whole process, not for one model, which is why the
        // destructor has to put the process's own host back.
        installNativePermissionHost({ permissionStore, workspace, screen });
        static_cast<void>(QZConsumePermissionChange());
        auto built = dependencies();
        built.permissions.probes = script.probes();
        built.permissions.clock = scheduler.clock();
        built.permissions.notifications = &notifications;
        built.permissions.windows = windows;
        // Replaces the model the base fixture made. The permission dependencies are filled in
        // above because they are handed over at creation.
        model = makeModel(built);
        model->workspace = workspace;
        // Must stay the same path as the one the save folder test builds, or its "default" rows
        // would read "custom".
        model->documentsDirectory = folder / "home" / "Documents";
        scheduler.runUntilIdle();
    }
    ~AppModelSmallMembersTest() override
    {
        // The model is a member of the base fixture and would outlive the members declared here,
        // although it was given a plain pointer to notifications. It is therefore released first,
        // then the work this leaves behind runs, and the simulated host is taken away last.
        model.reset();
        scheduler.runUntilIdle();
        installNativePermissionHost(NativePermissionHost::process());
    }

    // Made on the shared windows object, where the model looks for its window by title. The caller
    // must hold the result for as long as the panel is needed.
    std::shared_ptr<platform::Panel> panel(const std::string& title)
    {
        auto made = std::make_shared<platform::Panel>(windows, platform::ScreenRect { { 100, 100 }, { 300, 200 } });
        made->setTitle(title);
        return made;
    }

    // Declaration order matters here: workspace takes the address of notifications and windows
    // takes screen, so both must be initialized before their users.
    platform::NotificationCenter notifications;
    const platform::ScreenInfo mainScreen { 1, { { 0, 0 }, { 1920, 1080 } }, { { 0, 0 }, { 1920, 1056 } }, 1 };
    std::shared_ptr<platform::ScreenCaptureModel> screen = std::make_shared<platform::ScreenCaptureModel>();
    std::shared_ptr<platform::ApplicationWindows> windows = std::make_shared<platform::ApplicationWindows>(screen);
    std::shared_ptr<platform::WorkspaceModel> workspace = std::make_shared<platform::WorkspaceModel>(&notifications);
    std::shared_ptr<platform::PermissionStore> permissionStore = platform::PermissionStore::memory();
    testing::ScriptedPermissionProbes script;
};

TEST_F(AppModelSmallMembersTest, RetentionAsAnalyticsValue)
{
    const std::pair<std::int64_t, const char*> rows[] = { { 30, "30" }, { 0, "0" }, { 2, "other" }, { 1, "1" },
        { 3, "3" }, { 7, "7" }, { 14, "14" }, { -1, "other" }, { 365, "other" } };
    for (const auto& [days, value] : rows) {
        EXPECT_EQ(AppModel::analyticsRetention(days), value) << days;
    }
}

TEST_F(AppModelSmallMembersTest, SaveFolderAsAnalyticsValue)
{
    const auto documents = folder / "home" / "Documents";
    // "Orvek2" shows that the folder name is compared whole and not as a prefix. The last rows
    // show that the name alone isn't enough: the folder must lie directly in Documents.
    const std::pair<std::filesystem::path, const char*> rows[] = {
        { documents / "Orvek", "default" },
        { documents / "." / "Orvek", "default" },
        { documents / "Other" / ".." / "Orvek", "default" },
        { documents / "Orvek" / "", "default" },
        { documents / "Orvek" / "Inner" / "..", "default" },
        { documents / "Orvek2", "custom" },
        { documents / "Other" / "Orvek", "custom" },
        { documents, "custom" },
        { folder / "Orvek", "custom" },
    };
    for (const auto& [path, value] : rows) {
        EXPECT_EQ(model->analyticsFolder(path), value) << path;
    }
}

TEST_F(AppModelSmallMembersTest, ExtraSettingParametersWinOverTheBaseOnes)
{
    model->legalAccepted = true;
    start(testing::fullConfiguration);
    scheduler.runUntilIdle();
    transport->payloads.clear();
    // The base parameters would give a new_value of "14". The extra one has the same key and
    // replaces it, so three parameters arrive and new_value is "30".
    model->reportSettingChange("retention_days", "7", "14", { { "new_value", "30" } });
    scheduler.runUntilIdle();
    std::vector<AnalyticsPayload::Parameters> changes;
    for (const auto& payload : transport->payloads) {
        if (payload.event == ProductEvent::settingChanged) {
            changes.push_back(payload.parameters);
        }
    }
    // Stops the test here on a wrong count, since the next line reads the first element.
    ASSERT_EQ(changes.size(), 1u);
    const auto& parameters = changes[0];
    EXPECT_EQ(parameters, (AnalyticsPayload::Parameters { { "setting_name", "retention_days" },
                              { "previous_value", "7" }, { "new_value", "30" } }));
}

TEST_F(AppModelSmallMembersTest, ShortcutCallbacksIgnoreUnknownIdsAndAGoneModel)
{
    std::vector<std::string> routed;
    model->onToggle = [&routed] { routed.push_back("toggle"); };
    model->onCaptureManual = [&routed](bool draw) { routed.push_back(draw ? "draw" : "capture"); };
    model->registerShortcuts();
    // This copy keeps the controller alive after the model is reset, so that its callbacks can be
    // run with no model behind them.
    auto controller = model->shortcutController;
    // Ids must match exactly: a capital letter or a trailing space makes them unknown, and an
    // unknown id leaves no message either.
    for (const char* id : { "", "Record", "pause", "record " }) {
        controller->trigger(id);
    }
    EXPECT_TRUE(routed.empty());
    EXPECT_FALSE(model->recording);
    EXPECT_EQ(model->message(), "");

    // Once the model is gone the callbacks do nothing.
    model.reset();
    scheduler.runUntilIdle();
    controller->trigger("record");
    controller->drawPhase(ModifierGestureDecision::Output::tap);
    controller->notify("Shortcut unavailable.");
    EXPECT_TRUE(routed.empty());
}

TEST_F(AppModelSmallMembersTest, PermissionSettingsShowsTheSetupAndItsWindow)
{
    // Two panels share the title on purpose. The one made first is expected to become key, so the
    // order of these lines matters.
    auto other = panel("Something else");
    auto main = panel("Orvek");
    auto second = panel("Orvek");
    // Makes another panel key beforehand, so that main can only have become key through
    // permissionSettings.
    other->makeKeyAndOrderFront();
    model->permissionSettings();
    scheduler.runUntilIdle();
    EXPECT_TRUE(model->permissions->showingSetup());
    EXPECT_TRUE(main->isKeyWindow());
    EXPECT_FALSE(second->isKeyWindow());
    EXPECT_EQ(workspace->activationRequests(), std::vector<std::int32_t> { workspace->currentProcessIdentifier() });

    // No window of that title: only the activation.
    main->close();
    second->close();
    other->makeKeyAndOrderFront();
    model->permissionSettings();
    scheduler.runUntilIdle();
    EXPECT_TRUE(other->isKeyWindow());
    // The requests add up over the test: one from the first call and one from this call, which
    // found no window to bring forward.
    EXPECT_EQ(workspace->activationRequests().size(), 2u);
}

} // namespace
} // namespace orvek

// Building the app model: storage preparation, the first-launch flag, fixture mode, store and
// export roots, storage failures, the services and the shortcut routes.

#include "AppServicesTestSupport.h"
#include "PermissionControllerTestSupport.h"

#include "OrvekNative/Services/LegalAcceptance.h"
#include "Platform/Files/CocoaError.h"
#include "Platform/Pasteboard/PasteboardModel.h"
#include "TestSupport/ExpectError.h"

#include <fstream>

namespace orvek {
namespace {

namespace files = platform::files;

// Builds complete models on folders below the test's own, with in-memory permissions and recorded
// fatal and exit calls. A test adjusts standardDependencies() and passes the result to build(),
// which keeps the newest model in `built`.
class AppModelConstructionTest : public testing::AppServicesFixture {
protected:
    AppModelConstructionTest()
    {
        screen->setScreens({ mainScreen });
        screen->setApplicationWindows(windows);
        // The permission host is shared by the whole process, so it is installed before any model
        // is built and put back in the destructor.
        installNativePermissionHost({ permissionStore, workspace, screen });
    }
    ~AppModelConstructionTest() override
    {
        // The order matters. The model goes first, then the work it left queued is run while the
        // fixture's members still exist, and only then does the process get its own permission
        // host back.
        built.reset();
        scheduler.runUntilIdle();
        installNativePermissionHost(NativePermissionHost::process());
    }

    // The standard storage under the test's folders: no store given, the test's bundle, user
    // folders, permission environment and services.
    AppModel::Dependencies standardDependencies(std::vector<std::string> extraArguments = {}, bool services = true)
    {
        auto built = dependencies();
        // Without a store the model has to prepare its own below the user folders, and that is
        // what most tests here examine.
        built.store = nullptr;
        built.startServices = services;
        // The user folders, and the notification center further down, are passed as plain pointers
        // to fixture members, so the model must not outlive the fixture.
        built.directories = &userDirectories;
        built.bundle = platform::Bundle(folder / "Orvek.app",
            platform::Json { { "CFBundleIdentifier", "com.mivoscorp.orvek" }, { "CFBundleShortVersionString", "1.2.3" } });
        for (auto& argument : extraArguments) {
            built.arguments.push_back(std::move(argument));
        }
        built.permissions.probes = script.probes();
        built.permissions.clock = scheduler.clock();
        built.permissions.notifications = &notifications;
        built.permissions.windows = windows;
        // Reads the member at the time of the call, so a test can change `documents` between two
        // builds.
        built.documentsAccess = [this] { return documents; };
        // Counting the calls shows whether the model asked for its services at all. The inner
        // closure holds the transport itself and not the fixture, and the events sent through it
        // can be read by the test.
        built.makeServices = [this](const std::shared_ptr<AppModel>& model) {
            auto services = testDependencies();
            services.bundle = bundle(testing::fullConfiguration);
            auto transport = this->transport;
            services.analytics.makeTransport = [transport] { return transport; };
            ++servicesMade;
            return AppServices::create(model, std::nullopt, services);
        };
        // Recording the message lets the test go on. Creation still fails, because StorageFailure
        // is thrown as well.
        built.fatal = [this](const std::string& message) { fatalMessages.push_back(message); };
        built.exit = [this](int status) { exitStatuses.push_back(status); };
        return built;
    }

    std::shared_ptr<AppModel> build(AppModel::Dependencies given)
    {
        static_cast<void>(QZConsumePermissionChange());
        // The previous model is released only once the new one exists, so the two overlap for a
        // moment. If creation throws, `built` keeps the earlier model and the queued work below is
        // not run.
        built = AppModel::create(std::move(given));
        scheduler.runUntilIdle();
        return built;
    }

    std::filesystem::path applicationSupport() const { return folder / "AS"; }
    std::filesystem::path storageRoot() const { return applicationSupport() / "Orvek" / "Native"; }
    std::filesystem::path documentsFolder() const { return folder / "home" / "Documents"; }
    // A flag that is absent counts as not pending, so removing the key is the same as clearing it.
    bool firstLaunchPending() const { return preferences->boolean("orvek.analytics.firstLaunchPending") == true; }

    platform::FixedUserDirectories userDirectories { folder / "AS", folder / "home" };
    AppModel::DocumentsAccess documents = AppModel::DocumentsAccess::granted;
    // Declared before the workspace, which takes its address. In the same way the screen comes
    // before the windows that are made from it.
    platform::NotificationCenter notifications;
    const platform::ScreenInfo mainScreen { 1, { { 0, 0 }, { 1920, 1080 } }, { { 0, 0 }, { 1920, 1056 } }, 1 };
    std::shared_ptr<platform::ScreenCaptureModel> screen = std::make_shared<platform::ScreenCaptureModel>();
    std::shared_ptr<platform::ApplicationWindows> windows = std::make_shared<platform::ApplicationWindows>(screen);
    std::shared_ptr<platform::WorkspaceModel> workspace = std::make_shared<platform::WorkspaceModel>(&notifications);
    std::shared_ptr<platform::PermissionStore> permissionStore = platform::PermissionStore::memory();
    testing::ScriptedPermissionProbes script;
    std::vector<std::string> fatalMessages;
    std::vector<int> exitStatuses;
    int servicesMade = 0;
    // Declared last and therefore destroyed first among these members, although the destructor has
    // normally emptied it already.
    std::shared_ptr<AppModel> built;
};

TEST_F(AppModelConstructionTest, FirstLaunchThenSecondLaunch)
{
    // Left over from an imagined earlier install. A fresh storage folder has to clear it, while
    // the second launch below has to keep it.
    preferences->setBoolean(PermissionController::setupCompleteKey, true);
    auto first = build(standardDependencies());
    EXPECT_TRUE(fatalMessages.empty());
    EXPECT_TRUE(firstLaunchPending());
    // A fresh install forgets an earlier completed permission setup.
    EXPECT_FALSE(preferences->object(PermissionController::setupCompleteKey));
    EXPECT_FALSE(first->fixtureMode());
    // Requested only reflects the dependency flag. Whether services are made depends on the
    // accepted terms too, which is why the count stays at zero.
    EXPECT_TRUE(first->servicesRequested);
    EXPECT_EQ(first->store()->root(), files::standardizedPath(storageRoot() / "Sessions"));
    ASSERT_TRUE(first->store()->exports());
    EXPECT_EQ(first->store()->exports()->preferredRoot(), documentsFolder() / "Orvek");
    EXPECT_EQ(first->store()->exports()->fallbackRoot(), applicationSupport() / "Orvek" / "Recordings");
    EXPECT_EQ(servicesMade, 0); // terms not accepted

    // No services exist here to send the first launch event and clear the flag, so the test
    // removes it. If the second build set it again, the check below would fail.
    preferences->removeObject("orvek.analytics.firstLaunchPending");
    preferences->setBoolean(PermissionController::setupCompleteKey, true);
    build(standardDependencies());
    EXPECT_FALSE(firstLaunchPending());
    EXPECT_EQ(preferences->boolean(PermissionController::setupCompleteKey), true);
}

// Shows how arguments, a given store and prepared storage combine. A given store gets no export
// roots, and in the rows without prepared storage it also suppresses the first-launch flag.
TEST_F(AppModelConstructionTest, WhatArgumentsAndStorageChange)
{
    auto other = std::make_shared<SessionStore>(folder / "Other" / "Sessions", scheduler.clock());
    auto preparedStore = std::make_shared<SessionStore>(folder / "Prepared" / "Sessions", scheduler.clock());
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        bool services;
        bool override;
        // Two levels: nothing means no prepared storage is passed, while true or false is the
        // `freshInstall` value inside it, which then decides the first-launch flag.
        std::optional<bool> prepared; // its freshInstall
        bool fixture;
        bool firstLaunch;
        std::shared_ptr<SessionStore> store; // nullptr: the standard one
        bool exports;
    };
    // Fixture mode follows from a snapshot or verify argument or from services being off, not from
    // the store. In the last row the prepared store is the one used, but the given one still keeps
    // exports away.
    const Row rows[] = {
        { "window application", {}, true, false, std::nullopt, false, true, nullptr, true },
        { "snapshot", { "--snapshot" }, true, false, std::nullopt, true, false, nullptr, true },
        { "verify audio alone", { "--verify-audio" }, true, false, std::nullopt, true, false, nullptr, true },
        { "verify audio with one argument", { "--verify-audio", "in.caf" }, true, false, std::nullopt, true, false,
            nullptr, true },
        { "no services", {}, false, false, std::nullopt, true, false, nullptr, true },
        { "store given", {}, true, true, std::nullopt, false, false, other, false },
        { "store given, no services", {}, false, true, std::nullopt, true, false, other, false },
        { "prepared, fresh", { "--electron-helper" }, true, false, true, false, true, preparedStore, true },
        { "prepared, not fresh", { "--electron-helper" }, true, false, false, false, false, preparedStore, true },
        { "prepared and given", { "--electron-helper" }, true, true, true, false, true, preparedStore, false },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Folders and preferences start empty for each row. Otherwise the standard storage would
        // be a fresh install only in the first row, and the flag could be left over from an
        // earlier one.
        std::filesystem::remove_all(applicationSupport());
        preferences = std::make_shared<platform::MemoryPreferences>();
        auto given = standardDependencies(row.arguments, row.services);
        given.store = row.override ? other : nullptr;
        if (row.prepared) {
            given.preparedStorage = PreparedAppStorage { preparedStore, *row.prepared };
        }
        auto model = build(given);
        EXPECT_TRUE(fatalMessages.empty());
        EXPECT_EQ(model->fixtureMode(), row.fixture);
        EXPECT_EQ(firstLaunchPending(), row.firstLaunch);
        EXPECT_EQ(model->servicesRequested, row.services);
        if (row.store) {
            EXPECT_EQ(model->store(), row.store);
        } else {
            EXPECT_EQ(model->store()->root(), files::standardizedPath(storageRoot() / "Sessions"));
        }
        EXPECT_EQ(static_cast<bool>(model->store()->exports()), row.exports);
        // "--verify-audio" without two arguments after it verifies nothing and never ends the process.
        EXPECT_TRUE(exitStatuses.empty());
        // `other` and `preparedStore` are shared between rows, so export roots set in one would
        // still be there in the next. The last row, which expects none, follows two that set them.
        // The void() gives both branches the same type.
        row.store ? row.store->setExports(nullptr) : void();
    }
}

// A stored save folder is used as the preferred root unless it lies inside the app's own storage
// root; then the fallback takes its place.
TEST_F(AppModelConstructionTest, SaveFolderAndDocumentsAccess)
{
    const auto fallback = applicationSupport() / "Orvek" / "Recordings";
    struct Row {
        std::string stored;
        std::filesystem::path preferred;
    };
    // The first three spell a folder inside the storage root differently: plain, with a trailing
    // slash and with a ".." step. "x/../Orvek" has to be reduced to "Orvek" before the comparison.
    // The last lies outside and is kept.
    const Row rows[] = {
        { (storageRoot() / "Orvek" / "Recordings").string(), fallback },
        { (storageRoot() / "Orvek").string() + "/", fallback },
        { (storageRoot() / "x" / ".." / "Orvek").string(), fallback },
        { (folder / "Exports").string(), folder / "Exports" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.stored);
        // Written before the build, since the save folder is read while the model is created.
        preferences->setString("saveFolderPath", row.stored);
        auto model = build(standardDependencies({}, false));
        EXPECT_EQ(model->store()->exports()->preferredRoot(), row.preferred);
    }

    // A save folder inside Documents is accepted; without Documents access it cannot be made, so
    // the first publication moves to the fallback root.
    preferences->setString("saveFolderPath", (documentsFolder() / "Walkthroughs").string());
    documents = AppModel::DocumentsAccess::denied;
    auto model = build(standardDependencies({}, false));
    auto exports = model->store()->exports();
    EXPECT_EQ(exports->preferredRoot(), documentsFolder() / "Walkthroughs");
    Session session(scheduler.clock()->date());
    // Creating a session triggers the first publication. Until then the preferred root still names
    // the Documents folder, even though access is denied.
    model->store()->create(session);
    EXPECT_FALSE(std::filesystem::exists(documentsFolder() / "Walkthroughs"));
    EXPECT_FALSE(exports->notice().empty());
    EXPECT_TRUE(std::filesystem::exists(fallback));

    documents = AppModel::DocumentsAccess::granted;
    // A new model starts again with the preferred root, so granting access is enough for the
    // folder to be made.
    model = build(standardDependencies({}, false));
    Session another(scheduler.clock()->date());
    model->store()->create(another);
    EXPECT_TRUE(std::filesystem::exists(documentsFolder() / "Walkthroughs"));
}

TEST_F(AppModelConstructionTest, StorageFailuresReachTheFatalHandler)
{
    // The storage root cannot be made: a file sits where its parent should be.
    files::createDirectory(applicationSupport(), files::IntermediateDirectories::create);
    // The storage root is "Orvek/Native", so a plain file named "Orvek" prevents the folder from
    // being made.
    files::writeFile(applicationSupport() / "Orvek", "not a folder", files::WriteOption::plain);
    EXPECT_THROW(build(standardDependencies({ "--snapshot" })), AppModel::StorageFailure);
    // The handler must be called exactly once before the exception leaves create().
    ASSERT_EQ(fatalMessages.size(), 1u);
    // Only the start is compared, so the detail after the colon is free to vary.
    EXPECT_TRUE(fatalMessages[0].starts_with("Cannot create local storage: ")) << fatalMessages[0];

    // The earlier product's folder cannot be moved into place.
    fatalMessages.clear();
    files::createDirectory(applicationSupport() / "Quenby", files::IntermediateDirectories::create);
    // The plain file at "Orvek" from the first case is still there. Together with this older
    // folder it makes the migration fail, and the message says so instead of reporting a creation
    // failure.
    files::writeFile(applicationSupport() / "Quenby" / "sessions.sqlite", "x", files::WriteOption::plain);
    EXPECT_THROW(build(standardDependencies()), AppModel::StorageFailure);
    ASSERT_EQ(fatalMessages.size(), 1u);
    EXPECT_TRUE(fatalMessages[0].starts_with("Cannot migrate local storage: ")) << fatalMessages[0];
}

TEST_F(AppModelConstructionTest, ServicesWithAcceptedTermsAndTheShortcutRoutes)
{
    // Accepted before the build, because the services are made while the model is being created
    // and its queued work runs.
    ASSERT_TRUE(LegalAcceptance::accept(LegalAcceptance::currentVersion, *preferences, scheduler.clock()->date()));
    auto model = build(standardDependencies());
    EXPECT_EQ(servicesMade, 1);
    ASSERT_TRUE(model->appServices);
    EXPECT_TRUE(model->policyAccessCheck);
    // The fresh install's firstLaunch went out once and its flag is gone; the settings snapshot
    // followed.
    EXPECT_FALSE(firstLaunchPending());
    EXPECT_EQ(std::ranges::count(transport->events, "first_launch"), 1);
    EXPECT_EQ(std::ranges::count(transport->events, "settings_snapshot"), 1);

    std::vector<std::string> routed;
    model->onToggle = [&routed] { routed.push_back("toggle"); };
    model->onCaptureManual = [&routed](bool draw) { routed.push_back(draw ? "draw" : "capture"); };
    model->onDrawShortcut = [&routed](ModifierGestureDecision::Output output) { routed.push_back(toString(output)); };
    auto& shortcuts = *model->shortcutController;
    // "capture" and "draw" share one callback and differ only in its argument. "other" matches no
    // route, so four triggers add only three entries to the list.
    for (const char* id : { "record", "capture", "draw", "other" }) {
        shortcuts.trigger(id);
    }
    // Phases of the draw gesture take a separate path with their own callback, and the output
    // value arrives unchanged.
    shortcuts.drawPhase(ModifierGestureDecision::Output::holdStart);
    EXPECT_EQ(routed, (std::vector<std::string> { "toggle", "capture", "draw", toString(ModifierGestureDecision::Output::holdStart) }));
    // One call has to reach both the general message and the notice.
    shortcuts.notify("Shortcut unavailable.");
    EXPECT_EQ(model->message(), "Shortcut unavailable.");
    EXPECT_EQ(model->noticeMessage, "Shortcut unavailable.");

    // The callbacks hold the model weakly.
    std::weak_ptr<AppModel> weak = model;
    // `built` and `model` are the two strong references held by the test. With both gone, any
    // callback that still owned the model would keep it alive and fail the check.
    built.reset();
    model.reset();
    EXPECT_TRUE(weak.expired());
}

TEST_F(AppModelConstructionTest, PreparationWaitsUntilThePermissionSetupCompletes)
{
    ASSERT_TRUE(LegalAcceptance::accept(LegalAcceptance::currentVersion, *preferences, scheduler.clock()->date()));
    auto model = build(standardDependencies());
    int loads = 0;
    // Can be replaced after the build because preparation has not started: the permission setup is
    // still on screen. The counter then shows when loading really begins.
    model->modelLoader = [&loads]() -> platform::Awaitable<void> {
        ++loads;
        co_return;
    };
    scheduler.runUntilIdle();
    ASSERT_TRUE(model->permissions->visible());
    EXPECT_EQ(loads, 0);

    // Finishing the setup is the only step between zero loads and one, so it is what releases the
    // waiting preparation.
    model->permissions->finishSetup(model->options());
    scheduler.runUntilIdle();
    EXPECT_FALSE(model->permissions->visible());
    EXPECT_EQ(loads, 1);
    EXPECT_TRUE(model->ready);
}

TEST_F(AppModelConstructionTest, TheSweepTimerRunsEveryMinuteWhileTheModelLives)
{
    auto model = build(standardDependencies({}, true));
    // The session is 40 days old and is kept for 30, so it expired ten days ago.
    Session expired(scheduler.clock()->date().addingTimeInterval(-40 * 86'400.0));
    expired.retentionDays = 30;
    model->store()->create(expired);
    // Creating an expired session does not remove it. This makes sure that the removal seen below
    // comes from the timer, one minute later.
    ASSERT_TRUE(model->store()->contains(expired.id));
    scheduler.advance(std::chrono::seconds(60));
    EXPECT_FALSE(model->store()->contains(expired.id));
}

TEST_F(AppModelConstructionTest, TheGivenBackEndsAreUsedAndWithoutThemNothingOfTheProcessIsReachedFor)
{
    // Given: the model copies, opens and loads through what it was handed.
    auto given = standardDependencies({}, false);
    auto pasteboard = std::make_shared<platform::PasteboardModel>();
    given.resultPasteboard = pasteboard;
    given.workspace = workspace;
    given.speechModelsFolder = folder / "Installed Models";
    int loads = 0;
    given.modelLoader = [&loads]() -> platform::Awaitable<void> {
        ++loads;
        co_return;
    };
    auto model = build(given);
    EXPECT_EQ(model->resultPasteboard, pasteboard);
    EXPECT_EQ(model->workspace, workspace);
    EXPECT_EQ(model->modelsFolder(), folder / "Installed Models");
    // The closure holds the model, and the task is kept in a variable so that it stays alive while
    // the scheduler runs it.
    auto preparation = platform::Task<void>::spawn(platform::mainExecutor(), [model] { return model->prepare(); });
    scheduler.runUntilIdle();
    EXPECT_EQ(loads, 1);
    EXPECT_TRUE(model->ready.get());
    model->permissionSettings();
    // Opening the permission settings asks the given workspace once to activate this very process.
    EXPECT_EQ(workspace->activationRequests(), (std::vector<std::int32_t> { workspace->currentProcessIdentifier() }));

    // Not given: in-process stand-ins. Copies are refused (as on a machine without a display),
    // nothing is opened on the desktop, and the models are the bundle's.
    built.reset();
    model.reset();
    scheduler.runUntilIdle();
    auto bare = build(standardDependencies({}, false));
    ASSERT_TRUE(bare->resultPasteboard && bare->workspace);
    EXPECT_FALSE(bare->resultPasteboard->setString("prompt"));
    EXPECT_TRUE(std::dynamic_pointer_cast<platform::WorkspaceModel>(bare->workspace));
    EXPECT_EQ(bare->modelsFolder().filename(), "Models");
    EXPECT_FALSE(bare->modelLoader);
}

TEST_F(AppModelConstructionTest, StartingTheServicesRemovesMovieStagingLeftByAnEarlierProcess)
{
    // The first launch makes the store; a later process finds a staging folder that a recording
    // killed in its middle left in its session folder.
    build(standardDependencies());
    // Only a folder with a session-like name is made; no session is stored under it. The paths are
    // copies and stay valid when the next build replaces `built`.
    const auto session = built->store()->root() / platform::UUID::generate().uuidString();
    const auto staging = session / (".movie-" + platform::UUID::generate().uuidString());
    std::filesystem::create_directories(staging);
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before the next model looks at it.
    std::ofstream(staging / "screen.mp4") << "partial";
    std::ofstream(session / "frames.jsonl") << "{}\n";

    // Without its services (a fixture), the model leaves it; with them, it is gone.
    build(standardDependencies({}, false));
    EXPECT_TRUE(std::filesystem::exists(staging));
    build(standardDependencies());
    EXPECT_FALSE(std::filesystem::exists(staging));
    // The cleanup takes the staging folder only. Other files in the same session folder have to
    // survive.
    EXPECT_TRUE(std::filesystem::exists(session / "frames.jsonl"));
}

} // namespace
} // namespace orvek

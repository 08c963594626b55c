// The model's service-policy commands, the relaunch after a permission grant, and bringing the
// main window and the settings forward.

#include "AppServicesTestSupport.h"

#include "Platform/Files/FileSystem.h"

#include <fstream>
#include <unistd.h>

namespace orvek {
namespace {

namespace files = platform::files;
using Json = platform::Json;

// Exercises the model's commands around the service policy, the restart after a permission grant
// and the showing of windows, with every outward effect recorded. Window titles, terminations and
// host events land in fixture members, and a small shell script takes the place of the relaunch
// helper and writes its arguments to a file. Most tests put the model into a state, issue a
// command and read those records. Models with the Electron argument send host events where the
// others show a window or start the helper. The records belong to the fixture, so they add up over
// several models in one test until they are cleared.
class AppModelPolicyTest : public testing::AppServicesFixture {
protected:
    // Replaces the base fixture's model, since the bundle, arguments and recording functions are
    // handed over when a model is created.
    AppModelPolicyTest() { model = policyModel(); }

    // A model on a bundle of its own ("Relay.app", display name "Orvek Test"), whose window and
    // termination seams are recorded; `arguments` after the executable path.
    std::shared_ptr<AppModel> policyModel(std::vector<std::string> arguments = {})
    {
        // The extra arguments are appended to those already in the dependencies, which keeps the
        // executable path in front.
        auto given = dependencies();
        given.bundle = platform::Bundle(bundleFolder(), Json { { "CFBundleDisplayName", "Orvek Test" } });
        for (auto& argument : arguments) {
            given.arguments.push_back(std::move(argument));
        }
        given.showWindows = [this](const std::string& title) { shownTitles.push_back(title); };
        // Counting takes the place of ending the process, which here would be the test run itself.
        given.terminate = [this] { ++terminations; };
        auto made = makeModel(given);
        made->hostEvent = [this](const std::string& event, const Json& payload) {
            hostEvents.emplace_back(event, payload);
        };
        return made;
    }

    std::filesystem::path bundleFolder() const { return folder / "Relay.app"; }
    // The model looks for its helper inside its own bundle, so the script has to be installed at
    // exactly this path to be started.
    std::filesystem::path helper() const { return bundleFolder() / "Contents" / "MacOS" / "Kestrin"; }
    std::filesystem::path recordedArguments() const { return folder / "relaunch-arguments.txt"; }

    // A stand-in for the relaunch helper that writes its arguments, one a line, and ends.
    void installHelper()
    {
        files::createDirectory(helper().parent_path(), files::IntermediateDirectories::create);
        // The shell's printf repeats its format for each argument, so every argument gets a line
        // of its own even when it contains spaces. The output path stands in single quotes and
        // therefore must not contain one.
        files::writeFile(helper(), "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + recordedArguments().string() + "'\n",
            files::WriteOption::plain);
        // Without the execute permission the script could not be started as a program.
        std::filesystem::permissions(helper(), std::filesystem::perms::owner_all);
    }

    // Gives an empty list when the file does not exist. Read it only after the helper has ended,
    // or lines may still be missing.
    std::vector<std::string> helperArguments()
    {
        std::vector<std::string> lines;
        std::ifstream input(recordedArguments());
        for (std::string line; std::getline(input, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    std::vector<std::string> shownTitles;
    int terminations = 0;
    std::vector<std::pair<std::string, Json>> hostEvents;
};

TEST_F(AppModelPolicyTest, AnUnparsableLatestVersionCountsAsZero)
{
    // "soon" counts as zero, which lies below the minimum of 1.0.0, so the minimum becomes the
    // target. The running version already equals it, and no update is offered.
    model->applyServicePolicy({ "soon", "1.0.0", true, true, "" }, "1.0.0");
    EXPECT_EQ(model->updateTargetVersion, "1.0.0");
    EXPECT_EQ(model->updateMinimumVersion, "1.0.0");
    EXPECT_FALSE(model->updateAvailable);
    EXPECT_EQ(model->serviceNotice, "");
}

TEST_F(AppModelPolicyTest, CommandsForwardOnlyToRunningProductServices)
{
    model->legalAccepted = true;
    model->checkForUpdates();
    model->openUpdateDownload();
    // The refresh is a coroutine and advances only while the scheduler runs. Without services it
    // still has to finish, and without a fetch.
    auto refresh = platform::Task<void>::spawn(platform::mainExecutor(), [this] { return model->refreshServices(); });
    scheduler.runUntilIdle();
    EXPECT_TRUE(refresh.isFinished());
    EXPECT_TRUE(hostEvents.empty());
    EXPECT_EQ(remote->fetches, 0);

    // Documents are handed out in order: the first answers the start-up refresh and gives 1.4.0,
    // the second answers the forced refresh and gives 1.5.0.
    remote->documents = { testing::policyDocument, R"({"min":"1.0.0","latest":"1.5.0"})" };
    start(testing::fullConfiguration);
    scheduler.runUntilIdle();
    ASSERT_EQ(remote->fetches, 1); // the start-up refresh
    ASSERT_EQ(model->updateTargetVersion, "1.4.0");
    // Removes host events sent during start-up, so that the two commands account for both entries
    // checked below.
    hostEvents.clear();
    model->checkForUpdates();
    model->openUpdateDownload();
    ASSERT_EQ(hostEvents.size(), 2u);
    EXPECT_EQ(hostEvents[0].first, "checkForUpdates");
    EXPECT_EQ(hostEvents[1].first, "openUpdateDownload");

    // Forced: within the usual 300 s between attempts, the policy is fetched again and applied.
    refresh = platform::Task<void>::spawn(platform::mainExecutor(), [this] { return model->refreshServices(); });
    scheduler.runUntilIdle();
    ASSERT_TRUE(refresh.isFinished());
    refresh.result();
    EXPECT_EQ(remote->fetches, 2);
    EXPECT_EQ(model->updateTargetVersion, "1.5.0");
}

TEST_F(AppModelPolicyTest, RestartStartsTheHelperWithItsThreeArgumentsThenTerminates)
{
    installHelper();
    model->restartForPermissions();
    ASSERT_TRUE(model->relaunchHelper);
    // The helper runs as a separate process; its argument file is complete only once it has
    // exited.
    EXPECT_TRUE(model->relaunchHelper->waitUntilExit().isSuccess());
    // The path handed to the helper is the resolved one. The temporary folder may be reached
    // through a symbolic link, so the expected value is resolved the same way.
    const auto bundlePath = std::filesystem::weakly_canonical(bundleFolder()).string();
    EXPECT_EQ(helperArguments(), (std::vector<std::string> { "--relaunch", std::to_string(::getpid()), bundlePath }));
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(model->message(), "");
}

TEST_F(AppModelPolicyTest, RestartWithoutTheHelperAsksTheUserToReopen)
{
    // No script is installed here, so the start fails. The model must then not terminate, as
    // nothing would open it again, and asks the user by the bundle's display name.
    model->restartForPermissions();
    EXPECT_FALSE(model->relaunchHelper);
    EXPECT_EQ(terminations, 0);
    EXPECT_EQ(model->message(), "Please quit and reopen Orvek Test to finish enabling permissions.");
    EXPECT_EQ(model->noticeMessage, model->message());
}

TEST_F(AppModelPolicyTest, RestartIsRefusedWhileBusyAndIsAHostEventInElectronMode)
{
    // With a helper in place, a restart that does not happen can only be due to the refusal, not
    // to a missing file.
    installHelper();
    struct Row {
        const char* name;
        std::function<void(AppModel&)> setUp;
    };
    // Each row sets one blocking condition by itself. The movie row stores an empty task, so an
    // entry in the map is enough to refuse, whether or not it is running.
    const Row refused[] = {
        { "recording", [](AppModel& model) { model.recording = true; } },
        { "busy", [](AppModel& model) { model.busy = true; } },
        { "writing a movie",
            [](AppModel& model) { model.movieTasks[platform::UUID::generate()] = platform::Task<void> {}; } },
    };
    for (bool electron : { false, true }) {
        for (const auto& row : refused) {
            SCOPED_TRACE(std::string(row.name) + (electron ? " (Electron)" : ""));
            // A new model for each of the six combinations keeps the state set by one row out of
            // the next.
            model = policyModel(electron ? std::vector<std::string> { "--electron-helper" } : std::vector<std::string> {});
            row.setUp(*model);
            model->restartForPermissions();
            EXPECT_FALSE(model->relaunchHelper);
            EXPECT_EQ(model->message(), "");
        }
    }
    // These totals cover all six refusals together: no termination, no host event and no helper
    // output.
    EXPECT_EQ(terminations, 0);
    EXPECT_TRUE(hostEvents.empty());
    EXPECT_FALSE(std::filesystem::exists(recordedArguments()));

    // The same mode without a blocking condition hands the restart to the host, which shows that
    // the refusals above came from the rows' states.
    model = policyModel({ "--electron-helper" });
    model->restartForPermissions();
    EXPECT_FALSE(model->relaunchHelper);
    EXPECT_EQ(terminations, 0);
    ASSERT_EQ(hostEvents.size(), 1u);
    EXPECT_EQ(hostEvents[0].first, "restart");
    EXPECT_EQ(hostEvents[0].second, Json::object());
}

TEST_F(AppModelPolicyTest, MainWindowAndSettings)
{
    model->legalAccepted = true;
    start(testing::fullConfiguration);
    scheduler.runUntilIdle();
    transport->events.clear();

    model->showMainWindow();
    EXPECT_EQ(shownTitles, std::vector<std::string> { "Orvek Test" });

    // Opening the settings counts once while they stay shown; each request opens them at their
    // start and brings the window forward.
    model->shortcutSettingsRequest = "record";
    model->showSettings();
    // Set again between the two calls, so the empty value below proves that a repeated request
    // clears it too.
    model->shortcutSettingsRequest = "draw";
    model->showSettings();
    EXPECT_TRUE(model->showingSettings);
    EXPECT_EQ(model->shortcutSettingsRequest, "");
    // One title from showMainWindow and one from each of the two showSettings calls make 3,
    // although the opening was counted once.
    EXPECT_EQ(shownTitles.size(), 3u);
    EXPECT_EQ(std::ranges::count(transport->events, "settings_opened"), 1);
    // Closing the settings ends the period in which repeats are not counted, so the next request
    // raises the count to 2.
    model->showingSettings = false;
    model->showSettings();
    EXPECT_EQ(std::ranges::count(transport->events, "settings_opened"), 2);

    // Electron mode shows no native window.
    shownTitles.clear();
    hostEvents.clear();
    model = policyModel({ "--electron-helper" });
    model->showSettings();
    EXPECT_TRUE(shownTitles.empty());
    ASSERT_EQ(hostEvents.size(), 1u);
    EXPECT_EQ(hostEvents[0].first, "showMain");
    EXPECT_EQ(hostEvents[0].second, Json::object());
}

} // namespace
} // namespace orvek

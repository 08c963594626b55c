/*
 * Starts the service coordinator from different AppServices.json texts and checks what it does to
 * the model, the files on disk and the analytics events. Starting it creates the policy client,
 * the analytics and the receipt as the configuration allows, and queues a first refresh. That
 * refresh and the later timer ticks write status, versions and blocking into the model. Two clocks
 * rule the behaviour: fetches keep 300 s apart unless forced, and a receipt not verified for 24
 * hours blocks the app. A test therefore scripts the remote documents first, then starts the
 * services, and then drives the scheduler.
 */
#include "AppServicesTestSupport.h"

#include "CaptureCore/Services/AppPolicyFreshness.h"
#include "OrvekNative/Services/AnalyticsWorkerTransport.h"
#include "OrvekNative/Services/AppServices.h"
#include "TestSupport/ScopedEnvironmentVariable.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/PropertyList/PropertyList.h"

#include <fstream>
#include <sys/stat.h>

namespace orvek {
namespace {

using namespace std::chrono_literals;
using platform::Awaitable;
using platform::Json;
namespace files = platform::files;
using testing::fullConfiguration;
using testing::policyDocument;

// Accepts the terms up front, because without them the coordinator does nothing. A test that
// replaces the model has to accept them again on the new one.
class AppServicesTest : public testing::AppServicesFixture {
protected:
    AppServicesTest() { model->legalAccepted = true; }
};

// Uses a real child process and the process-wide main bundle instead of the recording transport,
// so it also covers finding and launching the worker.
TEST_F(AppServicesTest, TheDefaultsStartTheMainBundlesWorkerAndItHearsAppOpened)
{
    auto main = bundle(fullConfiguration);
    auto worker = main.bundleURL() / AnalyticsWorkerTransport::workerPath;
    // The parent folder has to exist first, since copying a file does not create it.
    files::createDirectory(worker.parent_path(), files::IntermediateDirectories::create);
    std::filesystem::copy_file(ORVEK_STUB_WORKER, worker);
    // The stub writes each line into a FIFO: reading it waits for the line itself.
    auto log = folder / "worker.fifo";
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    // Both variables are set before the services start, because a child process takes its
    // environment over at launch.
    orvek::testing::ScopedEnvironmentVariable stubLog("ORVEK_STUB_WORKER_LOG", log.c_str());
    orvek::testing::ScopedEnvironmentVariable support("ORVEK_APP_SUPPORT_PATH", (folder / "support").c_str());
    platform::Bundle::setMainBundle(main);

    // Passing no bundle makes the services use the main bundle set just above, which holds both
    // the configuration and the worker.
    auto services = AppServices::create(model, std::nullopt, testDependencies());
    scheduler.runUntilIdle();
    // Opening a FIFO for reading blocks until a writer opens it, so this waits for the worker
    // without a sleep or a retry loop.
    std::ifstream lines(log);
    std::string line;
    EXPECT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, R"({"event":"app_opened","parameters":{}})");
    lines.close();
    services.reset();
    // The main bundle is shared by the whole process, so it is cleared for the tests that follow,
    // after the services using it are released.
    platform::Bundle::setMainBundle(std::nullopt);
    std::ifstream home(log.string() + ".home");
    std::getline(home, line);
    // The worker's home directory is expected to be a container folder beneath the support path
    // set above, and not the home of the user running the tests.
    EXPECT_EQ(line, (folder / "support" / "Library" / "Containers" / "com.mivoscorp.orvek" / "Data").string());
}

TEST_F(AppServicesTest, TermsNotAcceptedLeaveTheCoordinatorInert)
{
    // Undoes the fixture's acceptance. This must come before the start, which is when the
    // coordinator decides whether to do anything.
    model->legalAccepted = false;
    auto services = start(fullConfiguration);
    scheduler.runUntilIdle();
    EXPECT_FALSE(services->hasTimer());
    EXPECT_FALSE(model->policyAccessCheck);
    EXPECT_FALSE(services->client());
    EXPECT_FALSE(services->analytics());
    // Not even the receipt is written, so the 24 hours do not begin to run before the terms are
    // accepted.
    EXPECT_FALSE(std::filesystem::exists(servicesFolder()));
    EXPECT_EQ(remote->fetches, 0);
}

TEST_F(AppServicesTest, ConfigurationsWithoutRemotePolicy)
{
    struct Row {
        const char* name;
        std::optional<std::string> configuration;
        bool receipt;
    };
    // What decides about the receipt is whether the configuration file exists, not what it says:
    // text without "enabled" and text that is not JSON both still create it. Without the file
    // there is neither a receipt nor an access check. No row gets a policy client.
    const Row rows[] = {
        { "no AppServices.json", std::nullopt, false },
        { "enabled false", R"({"enabled":false,"gaEnabled":true,"remoteConfigEnabled":true})", true },
        { "undecodable", R"({"gaEnabled":true})", true },
        { "damaged", "{ enabled", true },
        { "remote configuration off", R"({"enabled":true,"remoteConfigEnabled":false})", true },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        model = makeModel();
        model->legalAccepted = true;
        transport->events.clear();
        auto services = start(row.configuration);
        scheduler.runUntilIdle();
        // The timer runs in each of these cases, even with no configuration, as it does more than
        // fetch the policy.
        EXPECT_TRUE(services->hasTimer());
        EXPECT_EQ(static_cast<bool>(model->policyAccessCheck), row.receipt);
        EXPECT_EQ(files::fileExists(servicesFolder() / "policy-verification.json"), row.receipt);
        EXPECT_FALSE(services->client());
        EXPECT_EQ(remote->fetches, 0);
        EXPECT_FALSE(model->policyAccessBlocked());
        // The receipt's existence is checked per row, so the file of one row must not be there for
        // the next.
        std::filesystem::remove_all(servicesFolder());
    }
    EXPECT_TRUE(transport->events.empty()); // no analytics, no appOpened
}

TEST_F(AppServicesTest, WithoutAppServicesJsonRecordingIsNeverBlockedByTheReceipt)
{
    auto services = start(std::nullopt);
    model->recording = true;
    bool stopped = false;
    model->onStop = [&stopped]() -> Awaitable<void> {
        stopped = true;
        co_return;
    };
    // One hour past the limit at which the receipt would block if there were one.
    laterBy(25h);
    EXPECT_FALSE(model->applicationBlocked());
    EXPECT_FALSE(stopped);
    EXPECT_TRUE(model->recording);
}

TEST_F(AppServicesTest, ReceiptAloneBlocksAfterADayAndStopsTheRecording)
{
    auto services = start(R"({"enabled":false})");
    model->recording = true;
    int stops = 0;
    // The handler only counts. The recording flag checked at the end is therefore cleared by the
    // model's side of the stop, not by this closure.
    model->onStop = [&stops]() -> Awaitable<void> {
        ++stops;
        co_return;
    };
    // 23 hours leave the app open, and one more reaches exactly 24, which already blocks. Nothing
    // can verify the receipt in between, because a disabled configuration has no client.
    laterBy(23h);
    EXPECT_FALSE(model->policyAccessBlocked());
    EXPECT_TRUE(model->recording);
    laterBy(1h);
    EXPECT_TRUE(model->policyAccessBlocked());
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(model->recording);
}

TEST_F(AppServicesTest, FullConfigurationFetchesAppliesAndTracks)
{
    // Scripted before the start, since the first refresh is already queued by then.
    remote->documents = { policyDocument };
    auto services = start(fullConfiguration);
    ASSERT_TRUE(services->client());
    ASSERT_TRUE(services->analytics());
    EXPECT_EQ(services->version(), "1.0.0");
    EXPECT_TRUE(model->updateDownloadAvailable);
    // The event is there before the scheduler is driven below, so opening the app is reported
    // without waiting for the policy.
    EXPECT_EQ(transport->events, std::vector<std::string> { "app_opened" });
    // The analytics library's own collection is switched off, while the app's events still go out
    // through the transport.
    EXPECT_EQ(analyticsSettings.state().collectionEnabled, false);

    // The start-up refresh.
    scheduler.runUntilIdle();
    EXPECT_EQ(remote->fetches, 1);
    EXPECT_EQ(model->serviceStatus, "Update settings refreshed.");
    // The app is version 1.0.0 and the policy asks for at least 1.0.0 and offers 1.4.0, so the
    // update is announced as available but nothing is blocked.
    EXPECT_EQ(model->updateTargetVersion, "1.4.0");
    EXPECT_TRUE(model->updateAvailable);
    EXPECT_EQ(model->serviceNotice, "An app update is available.");
    EXPECT_TRUE(files::fileExists(servicesFolder() / "firebase-policy.json"));
    EXPECT_FALSE(model->policyAccessBlocked());

    // The AI steps' events reach product analytics through the model.
    transport->events.clear();
    processAI(storedSession());
    EXPECT_NE(std::find(transport->events.begin(), transport->events.end(), "ai_cleanup"), transport->events.end());
    EXPECT_NE(std::find(transport->events.begin(), transport->events.end(), "ai_summary"), transport->events.end());

    // While recording, each tick records activity (at most once a minute) and refreshes.
    transport->events.clear();
    model->recording = true;
    scheduler.advance(60s);
    EXPECT_EQ(transport->events, std::vector<std::string> { "app_active" });
    EXPECT_EQ(remote->fetches, 1); // within 300 s of the last attempt
    // 60 s and 240 s add up to 300 s since the start-up attempt, the first moment at which an
    // unforced refresh may fetch again.
    scheduler.advance(240s);
    EXPECT_EQ(remote->fetches, 2);
}

TEST_F(AppServicesTest, RefreshOutcomesAndStatusTexts)
{
    remote->documents = { std::string("") }; // no remote value before any accepted policy: skipped
    auto services = start(fullConfiguration);
    model->serviceStatus = "earlier";
    // A stale value that the skipped refresh has to clear. It shows that the stored policy is
    // applied to the model even when the fetch brought nothing new.
    model->updateRequired = true;
    int changes = 0;
    model->addObserver([&changes] { ++changes; });
    scheduler.runUntilIdle();
    // Skipped: the status stays, the stored policy is applied and the model notified (once per
    // assigned observable value).
    EXPECT_EQ(model->serviceStatus, "earlier");
    EXPECT_FALSE(model->updateRequired);
    EXPECT_GT(changes, 0);

    struct Row {
        std::optional<std::string> document; // nothing: the fetch fails
        std::string status;
        std::string minimum;
    };
    // The order of the rows matters. The first one gets a policy accepted, and only because of
    // that does the empty document in the third count as refreshed instead of skipped. The minimum
    // stays at 1.0.0 throughout, so neither a rejected nor a failed fetch disturbs the accepted
    // policy.
    const Row rows[] = {
        { std::string(policyDocument), "Update settings refreshed.", "1.0.0" },
        { std::string(R"({"min":"1.2"})"), "Could not refresh update settings. Keeping the previous settings.",
            "1.0.0" },
        { std::string(""), "Update settings refreshed.", "1.0.0" }, // unchanged after an accepted policy
        { std::nullopt, "Could not refresh update settings. Keeping the previous settings.", "1.0.0" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.document.value_or("(fails)"));
        remote->documents = { row.document };
        // Cleared so that the text compared below was written by this row and not left by the one
        // before.
        model->serviceStatus = "";
        // The clock stands still between the rows, so without force the 300 s window would swallow
        // these fetches.
        refresh(services, true);
        EXPECT_EQ(model->serviceStatus, row.status);
        EXPECT_EQ(model->updateMinimumVersion, row.minimum);
    }
}

TEST_F(AppServicesTest, OldReceiptWithAClientBlocksOnlyAfterTheFirstFetchFails)
{
    // The receipt was made 25 hours ago and never verified.
    {
        // Creating the object writes the receipt, dated 90,000 s back, one hour past the limit.
        // The scope ends before the services start, so they find it on disk as if from an earlier
        // launch.
        AppPolicyFreshness old(
            servicesFolder() / "policy-verification.json", scheduler.clock()->date().addingTimeInterval(-25 * 3600));
    }
    remote->documents = { std::nullopt };
    auto services = start(fullConfiguration);
    model->recording = true;
    int stops = 0;
    model->onStop = [&stops]() -> Awaitable<void> {
        ++stops;
        co_return;
    };
    EXPECT_FALSE(model->policyAccessBlocked()); // no fetch has finished yet
    scheduler.runUntilIdle();
    EXPECT_EQ(model->serviceStatus, "Could not refresh update settings. Keeping the previous settings.");
    // The failed fetch ends the grace that a client gives an old receipt. The app is blocked from
    // here, but this refresh leaves the running recording alone and the next tick ends it.
    EXPECT_TRUE(model->policyAccessBlocked());
    EXPECT_EQ(stops, 0);
    EXPECT_TRUE(model->recording);

    scheduler.advance(60s); // the next refresh stops the recording
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(model->recording);

    // A fetch that succeeds verifies the receipt again.
    remote->documents = { std::string(policyDocument) };
    // Succeeding sets the verified time to now, so the receipt's age drops from more than 25 hours
    // to zero and the block lifts without a restart.
    refresh(services, true);
    EXPECT_FALSE(model->policyAccessBlocked());
}

TEST_F(AppServicesTest, UpdateRequests)
{
    auto services = start(fullConfiguration);
    scheduler.runUntilIdle();
    std::vector<std::pair<std::string, Json>> events;
    // With no host handler set, the request is simply dropped. It is not kept for later either, as
    // the handler set next receives nothing from it.
    services->checkForUpdates(); // no host listens
    model->hostEvent = [&events](const std::string& event, const Json& payload) { events.emplace_back(event, payload); };

    struct Row {
        const char* name;
        std::function<void(AppModel&)> setUp;
    };
    // Each state alone is enough to refuse the request. For movies the mere entry in the task
    // table counts, even with an empty task in it.
    const Row refused[] = {
        { "recording", [](AppModel& model) { model.recording = true; } },
        { "busy", [](AppModel& model) { model.busy = true; } },
        { "writing a movie",
            [](AppModel& model) { model.movieTasks[platform::UUID::generate()] = platform::Task<void> {}; } },
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.name);
        row.setUp(*model);
        services->checkForUpdates();
        EXPECT_TRUE(events.empty());
        // Resets all three states whichever one the row set, so the next row tests its own state
        // alone.
        model->recording = false;
        model->busy = false;
        model->movieTasks.clear();
    }
    services->checkForUpdates();
    services->openUpdateDownload();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, "checkForUpdates");
    EXPECT_EQ(events[0].second, Json::object());
    EXPECT_EQ(events[1].first, "openUpdateDownload");
    // The address from the configuration is passed on in the payload, whereas the check for
    // updates sends an empty object.
    EXPECT_EQ(events[1].second, (Json { { "url", "https://downloads.example/orvek/latest" } }));

    // An address with a query is not kept: no download.
    events.clear();
    model = makeModel();
    model->legalAccepted = true;
    // The handler belongs to the model, so the new model needs its own. Without it the empty event
    // list below would prove nothing.
    model->hostEvent = [&events](const std::string& event, const Json& payload) { events.emplace_back(event, payload); };
    auto other = start(R"({"enabled":true,"updateDownloadURL":"https://downloads.example/orvek?x=1"})");
    // The address fails the same rule as in the endpoint table, where a query is refused, and the
    // model is told that there is no download to offer.
    EXPECT_FALSE(model->updateDownloadAvailable);
    other->openUpdateDownload();
    EXPECT_TRUE(events.empty());
}

TEST_F(AppServicesTest, HoldsNeitherTheModelNorItselfAlive)
{
    auto services = start(fullConfiguration);
    scheduler.runUntilIdle();
    std::weak_ptr<AppServices> weakServices = services;
    // The model and the local variable hold the services. Once both let go, the services must be
    // gone, which fails if the timer or a pending task keeps a strong reference.
    model->appServices = nullptr;
    services = nullptr;
    EXPECT_TRUE(weakServices.expired());
    int fetches = remote->fetches;
    // Ten minutes cover several ticks and two fetch windows, so a timer still running would show
    // up in the count.
    scheduler.advance(10min);
    EXPECT_EQ(remote->fetches, fetches);

    // The reverse case: the services stay alive while the model goes. They must not own the model,
    // and their ticks in the ten minutes below have to cope with its absence.
    auto kept = start(fullConfiguration);
    model->appServices = nullptr;
    std::weak_ptr<AppModel> weakModel = model;
    model = nullptr;
    EXPECT_TRUE(weakModel.expired());
    scheduler.advance(10min);
}

} // namespace
} // namespace orvek

// The Electron back end as the shell sees it: the bundled program with "--electron-helper".

#include "ElectronTestShell.h"
#include "OrvekNative/Services/LegalAcceptance.h"
#include "Platform/Bundle/BundleIdentifier.h"
#include "Platform/Json/Json.h"
#include "Platform/Preferences/Preferences.h"
#include "Platform/Time/Clock.h"
#include "Platform/UUID/UUID.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

using namespace orvek;
using orvek::testing::BundledProgram;
using orvek::testing::ElectronTestShell;
using platform::Json;
namespace fs = std::filesystem;

namespace {

const char* const helperShutdownComplete = R"({"event":"shutdownComplete","value":{}})";

// Reads the lines up to and including "ready" and the snapshot after it; answers the analytics
// events that came first.
std::vector<Json> expectStart(ElectronTestShell& shell)
{
    auto read = shell.readThroughEvent("ready");
    if (read.empty()) {
        ADD_FAILURE() << "no ready event";
        return {};
    }
    std::vector<Json> analytics(read.begin(), read.end() - 1);
    for (const auto& line : analytics) {
        EXPECT_EQ(line.value("event", ""), "analytics") << line.dump();
    }
    const auto& ready = read.back();
    EXPECT_EQ(ready["value"]["protocolVersion"], 1);
    const auto& identity = ready["value"]["identity"];
    EXPECT_EQ(identity.size(), 7u);
    for (const char* key : { "bundleIdentifier", "bundlePath", "displayName", "profile", "permissionExecutable",
             "permissionDragBundle", "applicationSupportName" }) {
        EXPECT_TRUE(identity.contains(key) && identity[key].is_string()) << key;
    }
    auto snapshot = shell.next();
    EXPECT_TRUE(snapshot && snapshot->value("event", "") == "snapshot");
    if (snapshot) {
        // The whole state: the product snapshot of the session list and the host's keys, without
        // the two start times while nothing is captured; the desktop's reduce-motion setting read.
        const auto& state = (*snapshot)["value"];
        EXPECT_EQ(state.size(), 89u) << state.dump();
        EXPECT_EQ(state.value("surface", ""), "sessions");
        EXPECT_TRUE(state["reduceMotion"].is_boolean());
        EXPECT_EQ(state["permissions"].size(), 3u);
    }
    return analytics;
}

// The standard preferences domain of the bundled program in a private home.
std::shared_ptr<platform::FilePreferences> helperPreferences(const fs::path& home)
{
    return platform::FilePreferences::open(
        home / "config" / "Orvek" / "Preferences", platform::builtInBundleIdentifier().value_or("Orvek"));
}

} // namespace

TEST(ElectronHelperProcessTest, StartsWithReadyAndASnapshotAndEndsAtTheEndOfInput)
{
    orvek::testing::TemporaryDirectory home;
    ElectronTestShell shell(home.path());
    // Without accepted terms no product service runs: nothing is reported before "ready".
    EXPECT_TRUE(expectStart(shell).empty());
    ASSERT_TRUE(
        shell.program().write("{\"id\":4,\"method\":\"noSuchMethod\"}\n{\"id\":5,\"method\":\"unterminated\"}"));
    shell.program().closeInput();
    // Only the terminated request is answered; every line on standard output is one JSON object
    // (the shell checks each).
    std::vector<std::string> kinds;
    for (const auto& object : shell.readToEnd()) {
        if (object.contains("id")) {
            EXPECT_EQ(platform::writeJson(object), R"({"error":"Unknown native operation.","id":4})");
            kinds.push_back("reply");
        } else if (object["event"] != "snapshot" && object["event"] != "meter" && object["event"] != "playback") {
            // The state streams may come at any time; only the other events are checked here.
            kinds.push_back(object["event"].get<std::string>());
        }
    }
    EXPECT_EQ(kinds, (std::vector<std::string> { "reply", "shutdownComplete" }));
    EXPECT_EQ(shell.lines.back(), helperShutdownComplete);
    EXPECT_EQ(shell.program().wait().status, 0);
}

TEST(ElectronHelperProcessTest, AnalyticsReportedWhileTheModelWasBuiltComeBeforeReady)
{
    orvek::testing::TemporaryDirectory home;
    // Accepted terms start the product services, and with them analytics, while the model is built.
    auto accepted = helperPreferences(home.path());
    ASSERT_TRUE(LegalAcceptance::accept(
        LegalAcceptance::currentVersion, *accepted, platform::SystemClock::shared()->date()));
    accepted.reset();
    // A bundle whose service configuration turns analytics on (and fetches no remote policy).
    auto bundle = BundledProgram::copyOfBundle(home.path() / "Orvek.app");
    std::ofstream(bundle / "Contents" / "Resources" / "AppServices.json") << R"({"enabled":true,"gaEnabled":true})";

    ElectronTestShell shell(home.path(), { "--electron-helper" }, bundle);
    auto analytics = expectStart(shell);
    std::set<std::string> events;
    std::set<std::string> identifiers;
    for (const auto& line : analytics) {
        const auto& value = line["value"];
        ASSERT_TRUE(value.is_object()) << line.dump();
        std::set<std::string> keys;
        for (const auto& [key, member] : value.items()) {
            keys.insert(key);
        }
        EXPECT_EQ(keys, (std::set<std::string> { "context", "event", "installationID", "parameters" }));
        EXPECT_TRUE(value["parameters"].is_object() && value["context"].is_object()) << line.dump();
        // The context carries the bundle's version and build, the project's version.
        EXPECT_EQ(value["context"].value("app_version", ""), ORVEK_VERSION) << line.dump();
        EXPECT_EQ(value["context"].value("build_number", ""), ORVEK_VERSION) << line.dump();
        events.insert(value.value("event", ""));
        identifiers.insert(value.value("installationID", ""));
    }
    // A fresh install reports its first launch, and every start its settings.
    EXPECT_TRUE(events.contains("first_launch")) << shell.lines.front();
    EXPECT_TRUE(events.contains("settings_snapshot")) << shell.lines.front();
    ASSERT_EQ(identifiers.size(), 1u);
    EXPECT_TRUE(platform::UUID::fromString(*identifiers.begin())) << *identifiers.begin();

    shell.program().closeInput();
    shell.readToEnd();
    EXPECT_EQ(shell.lines.back(), helperShutdownComplete);
    EXPECT_EQ(shell.program().wait().status, 0);
    // The first launch is reported once: the flag is gone.
    EXPECT_FALSE(helperPreferences(home.path())->boolean("orvek.analytics.firstLaunchPending"));
}

TEST(ElectronHelperProcessTest, TooMuchInputWithoutALineFeedShutsDownUnanswered)
{
    orvek::testing::TemporaryDirectory home;
    ElectronTestShell shell(home.path());
    expectStart(shell);
    std::string flood = "{\"id\":7,\"method\":\"noSuchMethod\",\"value\":\"";
    flood.append(1'048'577 - flood.size(), 'x');
    shell.program().write(flood); // may fail part-way once the program stops reading
    for (const auto& object : shell.readToEnd()) {
        EXPECT_FALSE(object.contains("id")) << object.dump();
    }
    // The standard input was never closed: the overflow alone ended the process.
    EXPECT_EQ(shell.lines.back(), helperShutdownComplete);
    EXPECT_EQ(shell.program().wait().status, 0);
}

TEST(ElectronHelperProcessTest, StorageThatCannotBePreparedGivesOneStartupFailure)
{
    orvek::testing::TemporaryDirectory home;
    // The storage root's parent is a plain file.
    fs::create_directories(home.path() / "data");
    std::ofstream(home.path() / "data" / "Orvek") << "not a folder";
    BundledProgram program(home.path(), { "--electron-helper" });
    EXPECT_EQ(program.readAllLines(),
        std::vector<std::string> { R"({"event":"startupFailure","value":{"reason":"storage"}})" });
    EXPECT_EQ(program.wait().status, 1);
}

TEST(ElectronHelperProcessTest, WithTheFixtureSwitchTheModelsOwnStorageFailureEndsTheProcess)
{
    orvek::testing::TemporaryDirectory home;
    fs::create_directories(home.path() / "data");
    std::ofstream(home.path() / "data" / "Orvek") << "not a folder";
    BundledProgram program(home.path(), { "--electron-helper", "--electron-fixture" });
    // No protocol line: the model fails before any host exists, with its message on standard error.
    EXPECT_EQ(program.readAllLines(), std::vector<std::string> {});
    // "Cannot migrate local storage: " or "Cannot create local storage: ", and the error.
    auto errors = program.readErrorsUntil(" local storage: ");
    EXPECT_NE(errors.find("Cannot "), std::string::npos) << errors;
    EXPECT_NE(errors.find(" local storage: "), std::string::npos) << errors;
    EXPECT_EQ(program.wait().status, 1);
}

TEST(ElectronHelperProcessTest, AShellThatStopsReadingEndsTheProcessInOrder)
{
    orvek::testing::TemporaryDirectory home;
    ElectronTestShell shell(home.path());
    expectStart(shell);
    shell.program().closeOutput();
    // The next line (a reply, then the snapshot timer's) fails to write and starts the shutdown.
    shell.request(1, "noSuchMethod");
    auto ending = shell.program().wait();
    EXPECT_EQ(ending.signal, 0);
    EXPECT_EQ(ending.status, 0);
}

TEST(ElectronHelperProcessTest, AFreshInstallLeavesTheFirstLaunchPending)
{
    orvek::testing::TemporaryDirectory home;
    const auto preferences = home.path() / "config" / "Orvek" / "Preferences";
    const auto domain = platform::builtInBundleIdentifier().value_or("Orvek");
    auto run = [&home] {
        ElectronTestShell shell(home.path());
        expectStart(shell);
        shell.program().closeInput();
        shell.readToEnd();
        EXPECT_EQ(shell.program().wait().status, 0);
    };
    run();
    auto stored = platform::FilePreferences::readDomain(preferences, domain);
    EXPECT_EQ(stored.value("orvek.analytics.firstLaunchPending", Json()), Json(true)) << stored.dump();

    // The storage exists now: a later start is no first launch.
    fs::remove(platform::FilePreferences::fileOf(preferences, domain));
    run();
    stored = platform::FilePreferences::readDomain(preferences, domain);
    EXPECT_FALSE(stored.contains("orvek.analytics.firstLaunchPending")) << stored.dump();
}

// The test shell itself, against a stand-in program that sends two relay requests and echoes the
// answer of each as an event.
TEST(ElectronHelperProcessTest, TheTestShellAnswersRelayRequestsForTheRelayEndpointOnly)
{
    orvek::testing::TemporaryDirectory home;
    const auto bundle = home.path() / "Stand-in.app";
    fs::create_directories(bundle / "Contents" / "MacOS");
    const auto program = bundle / "Contents" / "MacOS" / "OrvekNative";
    std::ofstream(program) << "#!/bin/sh\n"
                              "printf '%s\\n' '{\"networkRequest\":\"R1\",\"value\":{\"authorization\":\"Bearer t\","
                              "\"body\":\"aGVsbG8=\",\"endpoint\":\"https://relay.invalid/ai\"}}'\n"
                              "IFS= read -r answer\n"
                              "printf '{\"event\":\"echo\",\"value\":%s}\\n' \"$answer\"\n"
                              "printf '%s\\n' '{\"networkRequest\":\"R2\",\"value\":{\"body\":\"\","
                              "\"endpoint\":\"https://elsewhere.invalid/\"}}'\n"
                              "IFS= read -r answer\n"
                              "printf '{\"event\":\"echo\",\"value\":%s}\\n' \"$answer\"\n";
    fs::permissions(program, fs::perms::owner_all);

    ElectronTestShell shell(home.path(), { "--electron-helper" }, bundle);
    shell.answer = [](const ElectronTestShell::RelayRequest& request) {
        return ElectronTestShell::RelayReply { 201, "reply to " + request.body };
    };
    auto echoes = shell.readToEnd();
    ASSERT_EQ(echoes.size(), 2u);
    EXPECT_EQ(echoes[0]["value"],
        platform::parseJson(R"({"networkResponse":"R1","result":{"body":"cmVwbHkgdG8gaGVsbG8=","status":201}})"));
    EXPECT_EQ(echoes[1]["value"], platform::parseJson(R"({"error":"unknown endpoint","networkResponse":"R2"})"));
    ASSERT_EQ(shell.relayed.size(), 2u);
    EXPECT_EQ(shell.relayed[0].body, "hello");
    EXPECT_EQ(shell.relayed[0].authorization, "Bearer t");
    EXPECT_EQ(shell.relayed[1].endpoint, "https://elsewhere.invalid/");
    EXPECT_FALSE(shell.relayed[1].authorization);
    EXPECT_EQ(shell.program().wait().status, 0);
}

TEST(ElectronHelperProcessTest, RequestsAreDispatchedByTheirExactName)
{
    orvek::testing::TemporaryDirectory home;
    ElectronTestShell shell(home.path());
    expectStart(shell);
    ASSERT_TRUE(shell.request(1, "snapshot"));
    ASSERT_TRUE(shell.request(2, "Snapshot"));
    ASSERT_TRUE(shell.request(3, "detail", Json { { "sessionID", platform::UUID::generate().uuidString() } }));
    shell.program().closeInput();
    std::map<std::int64_t, Json> replies;
    for (const auto& object : shell.readToEnd()) {
        if (object.contains("id")) {
            replies[object["id"].get<std::int64_t>()] = object;
        }
    }
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[1]["result"].size(), 89u);
    EXPECT_EQ(replies[1]["result"].value("surface", ""), "sessions");
    EXPECT_EQ(replies[2], (Json { { "id", 2 }, { "error", "Unknown native operation." } }));
    EXPECT_EQ(replies[3], (Json { { "id", 3 }, { "error", "This recording is no longer available." } }));
    EXPECT_EQ(shell.program().wait().status, 0);
}

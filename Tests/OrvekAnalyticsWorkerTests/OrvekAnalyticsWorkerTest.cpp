#include "OrvekAnalyticsWorker/AnalyticsWorker.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Json/Json.h"
#include "Platform/Preferences/Preferences.h"
#include "Platform/Process/SpawnedProcess.h"
#include "Platform/PropertyList/PropertyList.h"
#include "Platform/RemoteServices/AnalyticsClient.h"
#include "TestSupport/TemporaryDirectory.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvek {
namespace {

using platform::Json;
namespace files = platform::files;

// Every call recorded in a client file, in order.
std::vector<Json> workerCallsIn(const std::filesystem::path& file)
{
    std::vector<Json> calls;
    std::ifstream stream(file);
    for (std::string line; std::getline(stream, line);) {
        calls.push_back(Json::parse(line));
    }
    return calls;
}

std::vector<Json> loggedEvents(const std::vector<Json>& calls)
{
    std::vector<Json> events;
    for (const auto& call : calls) {
        if (call["call"] == "logEvent")
            events.push_back(call);
    }
    return events;
}

std::vector<std::pair<std::string, Json>> userProperties(const std::vector<Json>& calls)
{
    std::vector<std::pair<std::string, Json>> properties;
    for (const auto& call : calls) {
        if (call["call"] == "setUserProperty")
            properties.emplace_back(call["name"].get<std::string>(), call["value"]);
    }
    return properties;
}

Json validWorkerOptions(const std::string& identifier)
{
    return Json { { "BUNDLE_ID", identifier }, { "PROJECT_ID", "orvek-analytics" }, { "GCM_SENDER_ID", "123456789" },
        { "GOOGLE_APP_ID", "1:123456789:ios:0123abcd" },
        { "API_KEY", "AIza" + std::string(35, 'k') } };
}

// A helper bundle holding a copy of the built worker, its Info.plist and its options file, and a
// home folder in the bundle identifier's container.
class OrvekAnalyticsWorkerTest : public ::testing::Test {
public:
    struct Run {
        int status = -1;
        std::vector<Json> calls;
        std::size_t outputBytes = 0;
    };

    void install(const std::string& identifier, const std::optional<Json>& enabled = Json(true),
        const std::optional<Json>& options = std::nullopt)
    {
        auto contents = folder.path() / "OrvekAnalytics.app" / "Contents";
        files::createDirectory(contents / "MacOS", files::IntermediateDirectories::create);
        files::createDirectory(contents / "Resources", files::IntermediateDirectories::create);
        std::error_code ignored;
        std::filesystem::copy_file(ORVEK_ANALYTICS_WORKER, worker(), std::filesystem::copy_options::overwrite_existing);
        Json info { { "CFBundleIdentifier", identifier } };
        if (enabled)
            info[AnalyticsWorker::enabledKey] = *enabled;
        files::writeFile(contents / "Info.plist", platform::writeBinaryPropertyList(info), files::WriteOption::atomic);
        Json written = options ? *options : validWorkerOptions(identifier);
        auto optionsFile = contents / "Resources" / "GoogleService-Info.plist";
        std::filesystem::remove(optionsFile, ignored);
        if (!written.is_null())
            files::writeFile(optionsFile, platform::writeBinaryPropertyList(written), files::WriteOption::atomic);
        home = container(identifier);
        files::createDirectory(home, files::IntermediateDirectories::create);
    }

    std::filesystem::path worker() const
    {
        return folder.path() / "OrvekAnalytics.app" / "Contents" / "MacOS" / "OrvekAnalyticsWorker";
    }
    std::filesystem::path container(const std::string& identifier) const
    {
        return folder.path() / "home" / "Library" / "Containers" / identifier / "Data";
    }
    std::filesystem::path clientFile() const { return platform::RecordingAnalyticsClient::fileIn(home); }

    // Starts the worker with the home folder, writes the input and closes it; `during` runs
    // while the worker is still reading.
    Run run(const std::string& input, const std::vector<std::string>& arguments = {},
        const std::function<void(pid_t, int)>& during = {}) const
    {
        int ends[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        auto process = platform::SpawnedProcess::launch(worker(), arguments,
            platform::SpawnOptions { .standardInput = ends[1],
                .standardOutput = platform::SpawnOptions::Stream::pipe,
                .environmentOverrides = { { "HOME", home.string() } } });
        ::close(ends[1]);
        writeAll(ends[0], input);
        if (during)
            during(process->pid(), ends[0]);
        ::close(ends[0]);
        Run result;
        auto termination = process->waitUntilExit();
        result.status = termination.reason == platform::ProcessTermination::Reason::exit ? termination.status : -1;
        result.outputBytes = process->readOutput(1024).size();
        if (std::filesystem::exists(clientFile()))
            result.calls = workerCallsIn(clientFile());
        return result;
    }

    static void writeAll(int socket, std::string_view bytes)
    {
        while (!bytes.empty()) {
            auto count = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (count <= 0)
                return; // the worker has gone
            bytes.remove_prefix(static_cast<std::size_t>(count));
        }
    }

    orvek::testing::TemporaryDirectory folder;
    std::filesystem::path home;
};

const std::string appOpenedLine = R"({"event":"app_opened","parameters":{}})";

TEST_F(OrvekAnalyticsWorkerTest, TheGateRefusesWithStatusOneAndNoClientCall)
{
    struct Case {
        const char* name;
        std::function<void(OrvekAnalyticsWorkerTest&)> prepare;
    };
    const std::string released = "com.mivoscorp.orvek";
    const std::vector<Case> cases {
        { "home outside the container",
            [&](auto& test) {
                test.install(released);
                test.home = test.folder.path() / "home";
            } },
        { "container of another identifier",
            [&](auto& test) {
                test.install(released);
                test.home = test.container("com.mivoscorp.orvek.dev");
            } },
        { "container path with a parent step",
            [&](auto& test) {
                test.install(released);
                test.home = test.container(released) / "..";
            } },
        { "enabled missing", [&](auto& test) { test.install(released, std::nullopt); } },
        { "enabled false", [&](auto& test) { test.install(released, Json(false)); } },
        { "enabled the text YES", [&](auto& test) { test.install(released, Json("YES")); } },
        { "enabled the integer 1", [&](auto& test) { test.install(released, Json(1)); } },
        { "options missing", [&](auto& test) { test.install(released, Json(true), Json()); } },
        { "options damaged", [&](auto& test) { test.install(released, Json(true), Json("not options")); } },
        { "options for another identifier",
            [&](auto& test) { test.install(released, Json(true), validWorkerOptions("com.mivoscorp.orvek.dev")); } },
        { "identifier not the product's",
            [&](auto& test) { test.install("com.example.other", Json(true), validWorkerOptions("com.example.other")); } },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        entry.prepare(*this);
        auto result = run(appOpenedLine + "\n");
        EXPECT_EQ(result.status, 1);
        EXPECT_FALSE(std::filesystem::exists(clientFile()));
        EXPECT_FALSE(std::filesystem::exists(home / ".config"));
        EXPECT_EQ(result.outputBytes, 0u);
    }
}

TEST_F(OrvekAnalyticsWorkerTest, SetsTheClientUpInOrderAndKeepsTheInstallationID)
{
    install("com.mivoscorp.orvek");
    home = home.string() + "/"; // a trailing separator still names the container
    auto first = run("");
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.outputBytes, 0u);
    std::vector<std::string> names;
    for (const auto& call : first.calls) {
        names.push_back(call["call"]);
    }
    EXPECT_EQ(names,
        (std::vector<std::string> { "setCollectionEnabled", "configure", "setConsent", "setCollectionEnabled",
            "setUserID", "setUserProperty", "setUserProperty" }));
    ASSERT_EQ(first.calls.size(), 7u);
    EXPECT_EQ(first.calls[0]["enabled"], false);
    EXPECT_EQ(first.calls[1]["bundleID"], "com.mivoscorp.orvek");
    EXPECT_FALSE(first.calls[1].contains("apiKey"));
    EXPECT_EQ(first.calls[2]["consent"],
        (Json { { "analytics_storage", "granted" }, { "ad_storage", "denied" }, { "ad_user_data", "denied" },
            { "ad_personalization", "denied" } }));
    EXPECT_EQ(first.calls[3]["enabled"], true);
    EXPECT_EQ(first.calls[5]["name"], "release_channel");
    EXPECT_EQ(first.calls[6]["name"], "architecture");
    EXPECT_EQ(first.calls[6]["value"], "arm64");
    auto userID = first.calls[4]["userID"].get<std::string>();
    EXPECT_EQ(userID.size(), 36u);

    std::filesystem::remove(clientFile());
    auto second = run("");
    ASSERT_GE(second.calls.size(), 5u);
    EXPECT_EQ(second.calls[4]["userID"], userID);
}

TEST_F(OrvekAnalyticsWorkerTest, DropsBadLinesAndLogsTheRestInOrder)
{
    install("com.mivoscorp.orvek");
    auto padded = [](std::size_t size) {
        // A valid line made longer with spaces inside the object.
        std::string line = R"({"event":"settings_opened","parameters":{}})";
        line.insert(1, size - line.size(), ' ');
        return line;
    };
    std::string input = "\n"
                        "not json\n"
        + padded(4097) + "\n" + R"({"event":"no_such_event","parameters":{}})" + "\n"
        + R"({"event":"app_opened","parameters":{"x":"y"}})" + "\n" + "\xff\xfe\n" + appOpenedLine + "\r\n"
        + padded(4096) + "\n" + R"({"event":"onboarding_completed","parameters":{}})"; // the last line lacks its line feed
    auto result = run(input);
    EXPECT_EQ(result.status, 0);
    std::vector<std::string> logged;
    for (const auto& event : loggedEvents(result.calls)) {
        logged.push_back(event["name"]);
    }
    EXPECT_EQ(logged, (std::vector<std::string> { "app_opened", "settings_opened", "onboarding_completed" }));
}

TEST_F(OrvekAnalyticsWorkerTest, ReportsSettingsAsUserPropertiesAndMergesTheContext)
{
    install("com.mivoscorp.orvek");
    Json snapshot = Json::object();
    for (const auto& [name, values] : AnalyticsPayload::settings()) {
        snapshot[name] = *values.begin();
    }
    std::string input = Json { { "event", "settings_snapshot" }, { "parameters", snapshot } }.dump() + "\n"
        + R"({"event":"setting_changed","parameters":{"setting_name":"retention_days","previous_value":"30","new_value":"7"}})"
        + "\n" + R"({"event":"setting_changed","parameters":{"setting_name":"microphone","previous_value":"system_default","new_value":"selected"}})"
        + "\n";
    auto result = run(input);
    EXPECT_EQ(result.status, 0);
    auto properties = userProperties(result.calls);
    ASSERT_EQ(properties.size(), 2u + 12u + 1u); // start-up, the snapshot, one change
    std::size_t index = 2;
    for (const auto& [name, values] : AnalyticsPayload::settings()) {
        EXPECT_EQ(properties[index].first, "cfg_" + name);
        EXPECT_EQ(properties[index].second, *values.begin());
        ++index;
    }
    EXPECT_EQ(properties[14], (std::pair<std::string, Json>("cfg_retention_days", "7")));
    auto events = loggedEvents(result.calls);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0]["parameters"].size(), 21u);
    EXPECT_TRUE(events[0]["parameters"].contains("user_agent"));
    EXPECT_EQ(events[0]["parameters"]["platform"], "macos");
    EXPECT_EQ(events[1]["parameters"]["new_value"], "7");
    EXPECT_EQ(events[2]["name"], "setting_changed");
    EXPECT_FALSE(events[0]["parameters"].contains("debug_mode"));
}

TEST_F(OrvekAnalyticsWorkerTest, DebugModeNeedsTheSwitchAndADevelopmentIdentifier)
{
    struct Case {
        std::string identifier;
        std::vector<std::string> arguments;
        bool debug;
    };
    const std::vector<Case> cases {
        { "com.mivoscorp.orvek.dev", { "-FIRDebugEnabled" }, true },
        { "com.mivoscorp.orvek.dev", { "-FIRDebugDisabled" }, false },
        { "com.mivoscorp.orvek", { "-FIRDebugEnabled" }, false },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.identifier + " " + entry.arguments.front());
        install(entry.identifier);
        std::filesystem::remove(clientFile());
        auto result = run(appOpenedLine + "\n", entry.arguments);
        EXPECT_EQ(result.status, 0);
        auto events = loggedEvents(result.calls);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0]["parameters"].contains("debug_mode"), entry.debug);
        if (entry.debug) {
            EXPECT_EQ(events[0]["parameters"]["debug_mode"], 1);
        }
        bool levelSet = std::any_of(
            result.calls.begin(), result.calls.end(), [](const Json& call) { return call["call"] == "setDebugLogLevel"; });
        EXPECT_EQ(levelSet, entry.debug);
    }
}

long peakResidentKilobytes(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:"))
            return std::stol(line.substr(6));
    }
    return -1;
}

TEST_F(OrvekAnalyticsWorkerTest, AnEndlessLineKeepsMemorySmall)
{
    install("com.mivoscorp.orvek");
    long before = 0, after = 0;
    auto result = run(std::string(1024 * 1024, 'a'), {}, [&](pid_t pid, int socket) {
        // The socket holds little, so by now the worker has read nearly all of the first megabyte.
        before = peakResidentKilobytes(pid);
        writeAll(socket, std::string(10 * 1024 * 1024, 'a'));
        after = peakResidentKilobytes(pid);
        writeAll(socket, "\n" + appOpenedLine + "\n");
    });
    EXPECT_EQ(result.status, 0);
    EXPECT_LT(after - before, 2048);
    EXPECT_EQ(loggedEvents(result.calls).size(), 1u);
}

// Event handling on its own, for merges no valid line can make.
TEST(OrvekAnalyticsWorkerHandlingTest, CapAndOverrideOfTheMergedParameters)
{
    orvek::testing::TemporaryDirectory folder;
    platform::RecordingAnalyticsClient client(folder.path() / "calls.jsonl");
    platform::MemoryPreferences preferences;
    platform::Bundle bundle(folder.path() / "OrvekAnalytics.app",
        Json { { "CFBundleIdentifier", "com.mivoscorp.orvek.dev" } });
    AnalyticsWorker worker(client, platform::ServiceOptions {}, bundle, {}, { "-FIRDebugEnabled" }, preferences);
    auto parameters = [](int count) {
        AnalyticsPayload::Parameters result;
        for (int i = 0; i < count; ++i) {
            result["p" + std::to_string(100 + i)] = "v";
        }
        return result;
    };
    auto withPlatform = parameters(14);
    withPlatform["platform"] = "linux";
    worker.handle(AnalyticsPayload(ProductEvent::appOpened, parameters(16))); // 25 entries
    worker.handle(AnalyticsPayload(ProductEvent::appOpened, parameters(15))); // 24 entries
    worker.handle(AnalyticsPayload(ProductEvent::appOpened, withPlatform)); // 9 + 14
    worker.handle(AnalyticsPayload(ProductEvent::appOpened));
    auto events = loggedEvents(workerCallsIn(folder.path() / "calls.jsonl"));
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0]["parameters"].size(), 25u); // 24 and debug_mode
    EXPECT_FALSE(events[0]["parameters"].contains("user_agent"));
    EXPECT_TRUE(events[0]["parameters"].contains("architecture"));
    EXPECT_EQ(events[1]["parameters"].size(), 25u);
    EXPECT_TRUE(events[1]["parameters"].contains("user_agent"));
    EXPECT_EQ(events[2]["parameters"]["platform"], "linux");
    EXPECT_EQ(events[3]["parameters"]["platform"], "macos");
}

} // namespace
} // namespace orvek

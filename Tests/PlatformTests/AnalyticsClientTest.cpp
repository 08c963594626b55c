/*
 * Makes a series of calls on a RecordingAnalyticsClient and reads its file back, first as raw text
 * and then as one JSON object per line. The calls must appear in order, without the API key, in a
 * file that only its owner can read or write.
 */
#include "Platform/RemoteServices/AnalyticsClient.h"
#include "TestSupport/TemporaryDirectory.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace orvek::platform {
namespace {

TEST(AnalyticsClientTest, RecordsEveryCallAsOneLineWithoutTheKey)
{
    orvek::testing::TemporaryDirectory folder;
    auto file = RecordingAnalyticsClient::fileIn(folder.path());
    RecordingAnalyticsClient client(file);
    ServiceOptions options { .bundleID = "com.mivoscorp.orvek", .projectID = "orvek-app", .senderID = "1",
        .appID = "1:1:ios:a", .apiKey = "AIza-secret", .remoteConfigURL = std::nullopt };
    client.setCollectionEnabled(false);
    client.configure(options);
    client.setConsent({ { "ad_storage", "denied" } });
    client.setUserID("id");
    client.setUserProperty("cfg_x", "on");
    // Clearing a property must still leave a line, with an explicit null as its value instead of a
    // missing field.
    client.setUserProperty("cfg_x", std::nullopt);
    client.logEvent("app_opened", Json { { "platform", "macos" }, { "debug_mode", 1 } });
    client.setDebugLogLevel();

    std::vector<Json> calls;
    std::ifstream stream(file);
    // The client is still alive here, so its lines have to reach the file without waiting for its
    // destructor.
    std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    // Searching the raw text finds the key under whatever field name it might be written.
    EXPECT_EQ(text.find("secret"), std::string::npos);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        calls.push_back(Json::parse(line));
    }
    const std::vector<Json> expected {
        { { "call", "setCollectionEnabled" }, { "enabled", false } },
        { { "call", "configure" }, { "bundleID", "com.mivoscorp.orvek" }, { "projectID", "orvek-app" },
            { "senderID", "1" }, { "appID", "1:1:ios:a" } },
        { { "call", "setConsent" }, { "consent", { { "ad_storage", "denied" } } } },
        { { "call", "setUserID" }, { "userID", "id" } },
        { { "call", "setUserProperty" }, { "name", "cfg_x" }, { "value", "on" } },
        { { "call", "setUserProperty" }, { "name", "cfg_x" }, { "value", nullptr } },
        { { "call", "logEvent" }, { "name", "app_opened" },
            { "parameters", { { "platform", "macos" }, { "debug_mode", 1 } } } },
        { { "call", "setDebugLogLevel" } },
    };
    EXPECT_EQ(calls, expected);
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    // The mask drops the file type bits and keeps the permissions.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

} // namespace
} // namespace orvek::platform

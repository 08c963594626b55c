#include "LoopbackHttpsServer.h"
#include "RunTask.h"

#include "Platform/Files/FileSystem.h"
#include "Platform/RemoteServices/RemoteConfig.h"

#include <gtest/gtest.h>

namespace orvek::platform {
namespace {

using orvek::testing::LoopbackHttpsServer;
using orvek::testing::runTask;

TEST(HttpsRemoteConfigTest, FetchesTheDocumentAndCutsItsSize)
{
    LoopbackHttpsServer server;
    files::writeFile(server.folder() / "config.json", std::string_view(R"({"orvek_app_policy":"{\"min\":\"1.0.0\"}"})"),
        files::WriteOption::plain);
    files::writeFile(server.folder() / "large.json",
        "{\"k\":\"" + std::string(HttpsRemoteConfig::maximumDocumentBytes, 'x') + "\"}", files::WriteOption::plain);
    files::writeFile(server.folder() / "number.json", std::string_view(R"({"orvek_app_policy":5})"),
        files::WriteOption::plain);
    auto session = HttpsSession::create({ server.ca() });

    auto remote = std::make_shared<HttpsRemoteConfig>(server.url("/json/config.json"), session);
    remote->setDefault("orvek_app_policy", "default");
    remote->setDefault("other", "fallback");
    EXPECT_EQ(remote->value("orvek_app_policy").source, RemoteConfig::Source::defaultValue);
    auto fetched = runTask<bool>([remote]() -> Awaitable<bool> {
        auto status = co_await remote->fetch(std::chrono::seconds(0));
        co_return status == RemoteConfig::FetchStatus::success && co_await remote->activate();
    });
    EXPECT_TRUE(fetched.result());
    auto value = remote->value("orvek_app_policy");
    EXPECT_EQ(value.source, RemoteConfig::Source::remote);
    EXPECT_EQ(std::string(value.bytes.begin(), value.bytes.end()), R"({"min":"1.0.0"})");
    EXPECT_EQ(remote->value("other").source, RemoteConfig::Source::defaultValue);
    EXPECT_EQ(remote->value("absent").source, RemoteConfig::Source::staticValue);
    EXPECT_EQ(server.requests().at(0)["method"], "GET");

    for (const char* path : { "/json/large.json", "/json/number.json", "/status/500" }) {
        auto failing = std::make_shared<HttpsRemoteConfig>(server.url(path), session);
        auto task = runTask<RemoteConfig::FetchStatus>(
            [failing]() { return failing->fetch(std::chrono::seconds(0)); });
        EXPECT_THROW(task.result(), RemoteConfigError) << path;
    }
}

} // namespace
} // namespace orvek::platform

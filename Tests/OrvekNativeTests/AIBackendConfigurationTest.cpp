/*
 * Checks how an AI client is put together: which endpoint and bearer token it ends up with, how it
 * behaves when requests go through a relay, and which credential files are accepted. The fixture
 * writes small app bundles and credential files into a temporary folder, and the tests hand these
 * to the provider with an explicit environment. Client calls are asynchronous, so a task is
 * spawned on the main executor, the test scheduler is run until idle, and only then is the result
 * read. Most cases are table rows that set the inputs beside the expected outcome.
 */
#include "CaptureCore/AI/AIProcessingError.h"
#include "OrvekNative/AI/AIBackendConfiguration.h"
#include "OrvekNative/AI/AIPrivateCredential.h"
#include "OrvekNative/AI/AIProviderRefusal.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Json/Json.h"
#include "TestSupport/ExpectError.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace orvek {
namespace {

using platform::Awaitable;
using platform::Json;
namespace files = platform::files;

// 32 bytes is the shortest token the credential table accepts; its 31-byte row is refused.
const std::string goodToken(32, 't');

// Holds the temporary folder and the scheduler that the helpers below share, fresh for each test.
class AIBackendConfigurationTest : public ::testing::Test {
protected:
    // A bundle tree with the given profile and, when given, AppServices.json.
    platform::Bundle bundle(std::optional<std::string> profile, std::optional<std::string> services = std::nullopt)
    {
        // The counter gives every call its own tree (Orvek1.app, Orvek2.app, ...), so a row
        // without services cannot pick up the AppServices.json of an earlier row.
        auto root = folder / ("Orvek" + std::to_string(++m_bundles) + ".app");
        files::createDirectory(root / "Contents" / "Resources", files::IntermediateDirectories::create);
        if (services) {
            files::writeFile(root / "Contents" / "Resources" / "AppServices.json", *services, files::WriteOption::plain);
        }
        // Without a profile the key is absent altogether, which is a different case from a profile
        // with an unexpected value.
        Json info = Json::object();
        if (profile) {
            info["OrvekProfile"] = *profile;
        }
        return platform::Bundle(root, info);
    }

    // Writes a credential file with exactly the given permission bits. Every call uses the same
    // path, so a new credential replaces the last one.
    std::filesystem::path credential(const std::string& endpoint, const std::string& token, unsigned mode = 0600)
    {
        // The old file is removed first, since one left read-only by an earlier call (mode 0400)
        // could refuse to be opened for writing.
        auto path = folder / "PrivateAI.json";
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        // The mode is set by chmod after the write, so the process umask cannot alter the bits
        // under test.
        files::writeFile(path, Json { { "endpoint", endpoint }, { "accessToken", token } }.dump(),
            files::WriteOption::plain);
        ::chmod(path.c_str(), mode);
        return path;
    }

    // The Authorization value the client would send.
    std::optional<std::string> authorizationOf(const AIHTTPClient& client)
    {
        auto function = client.authorization();
        // Nothing is read from the task until the scheduler has run it to its end. An empty
        // optional means no Authorization value at all, unlike "Bearer " with an empty token.
        auto task = platform::Task<std::optional<std::string>>::spawn(
            platform::mainExecutor(), [function]() { return function(); });
        scheduler.runUntilIdle();
        return task.result();
    }

    platform::TestScheduler scheduler;
    orvek::testing::TemporaryDirectory folder;

private:
    int m_bundles = 0;
};

// A variable that is present counts even when empty: an empty ORVEK_AI_ENDPOINT hides both the
// QUENBY one and the configuration, leaving no endpoint. Tokens follow the same order, with the
// credential file last, and count only when the profile is exactly "development".
TEST_F(AIBackendConfigurationTest, EndpointAndTokenPrecedence)
{
    const std::string services = R"({"aiEndpoint":"https://config.example/ai"})";
    const std::string orvek = "https://orvek.example/ai";
    const std::string quenby = "https://quenby.example/ai";
    struct Row {
        const char* name;
        std::optional<std::string> profile;
        std::optional<std::string> services;
        platform::Environment environment;
        bool withCredential;
        std::optional<std::string> endpoint; // none: unavailable
        std::optional<std::string> authorization;
    };
    const Row rows[] = {
        { "configuration", std::nullopt, services, {}, false, "https://config.example/ai", std::nullopt },
        { "ORVEK wins", std::nullopt, services, { { "ORVEK_AI_ENDPOINT", orvek }, { "QUENBY_AI_ENDPOINT", quenby } },
            false, orvek, std::nullopt },
        { "QUENBY next", std::nullopt, services, { { "QUENBY_AI_ENDPOINT", quenby } }, false, quenby, std::nullopt },
        { "empty variable disables", std::nullopt, services,
            { { "ORVEK_AI_ENDPOINT", "" }, { "QUENBY_AI_ENDPOINT", quenby } }, false, std::nullopt, std::nullopt },
        { "aiEndpoint as a number", std::nullopt, R"({"aiEndpoint":5})", {}, false, std::nullopt, std::nullopt },
        { "top-level array", std::nullopt, R"(["https://config.example/ai"])", {}, false, std::nullopt,
            std::nullopt },
        { "no configuration", std::nullopt, std::nullopt, {}, false, std::nullopt, std::nullopt },
        { "http endpoint", std::nullopt, std::nullopt, { { "ORVEK_AI_ENDPOINT", "http://x.example/ai" } }, false,
            std::nullopt, std::nullopt },
        { "packaged ignores token", "packaged", services, { { "ORVEK_AI_ACCESS_TOKEN", "abc" } }, true,
            "https://config.example/ai", std::nullopt },
        { "Development in other case", "Development", services, { { "ORVEK_AI_ACCESS_TOKEN", "abc" } }, false,
            "https://config.example/ai", std::nullopt },
        { "development token", "development", services,
            { { "ORVEK_AI_ACCESS_TOKEN", "abc" }, { "QUENBY_AI_ACCESS_TOKEN", "def" } }, true,
            "https://config.example/ai", "Bearer abc" },
        { "earlier token", "development", services, { { "QUENBY_AI_ACCESS_TOKEN", "def" } }, true,
            "https://config.example/ai", "Bearer def" },
        { "empty token, file not read", "development", services, { { "ORVEK_AI_ACCESS_TOKEN", "" } }, true,
            "https://config.example/ai", "Bearer " },
        { "credential file", "development", services, {}, true, "https://config.example/ai", "Bearer " + goodToken },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<std::filesystem::path> credentialURL;
        if (row.withCredential) {
            // The file matches the configured endpoint and would be accepted, so the packaged row
            // gets no token because of its profile, not because of a bad file.
            credentialURL = credential("https://config.example/ai", goodToken);
        }
        // Wrapped in a lambda so that the throwing rows can run the call inside the assertion. The
        // last two arguments leave relaying off and record no refusals.
        auto make = [&] {
            return AIBackendConfiguration::provider(
                bundle(row.profile, row.services), row.environment, credentialURL, false, nullptr);
        };
        // An unusable endpoint is reported while the client is being built, so there is no client
        // to examine further.
        if (!row.endpoint) {
            EXPECT_THROW_CASE(make(), AIProcessingError, errorCase(), AIProcessingError::Case::unavailable);
            continue;
        }
        auto client = make();
        EXPECT_EQ(client->endpoint(), *row.endpoint);
        EXPECT_EQ(authorizationOf(*client), row.authorization);
    }
}

// A relay that records what it is asked and answers with scripted statuses.
struct RecordingRelay {
    std::vector<platform::HttpsRequest> requests;
    std::vector<int> statuses;

    // The returned function keeps a pointer to this relay, so the relay must outlive the client
    // that uses it.
    AIBackendConfiguration::Relay function()
    {
        return [this](platform::HttpsRequest request) -> Awaitable<AIHTTPClient::TransportResult> {
            requests.push_back(request);
            // The request was stored just above, so the first one takes statuses[0]. With more
            // requests than statuses, at() throws instead of reading past the end.
            int status = statuses.at(requests.size() - 1);
            co_return AIHTTPClient::TransportResult { {}, status };
        };
    }
};

// A 401 is recorded as a key refusal and a 429 as a quota refusal. The key outranks the quota in
// either order: 429 then 401 ends as key, and so does 401 then 429. Neither 500 nor 403 records
// anything.
TEST_F(AIBackendConfigurationTest, ElectronModeRelaysWithoutAuthorizationAndRecordsRefusals)
{
    struct Row {
        std::vector<int> statuses;
        std::optional<AIProviderRefusal::Kind> recorded;
    };
    const Row rows[] = {
        { { 429, 401 }, AIProviderRefusal::Kind::key },
        { { 401, 429 }, AIProviderRefusal::Kind::key },
        { { 429 }, AIProviderRefusal::Kind::quota },
        { { 500, 403 }, std::nullopt },
    };
    // A token is on offer from both the environment and the credential file, under the development
    // profile, so a missing header can only come from relay mode.
    const platform::Environment environment { { "ORVEK_AI_ENDPOINT", "https://orvek.example/ai" },
        { "ORVEK_AI_ACCESS_TOKEN", "abc" } };
    for (const auto& row : rows) {
        RecordingRelay relay;
        relay.statuses = row.statuses;
        auto refusal = std::make_shared<AIProviderRefusal>();
        auto client = AIBackendConfiguration::provider(bundle("development", R"({"aiEndpoint":"https://c.example"})"),
            environment, credential("https://orvek.example/ai", goodToken), true, refusal, relay.function());
        // The relay address replaces both the environment's endpoint and the bundle's.
        EXPECT_EQ(client->endpoint(), "https://relay.invalid/ai");
        for (std::size_t i = 0; i < row.statuses.size(); ++i) {
            AIRequest request(AIStage::organize, AIInput {});
            auto task = platform::Task<AIReply>::spawn(
                platform::mainExecutor(), [client, request]() { return client->call(request); });
            // Each call finishes before the next begins, which keeps the scripted statuses in
            // order.
            scheduler.runUntilIdle();
            // The caller gets the same error for every status; only the refusal record tells them
            // apart.
            EXPECT_THROW_CASE(task.result(), AIProcessingError, errorCase(), AIProcessingError::Case::unavailable);
        }
        EXPECT_EQ(refusal->recorded(), row.recorded);
        // One request per call: a failed status is not retried.
        ASSERT_EQ(relay.requests.size(), row.statuses.size());
        for (const auto& request : relay.requests) {
            EXPECT_EQ(request.url, "https://relay.invalid/ai");
            for (const auto& header : request.headers) {
                EXPECT_NE(header.first, "Authorization");
            }
        }
    }
}

TEST_F(AIBackendConfigurationTest, CredentialTable)
{
    const std::string endpoint = "https://orvek.example/ai";
    struct Row {
        const char* name;
        // A function rather than a path, because most rows write to the same file; each must be
        // made just before it is checked.
        std::function<std::filesystem::path()> file;
        bool accepted;
    };
    // Pads with spaces after the JSON object, which keeps it valid, so only the size decides. The
    // size must not be less than the JSON's own length, or the unsigned subtraction wraps round.
    auto padded = [this, endpoint](std::size_t size) {
        auto path = credential(endpoint, goodToken);
        std::string text = Json { { "endpoint", endpoint }, { "accessToken", goodToken } }.dump();
        text += std::string(size - text.size(), ' ');
        files::writeFile(path, text, files::WriteOption::plain);
        return path;
    };
    // Each refused row departs from an acceptable file in one respect. The tab token, for example,
    // is 20 + 1 + 19 = 40 bytes, long enough, so the tab is what rules it out.
    const Row rows[] = {
        { "0600", [&] { return credential(endpoint, goodToken, 0600); }, true },
        { "0400", [&] { return credential(endpoint, goodToken, 0400); }, true },
        { "0640", [&] { return credential(endpoint, goodToken, 0640); }, false },
        { "0604", [&] { return credential(endpoint, goodToken, 0604); }, false },
        { "link", [&] {
             // The target would be accepted on its own; reaching it through a link is what gets it
             // refused.
             auto target = credential(endpoint, goodToken);
             auto link = folder / "link.json";
             std::error_code ignored;
             std::filesystem::remove(link, ignored);
             std::filesystem::create_symlink(target, link);
             return link;
         },
            false },
        { "empty", [&] {
             auto path = credential(endpoint, goodToken);
             files::writeFile(path, std::string_view(), files::WriteOption::plain);
             return path;
         },
            false },
        { "8192 bytes", [&] { return padded(8192); }, true },
        { "8193 bytes", [&] { return padded(8193); }, false },
        { "trailing slash", [&] { return credential(endpoint + "/", goodToken); }, false },
        { "31-byte token", [&] { return credential(endpoint, std::string(31, 't')); }, false },
        { "token with a tab", [&] { return credential(endpoint, std::string(20, 't') + "\t" + std::string(19, 't')); },
            false },
        { "token with a line separator",
            [&] { return credential(endpoint, std::string(20, 't') + "\u2028" + std::string(19, 't')); }, false },
        { "missing", [&] { return folder / "absent.json"; }, false },
        { "folder", [&] { return folder.path(); }, false },
    };
    for (const auto& row : rows) {
        auto path = row.file();
        // A refused file gives an empty optional, not an exception, even when the path is missing
        // or is a folder.
        auto token = AIPrivateCredential::token(endpoint, path);
        EXPECT_EQ(token.has_value(), row.accepted) << row.name;
    }
    // The default location lies under the data directory, not the home directory, and is worked
    // out without either existing here.
    platform::FixedUserDirectories directories(folder / "data", folder / "home");
    EXPECT_EQ(AIPrivateCredential::defaultURL(directories), folder / "data" / "Orvek" / "PrivateAI.json");
}

} // namespace
} // namespace orvek

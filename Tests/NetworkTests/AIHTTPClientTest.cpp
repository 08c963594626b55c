#include "LoopbackHttpsServer.h"
#include "RunTask.h"
#include "TestSupport/ExpectError.h"

#include "CaptureCore/AI/AIHTTPClient.h"
#include "CaptureCore/AI/AIProcessingError.h"
#include "Platform/Json/Json.h"

#include <atomic>
#include <gtest/gtest.h>

namespace orvek {
namespace {

using orvek::testing::LoopbackHttpsServer;
using orvek::testing::runTask;
using platform::Awaitable;
using Case = AIProcessingError::Case;

AIRequest requestOfSize(std::size_t bytes)
{
    AIRequest request(AIStage::organize, AIInput { std::vector<std::string> { "" }, std::nullopt });
    std::size_t base = platform::writeJson(toJSON(request)).size();
    request.input.source->front() = std::string(bytes - base, 'w');
    return request;
}

class AIHTTPClientTest : public ::testing::Test {
protected:
    AIHTTPClient client(const std::string& path, AIHTTPClient::Authorization authorization = nullptr)
    {
        return AIHTTPClient(server.url(path), session, nullptr, std::move(authorization));
    }

    static AIReply call(AIHTTPClient client, AIRequest request = requestOfSize(100))
    {
        auto shared = std::make_shared<AIHTTPClient>(std::move(client));
        return runTask<AIReply>([shared, request]() { return shared->call(request); }).result();
    }

    LoopbackHttpsServer server;
    std::shared_ptr<platform::HttpsSession> session = platform::HttpsSession::create({ server.ca() });
};

TEST_F(AIHTTPClientTest, EndpointTable)
{
    struct Row {
        const char* endpoint;
        bool accepted;
    };
    const Row rows[] = {
        { "https://ai.example.com:8443/v1/process", true },
        { "https://ai.example.com", true },
        { "http://ai.example.com/v1", false },
        { "HTTPS://ai.example.com/v1", false },
        { "https://ai.example.com/v1?key=1", false },
        { "https://ai.example.com/v1#part", false },
        { "https://user@ai.example.com/v1", false },
        { "https://user:secret@ai.example.com/v1", false },
        { "https:///v1", false },
        { "ai.example.com/v1", false },
        { "", false },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.endpoint);
        if (row.accepted) {
            EXPECT_EQ(AIHTTPClient(row.endpoint, session).endpoint(), row.endpoint);
        } else {
            EXPECT_THROW_CASE(AIHTTPClient(row.endpoint, session), AIProcessingError, errorCase(), Case::unavailable);
        }
    }
}

TEST_F(AIHTTPClientTest, PostsJSONWithOrWithoutAuthorization)
{
    AIReply reply = call(client("/reply"));
    EXPECT_EQ(reply.metrics.model, "test");
    auto bearer = []() -> Awaitable<std::optional<std::string>> { co_return std::string("Bearer abc"); };
    call(client("/reply", bearer));
    auto log = server.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["method"], "POST");
    EXPECT_EQ(log[0]["headers"]["Content-Type"], "application/json");
    EXPECT_FALSE(log[0]["headers"].contains("Authorization"));
    EXPECT_EQ(log[1]["headers"]["Authorization"], "Bearer abc");
}

TEST_F(AIHTTPClientTest, RequestSizeLimitIsCheckedBeforeAnythingElse)
{
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto counting = [calls]() -> Awaitable<std::optional<std::string>> {
        ++*calls;
        co_return std::nullopt;
    };
    EXPECT_THROW_CASE(call(client("/reply", counting), requestOfSize(4'500'001)), AIProcessingError, errorCase(),
        Case::inputTooLarge);
    EXPECT_EQ(*calls, 0);
    EXPECT_TRUE(server.requests().empty());
    call(client("/reply", counting), requestOfSize(4'500'000));
    EXPECT_EQ(*calls, 1);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0]["bodyLength"], 4'500'000);
}

TEST_F(AIHTTPClientTest, OnlyStatus200IsAnAnswer)
{
    for (const char* path : { "/status/201", "/status/204", "/status/302", "/status/500" }) {
        SCOPED_TRACE(path);
        EXPECT_THROW_CASE(call(client(path)), AIProcessingError, errorCase(), Case::unavailable);
    }
    // The 302 was not followed: one request for each call.
    EXPECT_EQ(server.requests().size(), 4u);
}

TEST_F(AIHTTPClientTest, ReplyLimitIsTheStreamingCut)
{
    EXPECT_EQ(call(client("/bytes/500000")).metrics.model, "test");
    EXPECT_THROW_CASE(call(client("/bytes/500001")), AIProcessingError, errorCase(), Case::unavailable);
}

TEST_F(AIHTTPClientTest, AuthorizationWithAControlCharacterIsRefused)
{
    auto injected = []() -> Awaitable<std::optional<std::string>> { co_return std::string("Bearer a\r\nX-Evil: 1"); };
    EXPECT_THROW_CASE(call(client("/reply", injected)), AIProcessingError, errorCase(), Case::unavailable);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(AIHTTPClientTest, CancellationWinsOverALateReply)
{
    // A transport that delivers a valid reply although the task was cancelled meanwhile.
    auto cancelOwnTask = std::make_shared<std::function<void()>>();
    AIHTTPClient::Transport transport = [cancelOwnTask](platform::HttpsRequest) -> Awaitable<AIHTTPClient::TransportResult> {
        (*cancelOwnTask)();
        std::string body = platform::writeJson(toJSON(AIReply()));
        co_return AIHTTPClient::TransportResult { { body.begin(), body.end() }, 200 };
    };
    auto transportClient = std::make_shared<AIHTTPClient>("https://relay.invalid/ai", nullptr, transport);
    asio::io_context context;
    AIRequest request = requestOfSize(100);
    auto task = platform::Task<AIReply>::spawn(
        context.get_executor(), [transportClient, request]() { return transportClient->call(request); });
    *cancelOwnTask = [&task] { task.cancel(); };
    context.run();
    EXPECT_THROW(task.result(), platform::CancellationError);
}

TEST_F(AIHTTPClientTest, CancellingDuringTheExchangeEndsTheCall)
{
    auto shared = std::make_shared<AIHTTPClient>(client("/hang"));
    AIRequest request = requestOfSize(100);
    asio::io_context context;
    auto task = platform::Task<AIReply>::spawn(context.get_executor(), [shared, request]() { return shared->call(request); });
    context.poll();
    EXPECT_EQ(server.readLine(), "hang");
    task.cancel();
    context.run();
    EXPECT_THROW(task.result(), platform::CancellationError);
}

} // namespace
} // namespace orvek

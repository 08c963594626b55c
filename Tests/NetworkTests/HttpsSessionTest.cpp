#include "LoopbackHttpsServer.h"
#include "RunTask.h"
#include "TestSupport/ExpectError.h"

#include "Platform/Network/HttpsSession.h"

#include <gtest/gtest.h>

namespace orvek::platform {
namespace {

using orvek::testing::LoopbackHttpsServer;
using orvek::testing::runTask;

class HttpsSessionTest : public ::testing::Test {
protected:
    HttpsResponse send(HttpsRequest request, std::shared_ptr<HttpsSession> session = nullptr)
    {
        if (!session) {
            session = HttpsSession::create({ server.ca() });
        }
        return runTask<HttpsResponse>([session, request]() { return session->send(request); }).result();
    }

    HttpsRequest post(const std::string& path, std::size_t limit = 500'000)
    {
        HttpsRequest request;
        request.url = server.url(path);
        request.body = { '{', '}' };
        request.maximumResponseBytes = limit;
        return request;
    }

    LoopbackHttpsServer server;
};

TEST_F(HttpsSessionTest, PostsAndAnswersWithTheStatus)
{
    auto request = post("/status/201");
    request.headers = { { "Content-Type", "application/json" }, { "X-Test", "a b" } };
    HttpsResponse response = send(request);
    EXPECT_EQ(response.status, 201);
    auto log = server.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["method"], "POST");
    EXPECT_EQ(log[0]["bodyLength"], 2);
    EXPECT_EQ(log[0]["headers"]["Content-Type"], "application/json");
    EXPECT_EQ(log[0]["headers"]["X-Test"], "a b");
    EXPECT_FALSE(log[0]["headers"].contains("Cookie"));
}

TEST_F(HttpsSessionTest, RedirectIsTheAnswer)
{
    HttpsResponse response = send(post("/status/302"));
    EXPECT_EQ(response.status, 302);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HttpsSessionTest, ReplyIsCutPastTheLimit)
{
    EXPECT_EQ(send(post("/bytes/1000", 1000)).body.size(), 1000u);
    EXPECT_THROW_CASE(send(post("/bytes/1001", 1000)), HttpsError, kind, HttpsError::Kind::responseTooLarge);
}

TEST_F(HttpsSessionTest, RefusesUnsafeRequestsBeforeConnecting)
{
    struct Row {
        const char* name;
        std::string url;
        std::pair<std::string, std::string> header;
    };
    const Row rows[] = {
        { "CR LF in a value", server.url("/reply"), { "X-Test", "a\r\nInjected: yes" } },
        { "NUL in a value", server.url("/reply"), { "X-Test", std::string("a\0b", 3) } },
        { "tab in a value", server.url("/reply"), { "X-Test", "a\tb" } },
        { "LF in a name", server.url("/reply"), { "X\nTest", "a" } },
        { "colon in a name", server.url("/reply"), { "X:Test", "a" } },
        { "empty name", server.url("/reply"), { "", "a" } },
        { "http", "http://127.0.0.1:1/reply", { "X-Test", "a" } },
        { "no host", "https:///reply", { "X-Test", "a" } },
        { "other scheme", "ftp://127.0.0.1/reply", { "X-Test", "a" } },
    };
    for (const auto& row : rows) {
        HttpsRequest request;
        request.url = row.url;
        request.headers = { row.header };
        SCOPED_TRACE(row.name);
        EXPECT_THROW_CASE(send(request), HttpsError, kind, HttpsError::Kind::invalidRequest);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpsSessionTest, UntrustedServerFails)
{
    auto session = HttpsSession::create(); // the system's trust store does not know the test CA
    EXPECT_THROW_CASE(send(post("/reply"), session), HttpsError, kind, HttpsError::Kind::transferFailed);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpsSessionTest, CancellingTheTaskAbortsTheTransfer)
{
    auto session = HttpsSession::create({ server.ca() });
    auto request = post("/hang");
    asio::io_context context;
    auto task = Task<HttpsResponse>::spawn(
        context.get_executor(), [session, request]() { return session->send(request); });
    context.poll(); // the exchange is handed to the transfer thread
    EXPECT_EQ(server.readLine(), "hang"); // the server holds the request
    task.cancel();
    context.run();
    ASSERT_TRUE(task.isFinished());
    EXPECT_THROW(task.result(), CancellationError);
    EXPECT_EQ(server.requests().size(), 1u);
}

} // namespace
} // namespace orvek::platform

/*
 * Checks the relay that turns an HTTPS call into a "networkRequest" line for the Electron shell
 * and waits for the "networkResponse" with the same id. The fixture plays the shell: lines the
 * relay writes land in a vector, and answers go back through receive() on the main loop. Time is
 * virtual, so a test decides exactly when a queued response, a cancellation or the time-out gets
 * its turn. The cases cover what is refused before sending, how replies are validated, and that a
 * waiting caller is resumed once however its request ends. A last test reaches the same relay
 * through the AI client.
 */
#include "CaptureCore/AI/AIProcessingError.h"
#include "OrvekNative/AI/AIBackendConfiguration.h"
#include "OrvekNative/Bridge/ElectronNetworkRelay.h"
#include "Platform/Async/Cancellation.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/MainLoop.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/Text/Base64.h"
#include "Platform/UUID/UUID.h"
#include "TestSupport/ExpectError.h"

#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace orvek {
namespace {

using namespace std::chrono_literals;
using platform::Json;
using platform::Task;
using Result = AIHTTPClient::TransportResult;

std::vector<std::uint8_t> bodyBytes(std::string_view text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The default body is not empty because the relay refuses a request without one; tests of other
// behaviour can then call this with no arguments.
platform::HttpsRequest request(std::vector<std::uint8_t> body = bodyBytes("{\"stage\":\"cleanup\"}"))
{
    platform::HttpsRequest request;
    request.url = AIBackendConfiguration::electronRelay;
    request.body = std::move(body);
    return request;
}

// A macro rather than a function, so that a failure is reported at the line of the test that used
// it.
#define EXPECT_UNAVAILABLE(task)                                                                             \
    EXPECT_THROW_CASE((task).result(), AIProcessingError, errorCase(), AIProcessingError::Case::unavailable)

// Members are built in declaration order and destroyed in reverse: the scheduler exists before the
// relay and outlives the fixture's hold on it, and `lines` is ready before the relay's writer can
// append to it.
class ElectronNetworkTest : public ::testing::Test {
protected:
    // The writer captures this fixture, so a relay made here must not write once the test is over.
    std::shared_ptr<ElectronNetworkRelay> makeRelay()
    {
        return ElectronNetworkRelay::create([this](const Json& line) { lines.push_back(line); });
    }

    // Starts one call as a task of its own and lets it run up to its wait.
    Task<Result> start(platform::HttpsRequest request, bool cancelled = false)
    {
        // The task keeps its own reference, so a test may replace `relay` while an earlier call is
        // still waiting.
        auto target = relay;
        auto task = Task<Result>::spawn(
            platform::mainExecutor(), [target, request]() { return target->call(request); });
        // Cancelling before the scheduler is run makes the relay meet the cancellation on entry,
        // not during its wait for a response.
        if (cancelled) {
            task.cancel();
        }
        // Running until idle does not move the clock to the time-out, so an accepted call comes
        // back unfinished with its line already written.
        scheduler.runUntilIdle();
        return task;
    }

    // Runs work on the main loop, as the host does.
    void onMain(std::function<void()> work)
    {
        platform::MainLoop::shared().post(std::move(work));
        scheduler.runUntilIdle();
    }

    // Both receive() and the caller it resumes have run when this returns, so tests can look at
    // the task straight away. To leave a response queued, post it to the main loop instead.
    void respond(const Json& message)
    {
        auto target = relay;
        onMain([target, message] { target->receive(message); });
    }

    // Capturing `count` by reference is sound because onMain() drains the loop before it returns.
    std::size_t pending()
    {
        std::size_t count = 0;
        auto target = relay;
        onMain([target, &count] { count = target->pendingCount(); });
        return count;
    }

    // The ids of the "networkCancel" lines written.
    std::vector<std::string> cancels() const
    {
        std::vector<std::string> ids;
        for (const auto& line : lines) {
            if (line.contains("networkCancel")) {
                ids.push_back(line["networkCancel"].get<std::string>());
            }
        }
        return ids;
    }

    // Status and body are Json rather than int and string so that tests can also build replies
    // with wrong types, such as the status "200" or an array as body.
    static Json success(const std::string& id, Json status, Json body)
    {
        return Json { { "networkResponse", id },
            { "result", { { "status", std::move(status) }, { "body", std::move(body) } } } };
    }

    platform::TestScheduler scheduler;
    std::vector<Json> lines;
    std::shared_ptr<ElectronNetworkRelay> relay = makeRelay();
};

// A refusal must leave no trace: no line for the shell and no pending entry that would use up a
// slot. Cancellation keeps its own error type; the other refusals are reported as unavailable.
TEST_F(ElectronNetworkTest, RefusesBeforeSendingAndWritesNothing)
{
    struct Row {
        const char* name;
        bool sender;
        platform::HttpsRequest request;
        bool cancelled;
    };
    // Built outside the table because request() always fills in the endpoint.
    auto noURL = request();
    noURL.url.clear();
    const Row rows[] = {
        { "no sender", false, request(), false },
        { "no body", true, request({}), false },
        { "4,500,001 bytes", true, request(std::vector<std::uint8_t>(4'500'001, 'a')), false },
        { "no URL", true, noURL, false },
        { "cancelled on entry", true, request(), true },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        lines.clear();
        // The relay under test is stored in the fixture, since start() and pending() both work on
        // that member. A null writer stands for having no shell to send to.
        relay = row.sender ? makeRelay() : ElectronNetworkRelay::create(nullptr);
        auto task = start(row.request, row.cancelled);
        ASSERT_TRUE(task.isFinished());
        if (row.cancelled) {
            EXPECT_THROW(task.result(), platform::CancellationError);
        } else {
            EXPECT_UNAVAILABLE(task);
        }
        EXPECT_TRUE(lines.empty());
        EXPECT_EQ(pending(), 0u);
    }

    // The largest body goes out whole.
    relay = makeRelay();
    // One byte fewer than the refused row, which fixes the limit at 4,500,000 inclusive. The call
    // stays unfinished because nobody answers it.
    auto largest = start(request(std::vector<std::uint8_t>(4'500'000, 'a')));
    EXPECT_FALSE(largest.isFinished());
    ASSERT_EQ(lines.size(), 1u);
    // The limit counts raw bytes: 4,500,000 of them become 6,000,000 base64 characters on the
    // line, so the text is decoded before its size is compared.
    EXPECT_EQ(platform::base64::decode(lines[0]["value"]["body"].get<std::string>())->size(), 4'500'000u);
}

// The ninth call fails at once instead of queueing, and a finished request gives its slot back.
TEST_F(ElectronNetworkTest, AtMostEightRequestsInFlight)
{
    std::vector<Task<Result>> calls;
    for (int index = 0; index < 8; ++index) {
        calls.push_back(start(request()));
    }
    ASSERT_EQ(lines.size(), 8u);
    auto ninth = start(request());
    ASSERT_TRUE(ninth.isFinished());
    EXPECT_UNAVAILABLE(ninth);
    EXPECT_EQ(lines.size(), 8u);

    // Answering the fourth request while the first three still wait shows that replies are matched
    // by id, not by order. Pending drops from 8 to 7, and the next call brings it back to 8; the
    // refused ninth wrote nothing, so that call's line is the ninth.
    respond(success(lines[3]["networkRequest"].get<std::string>(), 200, ""));
    EXPECT_TRUE(calls[3].isFinished());
    auto next = start(request());
    EXPECT_FALSE(next.isFinished());
    EXPECT_EQ(lines.size(), 9u);
    EXPECT_EQ(pending(), 8u);
}

TEST_F(ElectronNetworkTest, RequestLineCarriesEndpointBodyAndAuthorizationOnly)
{
    auto plain = request(bodyBytes("hello"));
    // The method and both headers are set only to show that they do not reach the shell.
    plain.method = "PUT";
    plain.headers = { { "Content-Type", "application/json" }, { "X-Trace", "1" } };
    auto first = start(plain);
    auto withToken = request(bodyBytes("hello"));
    // Of these two headers only the authorization is passed on, as a field beside the body and the
    // endpoint.
    withToken.headers
        = { { "Content-Type", "application/json" }, { "authorization", "Bearer secret token" } };
    auto second = start(withToken);

    ASSERT_EQ(lines.size(), 2u);
    std::set<std::string> ids;
    for (const auto& line : lines) {
        // Two keys exactly, the id and "value"; an extra field would be a change of the protocol.
        ASSERT_EQ(line.size(), 2u) << line.dump();
        auto id = line["networkRequest"].get<std::string>();
        auto parsed = platform::UUID::fromString(id);
        ASSERT_TRUE(parsed) << id;
        // Parsing accepts the id, and writing it out again must give the same text, which pins the
        // spelling and not just the value.
        EXPECT_EQ(parsed->uuidString(), id) << "upper-case UUID text";
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 2u);
    // Whole objects are compared, so a leaked method or header fails here. The endpoint is written
    // out, so changing the constant also fails this test.
    EXPECT_EQ(
        lines[0]["value"], (Json { { "body", "aGVsbG8=" }, { "endpoint", "https://relay.invalid/ai" } }));
    EXPECT_EQ(lines[1]["value"],
        (Json { { "authorization", "Bearer secret token" }, { "body", "aGVsbG8=" },
            { "endpoint", "https://relay.invalid/ai" } }));
}

TEST_F(ElectronNetworkTest, ResponsesAreCheckedBeforeTheCallerGetsThem)
{
    std::vector<std::uint8_t> limit(500'000, 0x5A);
    std::string limitText = platform::base64::encode(limit); // 666,668 characters with one "="
    // 500,000 bytes are 166,666 groups of three and two bytes over, 500,001 are 166,667 full
    // groups; both take 166,667 * 4 = 666,668 characters. The text length alone therefore cannot
    // tell them apart, and the relay has to check the decoded size too.
    std::string overText
        = platform::base64::encode(std::vector<std::uint8_t>(500'001, 0x5A)); // 666,668, no "="
    ASSERT_EQ(limitText.size(), 666'668u);
    ASSERT_EQ(overText.size(), 666'668u);

    struct Row {
        const char* name;
        std::function<Json(const std::string& id)> response;
        std::optional<Result> expected; // nothing: AIProcessingError::unavailable
    };
    // The number rows separate value from notation: 201.0 is accepted as 201, 200.5 is not.
    // 4,294,967,496 is 2^32 + 200, which would pass as 200 if it were cut to 32 bits before the
    // range check.
    const Row rows[] = {
        { "success", [](auto& id) { return success(id, 200, "aGVsbG8="); }, Result { bodyBytes("hello"), 200 } },
        { "status passed on", [](auto& id) { return success(id, 503, "aGVsbG8="); },
            Result { bodyBytes("hello"), 503 } },
        { "integral status written as a double", [](auto& id) { return success(id, 201.0, ""); },
            Result { {}, 201 } },
        { "empty body", [](auto& id) { return success(id, 204, ""); }, Result { {}, 204 } },
        { "500,000 decoded bytes", [&](auto& id) { return success(id, 200, limitText); },
            Result { limit, 200 } },
        { "500,001 decoded bytes", [&](auto& id) { return success(id, 200, overText); }, std::nullopt },
        { "666,669 characters", [&](auto& id) { return success(id, 200, limitText + "A"); }, std::nullopt },
        { "error",
            [](auto& id) {
                return Json { { "networkResponse", id }, { "error", "offline" } };
            },
            std::nullopt },
        { "error and result",
            [](auto& id) {
                auto message = success(id, 200, "aGVsbG8=");
                // The presence of the key decides: even a null error beside a valid result makes
                // the reply a failure.
                message["error"] = nullptr;
                return message;
            },
            std::nullopt },
        { "status as text", [](auto& id) { return success(id, "200", ""); }, std::nullopt },
        { "status with a fraction", [](auto& id) { return success(id, 200.5, ""); }, std::nullopt },
        { "status as a Boolean", [](auto& id) { return success(id, true, ""); }, std::nullopt },
        { "status beyond an int", [](auto& id) { return success(id, 4'294'967'496LL, ""); }, std::nullopt },
        { "no status",
            [](auto& id) {
                return Json { { "networkResponse", id }, { "result", { { "body", "" } } } };
            },
            std::nullopt },
        { "body not a text", [](auto& id) { return success(id, 200, Json::array()); }, std::nullopt },
        { "result not an object",
            [](auto& id) {
                return Json { { "networkResponse", id }, { "result", 200 } };
            },
            std::nullopt },
        { "nothing but the id",
            [](auto& id) {
                return Json { { "networkResponse", id } };
            },
            std::nullopt },
        { "white space in base64", [](auto& id) { return success(id, 200, "aGVs bG8"); }, std::nullopt },
        { "line break in base64", [](auto& id) { return success(id, 200, "aGVs\nbG8"); }, std::nullopt },
        { "URL alphabet", [](auto& id) { return success(id, 200, "-_8="); }, std::nullopt },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // One relay serves all rows, so the lines of the previous row are dropped to make lines[0]
        // this row's request.
        lines.clear();
        auto task = start(request());
        ASSERT_EQ(lines.size(), 1u);
        respond(row.response(lines[0]["networkRequest"].get<std::string>()));
        ASSERT_TRUE(task.isFinished());
        if (row.expected) {
            auto result = task.result();
            EXPECT_EQ(result.status, row.expected->status);
            EXPECT_TRUE(result.body == row.expected->body);
        } else {
            // A bad reply still ends the request: the caller fails at once rather than waiting for
            // the time-out.
            EXPECT_UNAVAILABLE(task);
        }
        EXPECT_EQ(lines.size(), 1u) << "a response is never answered with a cancel line";
        EXPECT_EQ(pending(), 0u);
    }
}

TEST_F(ElectronNetworkTest, IgnoresResponsesThatNameNoPendingRequest)
{
    auto task = start(request());
    auto id = lines[0]["networkRequest"].get<std::string>();
    // Three ways to miss: a well-formed reply with an unknown id, an id that is a number, and a
    // message that is not an object although it contains the right id. None may disturb the
    // waiting request.
    respond(success(platform::UUID::generate().uuidString(), 200, ""));
    respond(Json { { "networkResponse", 7 }, { "result", { { "status", 200 }, { "body", "" } } } });
    respond(Json::array({ id }));
    EXPECT_FALSE(task.isFinished());
    EXPECT_EQ(pending(), 1u);

    respond(success(id, 200, ""));
    ASSERT_TRUE(task.isFinished());
    respond(success(id, 500, "")); // the second answer finds nothing
    // Still 200, not the 500 of the second answer.
    EXPECT_EQ(task.result().status, 200);
    EXPECT_TRUE(cancels().empty());
}

TEST_F(ElectronNetworkTest, TimesOutAfter66SecondsWithOneCancelLine)
{
    auto task = start(request());
    auto id = lines[0]["networkRequest"].get<std::string>();
    // One nanosecond short of the limit, so that this step and the next pin the time-out to
    // exactly 66 seconds.
    scheduler.advance(66s - 1ns);
    EXPECT_FALSE(task.isFinished());
    EXPECT_TRUE(cancels().empty());

    scheduler.advance(1ns);
    ASSERT_TRUE(task.isFinished());
    EXPECT_UNAVAILABLE(task);
    EXPECT_EQ(cancels(), std::vector<std::string> { id });

    respond(success(id, 200, "")); // too late: ignored
    // Going well past the limit again shows that no second cancel line follows.
    scheduler.advance(100s);
    EXPECT_EQ(cancels(), std::vector<std::string> { id });
    EXPECT_EQ(pending(), 0u);
}

TEST_F(ElectronNetworkTest, ResponseRacingTheTimeOutResumesTheCallerOnce)
{
    // The response arrives in the last moment before the time-out: the time-out then finds nothing.
    auto answered = start(request());
    auto id = lines[0]["networkRequest"].get<std::string>();
    scheduler.advance(66s - 1ns);
    // Posted without running the loop; respond() would finish the request before the clock moves.
    // This way the response is already queued when the last nanosecond makes the time-out due.
    platform::MainLoop::shared().post(
        [target = relay, id] { target->receive(success(id, 200, "aGVsbG8=")); });
    scheduler.advance(1ns);
    ASSERT_TRUE(answered.isFinished());
    EXPECT_EQ(answered.result().body, bodyBytes("hello"));
    scheduler.advance(100s);
    EXPECT_TRUE(cancels().empty());

    // The time-out first: the response finds nothing.
    lines.clear();
    auto expired = start(request());
    id = lines[0]["networkRequest"].get<std::string>();
    // The 66 seconds count from the start of this request, not from that of the earlier one.
    scheduler.advance(66s);
    respond(success(id, 200, "aGVsbG8="));
    ASSERT_TRUE(expired.isFinished());
    EXPECT_UNAVAILABLE(expired);
    EXPECT_EQ(cancels(), std::vector<std::string> { id });
    EXPECT_EQ(pending(), 0u);
}

TEST_F(ElectronNetworkTest, CancelledCallerIsResumedOnce)
{
    // A cancelled caller fails with a cancellation error and the shell is told; a response that
    // was queued behind the cancellation finds nothing. A response queued first wins instead.
    for (bool responseFirst : { false, true }) {
        SCOPED_TRACE(responseFirst ? "response first" : "cancellation first");
        lines.clear();
        auto task = start(request());
        auto id = lines[0]["networkRequest"].get<std::string>();
        // Stored once and posted in either branch, so the two rounds differ only in the order of
        // queueing.
        auto answer = [target = relay, id] { target->receive(success(id, 200, "aGVsbG8=")); };
        if (responseFirst) {
            // Nothing runs between these two calls, so both are outstanding when the scheduler
            // starts and their order decides the outcome.
            platform::MainLoop::shared().post(answer);
            task.cancel();
        } else {
            task.cancel();
            platform::MainLoop::shared().post(answer);
        }
        scheduler.runUntilIdle();
        ASSERT_TRUE(task.isFinished());
        if (responseFirst) {
            EXPECT_EQ(task.result().status, 200);
            EXPECT_TRUE(cancels().empty());
        } else {
            EXPECT_THROW(task.result(), platform::CancellationError);
            EXPECT_EQ(cancels(), std::vector<std::string> { id });
        }
        scheduler.advance(100s); // the time-out is gone with the request
        EXPECT_EQ(cancels().size(), responseFirst ? 0u : 1u);
        EXPECT_EQ(pending(), 0u);
    }
}

TEST_F(ElectronNetworkTest, CloseEndsEveryPendingRequestAndRefusesLaterCalls)
{
    std::vector<Task<Result>> calls;
    std::vector<std::string> ids;
    for (int index = 0; index < 3; ++index) {
        calls.push_back(start(request()));
        ids.push_back(lines.back()["networkRequest"].get<std::string>());
    }
    // Closing acts like a cancellation of the waiting callers: they get a cancellation error, and
    // the shell gets one cancel line per request.
    onMain([target = relay] { target->close(); });
    for (const auto& call : calls) {
        ASSERT_TRUE(call.isFinished());
        EXPECT_THROW(call.result(), platform::CancellationError);
    }
    auto cancelled = cancels();
    // The ids are random and the order of the cancel lines is left open, so both lists are sorted
    // before they are compared.
    std::sort(ids.begin(), ids.end());
    std::sort(cancelled.begin(), cancelled.end());
    EXPECT_EQ(cancelled, ids);
    // Three request lines and three cancel lines. The count is checked again at the end, after a
    // refused call, a late response and the passing of the time-out, none of which may write.
    EXPECT_EQ(lines.size(), 6u);

    auto later = start(request());
    ASSERT_TRUE(later.isFinished());
    // A call made after closing was never accepted, so it fails as unavailable and not as
    // cancelled.
    EXPECT_UNAVAILABLE(later);
    respond(success(ids[0], 200, ""));
    scheduler.advance(100s);
    EXPECT_EQ(lines.size(), 6u);
}

TEST_F(ElectronNetworkTest, IsTheTransportOfTheElectronModeClient)
{
    // The client is not handed this relay directly; the shared slot is what connects the two.
    ElectronNetwork::setShared(relay);
    auto client = AIBackendConfiguration::provider(
        platform::Bundle("/nonexistent", Json::object()), {}, std::nullopt, true, nullptr);
    AIRequest aiRequest;
    auto task = Task<AIReply>::spawn(
        platform::mainExecutor(), [client, aiRequest]() { return client->call(aiRequest); });
    scheduler.runUntilIdle();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["value"]["endpoint"], AIBackendConfiguration::electronRelay);
    EXPECT_FALSE(lines[0]["value"].contains("authorization"));
    // The error is `true` here and a text in the table above; its type makes no difference to the
    // caller.
    respond(Json { { "networkResponse", lines[0]["networkRequest"] }, { "error", true } });
    ASSERT_TRUE(task.isFinished());
    EXPECT_THROW_CASE(task.result(), AIProcessingError, errorCase(), AIProcessingError::Case::unavailable);
    // The slot is global while the relay's writer points into this fixture, so it is emptied
    // before the fixture goes away.
    ElectronNetwork::setShared(nullptr);
}

} // namespace
} // namespace orvek

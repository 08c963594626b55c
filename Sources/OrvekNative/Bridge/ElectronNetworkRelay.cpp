/*
 * Turns one awaited HTTPS request into a line for the front end and parks the caller in a table
 * until something takes it out again. Control runs from call(), which checks the request and
 * builds the line, through withContinuation into start(), which registers the entry and writes.
 * receive() and cancel() are the two ways out, and close() sends each entry through cancel().
 * Removing the entry from m_pending decides which way out wins; that needs no lock because all of
 * it stays on the main loop.
 */
#include "OrvekNative/Bridge/ElectronNetworkRelay.h"

#include "CaptureCore/AI/AIProcessingError.h"
#include "Platform/Async/Cancellation.h"
#include "Platform/Async/Continuation.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/MainLoop.h"
#include "Platform/Async/Timer.h"
#include "Platform/Text/Base64.h"
#include "Platform/UUID/UUID.h"

#include <cassert>
#include <climits>
#include <cmath>
#include <optional>
#include <strings.h>
#include <vector>

namespace orvek {

using platform::Json;
using TransportResult = AIHTTPClient::TransportResult;

// One parked caller: the continuation that wakes it and the timer that bounds its wait. Whoever
// extracts the entry from the table owns both and has to resume the continuation.
struct ElectronNetworkRelay::Pending {
    platform::Continuation<TransportResult> continuation;
    platform::Timer timeout;
};

namespace {

// Guards the unlocked table. assert() vanishes when NDEBUG is defined, so callers must keep to the
// main loop by themselves.
void assertOnMainLoop()
{
    assert(platform::MainLoop::shared().isCurrent() && "the network relay runs on the main loop");
}

std::exception_ptr unavailable()
{
    return std::make_exception_ptr(AIProcessingError(AIProcessingError::Case::unavailable));
}

// The value of the request's Authorization header field (names compare without regard to case).
std::optional<std::string> authorizationOf(const platform::HttpsRequest& request)
{
    for (const auto& [name, value] : request.headers) {
        if (::strcasecmp(name.c_str(), "Authorization") == 0) {
            return value;
        }
    }
    return std::nullopt;
}

// An HTTP status: a JSON number with an integral value in the range of int. A number written
// with a fraction part of zero ("200.0") counts; Booleans and texts do not.
std::optional<int> statusOf(const Json& value)
{
    if (value.is_number_integer()) {
        // Unsigned numbers are compared as unsigned: 18446744073709551615 read as a signed 64-bit
        // value would become -1 and pass the signed range check.
        if (value.is_number_unsigned()) {
            auto number = value.get<std::uint64_t>();
            return number <= static_cast<std::uint64_t>(INT_MAX)
                ? std::optional<int>(static_cast<int>(number))
                : std::nullopt;
        }
        auto number = value.get<std::int64_t>();
        return number >= INT_MIN && number <= INT_MAX ? std::optional<int>(static_cast<int>(number))
                                                      : std::nullopt;
    }
    if (value.is_number_float()) {
        double number = value.get<double>();
        // The range is tested before the cast because converting a double outside the range of int
        // is undefined. 200.0 gives 200; 200.5 differs from its truncation and gives nothing.
        if (std::isfinite(number) && std::trunc(number) == number && number >= INT_MIN && number <= INT_MAX) {
            return static_cast<int>(number);
        }
    }
    return std::nullopt;
}

// The body and status of a successful response line, or nothing when it is shaped otherwise or
// breaks a limit.
std::optional<TransportResult> resultOf(const Json& message)
{
    auto result = message.find("result");
    if (result == message.end() || !result->is_object()) {
        return std::nullopt;
    }
    auto statusNode = result->find("status");
    auto bodyNode = result->find("body");
    if (statusNode == result->end() || bodyNode == result->end() || !bodyNode->is_string()) {
        return std::nullopt;
    }
    auto status = statusOf(*statusNode);
    // Base64 is ASCII, so its character count is its byte count; a text with other characters
    // fails the decoding whatever its length.
    const auto& text = bodyNode->get_ref<const std::string&>();
    // The length is tested first so that an oversized text is never decoded. 500,000 bytes need
    // 166,667 groups of four characters, which is 666,668. Without padding that many characters
    // hold 500,001 bytes, so the decoder still gets the byte limit as well.
    if (!status || text.size() > ElectronNetworkRelay::maximumResponseCharacters) {
        return std::nullopt;
    }
    auto body = platform::base64::decode(text, ElectronNetworkRelay::maximumResponseBytes);
    if (!body) {
        return std::nullopt;
    }
    return TransportResult { std::move(*body), *status };
}

} // namespace

std::shared_ptr<ElectronNetworkRelay> ElectronNetworkRelay::create(
    Send send, std::shared_ptr<const platform::Clock> clock)
{
    // std::make_shared cannot reach the private constructor, hence the plain new.
    return std::shared_ptr<ElectronNetworkRelay>(new ElectronNetworkRelay(std::move(send), std::move(clock)));
}

ElectronNetworkRelay::ElectronNetworkRelay(Send send, std::shared_ptr<const platform::Clock> clock)
    : m_send(std::move(send))
    , m_clock(std::move(clock))
{
}

// Defaulted here, where Pending is complete; the unique_ptr values of the table could not be
// destroyed with the header's forward declaration alone.
ElectronNetworkRelay::~ElectronNetworkRelay() = default;

platform::Awaitable<TransportResult> ElectronNetworkRelay::call(platform::HttpsRequest request)
{
    assertOnMainLoop();
    platform::checkCancellation();
    // Every refusal comes before an id is made, so a refused call leaves no entry and no timer
    // behind. With 8 entries in the table the ninth call ends here.
    if (!m_send || m_pending.size() >= maximumPending || request.body.empty()
        || request.body.size() > maximumRequestBytes || request.url.empty()) {
        throw AIProcessingError(AIProcessingError::Case::unavailable);
    }

    std::string id = platform::UUID::generate().uuidString();
    Json value = Json::object();
    value["endpoint"] = request.url;
    value["body"] = platform::base64::encode(request.body);
    if (auto authorization = authorizationOf(request)) {
        value["authorization"] = std::move(*authorization);
    }
    Json line = Json::object();
    line["networkRequest"] = id;
    line["value"] = std::move(value);
    // Drops the raw body before the wait. Otherwise the coroutine would hold up to 4,500,000 bytes
    // next to their base64 form of 6,000,000 characters.
    request = {};

    // The closures hold the relay weakly, so a waiting caller does not keep it alive. If it is
    // gone before the request is parked, the caller gets unavailable.
    std::weak_ptr<ElectronNetworkRelay> weak = weak_from_this();
    auto park = [weak, id, line = std::move(line)](platform::Continuation<TransportResult> continuation) {
        if (auto self = weak.lock()) {
            self->start(id, continuation, line);
        } else {
            continuation.resumeThrowing(unavailable());
        }
    };
    // Runs on the caller's executor (this main loop) when the calling task is cancelled while it
    // waits.
    auto onCancel = [weak, id](platform::Continuation<TransportResult>) {
        if (auto self = weak.lock()) {
            self->cancel(id, std::make_exception_ptr(platform::CancellationError()));
        }
    };
    co_return co_await platform::withContinuation<TransportResult>(park, onCancel);
}

void ElectronNetworkRelay::start(
    const std::string& id, platform::Continuation<TransportResult> continuation, const Json& line)
{
    assertOnMainLoop();
    std::weak_ptr<ElectronNetworkRelay> weak = weak_from_this();
    // A strong reference here would close a cycle: the relay owns the table, the entry owns the
    // timer, and the timer owns this action.
    auto expire = [weak, id] {
        if (auto self = weak.lock()) {
            self->cancel(id, unavailable());
        }
    };
    auto timer = platform::Timer::once(
        platform::mainExecutor(), timeout, expire, m_clock, platform::ClockKind::uptime);
    // The entry goes in before the line goes out, so an answer that arrives while m_send is still
    // running already finds it.
    m_pending.emplace(id, std::make_unique<Pending>(Pending { std::move(continuation), std::move(timer) }));
    // Without a sender (closed since the checks) nothing is written and the time-out ends the
    // request.
    if (m_send) {
        m_send(line);
    }
}

void ElectronNetworkRelay::receive(const Json& message)
{
    assertOnMainLoop();
    if (!message.is_object()) {
        return;
    }
    auto idNode = message.find("networkResponse");
    if (idNode == message.end() || !idNode->is_string()) {
        return;
    }
    // extract() finds and removes in one step; a late, repeated or unknown id yields an empty node
    // and stops below.
    auto entry = m_pending.extract(idNode->get_ref<const std::string&>());
    if (entry.empty()) {
        return;
    }
    std::unique_ptr<Pending> pending = std::move(entry.mapped());
    pending->timeout.cancel();
    std::optional<TransportResult> result;
    // An "error" key decides the outcome even next to a "result", and even when its value is null.
    // A malformed result also ends the request at once instead of leaving the caller to the
    // time-out.
    if (!message.contains("error")) {
        result = resultOf(message);
    }
    if (result) {
        pending->continuation.resume(std::move(*result));
    } else {
        pending->continuation.resumeThrowing(unavailable());
    }
}

// The common end for time-out, task cancellation and close(); `error` is what the waiting caller
// sees. The cancel line is written before that caller resumes.
void ElectronNetworkRelay::cancel(const std::string& id, std::exception_ptr error)
{
    assertOnMainLoop();
    auto entry = m_pending.extract(id);
    if (entry.empty()) {
        return;
    }
    // The time-out may be the caller of this function: Timer keeps its running action alive.
    std::unique_ptr<Pending> pending = std::move(entry.mapped());
    pending->timeout.cancel();
    if (m_send) {
        Json line = Json::object();
        line["networkCancel"] = id;
        m_send(line);
    }
    pending->continuation.resumeThrowing(error);
}

void ElectronNetworkRelay::close()
{
    assertOnMainLoop();
    // The ids are copied first because cancel() removes entries from the map, which would
    // invalidate the iterator of a loop over it. An id that has ended in the meantime is simply
    // not found.
    std::vector<std::string> ids;
    ids.reserve(m_pending.size());
    for (const auto& entry : m_pending) {
        ids.push_back(entry.first);
    }
    for (const auto& id : ids) {
        cancel(id, std::make_exception_ptr(platform::CancellationError()));
    }
    // Cleared last, since cancel() still needs the sender for its lines; from here on call()
    // refuses at its first check.
    m_send = nullptr;
}

std::size_t ElectronNetworkRelay::pendingCount() const
{
    assertOnMainLoop();
    return m_pending.size();
}

} // namespace orvek

/*
 * Sends one AI request as a JSON POST and turns the answer into a reply or an exception. The
 * constructor vets the endpoint and settles on one transport, so call() works the same way over a
 * session or a given function. Each call encodes and measures the body, then asks for
 * authorization, then sends, then checks cancellation, status and size before decoding.
 */
#include "CaptureCore/AI/AIHTTPClient.h"

#include "CaptureCore/AI/AIProcessingError.h"
#include "Platform/Async/Cancellation.h"
#include "Platform/Async/Task.h"
#include "Platform/Json/Json.h"
#include "Platform/Network/UrlComponents.h"

namespace orvek {

namespace {

using platform::Awaitable;

void checkEndpoint(const std::string& endpoint)
{
    auto url = platform::UrlComponents::parse(endpoint);
    // The scheme is compared as written: the parser lower-cases it, the text must already be.
    bool valid = url && url->scheme == "https" && endpoint.starts_with("https:") && url->host && !url->host->empty()
        && !url->user && !url->password && !url->query && !url->fragment;
    if (!valid) {
        throw AIProcessingError(AIProcessingError::Case::unavailable);
    }
}

bool hasControlCharacter(const std::string& text)
{
    // Unsigned matters: where char is signed, the bytes of non-ASCII UTF-8 text would be negative
    // and count as below 0x20.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            return true;
        }
    }
    return false;
}

AIHTTPClient::Transport sessionTransport(std::shared_ptr<platform::HttpsSession> session)
{
    return [session](platform::HttpsRequest request) -> Awaitable<AIHTTPClient::TransportResult> {
        platform::HttpsResponse response;
        try {
            response = co_await session->send(std::move(request));
        } catch (const platform::HttpsError& error) {
            // A reply cut for its size is a refused reply, like one that arrived whole.
            if (error.kind == platform::HttpsError::Kind::responseTooLarge) {
                throw AIProcessingError(AIProcessingError::Case::unavailable);
            }
            // Other session errors keep their own type, so callers can tell a failed connection
            // from a refused reply.
            throw;
        }
        co_return AIHTTPClient::TransportResult { std::move(response.body), response.status };
    };
}

} // namespace

AIHTTPClient::AIHTTPClient(
    std::string endpoint, std::shared_ptr<platform::HttpsSession> session, Transport transport, Authorization authorization)
    : m_endpoint(std::move(endpoint))
    , m_authorization(std::move(authorization))
{
    checkEndpoint(m_endpoint);
    if (transport) {
        m_transport = std::move(transport);
    } else {
        m_transport = sessionTransport(session ? std::move(session) : platform::HttpsSession::create());
    }
}

platform::Awaitable<AIReply> AIHTTPClient::call(AIRequest request)
{
    // Copies, so that nothing below touches the client after the first suspension.
    std::string endpoint = m_endpoint;
    // The local copy also keeps the callable alive while its coroutine is suspended: a lambda
    // coroutine reads its captures from the closure, not from its own frame.
    Transport transport = m_transport;
    Authorization authorizationFunction = m_authorization;
    std::string body = platform::writeJson(toJSON(request));
    // Counts encoded bytes, JSON escapes included; exactly 4,500,000 still passes. An oversized
    // request fails before authorization is asked for.
    if (body.size() > maximumRequestBytes) {
        throw AIProcessingError(AIProcessingError::Case::inputTooLarge);
    }
    platform::HttpsRequest httpRequest;
    httpRequest.url = endpoint;
    httpRequest.method = "POST";
    httpRequest.timeout = timeout;
    httpRequest.maximumResponseBytes = maximumReplyBytes;
    httpRequest.body.assign(body.begin(), body.end());
    httpRequest.headers.emplace_back("Content-Type", "application/json");
    if (authorizationFunction) {
        std::optional<std::string> authorization = co_await authorizationFunction();
        if (authorization) {
            if (hasControlCharacter(*authorization)) {
                throw AIProcessingError(AIProcessingError::Case::unavailable);
            }
            httpRequest.headers.emplace_back("Authorization", *authorization);
        }
    }
    TransportResult result = co_await transport(std::move(httpRequest));
    // A reply that arrives after cancellation is dropped, whatever its status.
    platform::checkCancellation();
    // The size is tested again because a given transport need not honour maximumResponseBytes.
    if (result.status != 200 || result.body.size() > maximumReplyBytes) {
        throw AIProcessingError(AIProcessingError::Case::unavailable);
    }
    co_return platform::decodeJson<AIReply>(platform::parseJson(result.body));
}

} // namespace orvek

#pragma once

// The AI provider that posts each request as JSON to one fixed https endpoint and decodes the
// reply, with strict limits: at most 4,500,000 bytes are sent, at most 500,000 accepted (the
// HTTPS session cuts a longer reply while it streams), only status 200 is an answer, and a
// redirect is never followed (its 3xx status fails the call).
//
// The client is an immutable value: copies share its transport and with it its HTTPS session.
// The transport is either an HTTPS session (the client's own, or a given one) or a given function
// (the front-end relay in Electron mode). The authorization function, asked once per request,
// yields the whole Authorization header value or nothing (then no header is sent). A value with
// a control character is refused (AIProcessingError::unavailable, nothing sent): it could split
// the request.
//
// call() may run from many tasks at once, on any executor; it resumes on the caller's executor.

#include "CaptureCore/AI/AIProvider.h"
#include "Platform/Network/HttpsSession.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvek {

class AIHTTPClient final : public AIProvider {
public:
    struct TransportResult {
        std::vector<std::uint8_t> body;
        int status = 0;
    };
    using Transport = std::function<platform::Awaitable<TransportResult>(platform::HttpsRequest)>;
    using Authorization = std::function<platform::Awaitable<std::optional<std::string>>()>;

    static constexpr std::size_t maximumRequestBytes = 4'500'000;
    static constexpr std::size_t maximumReplyBytes = 500'000;
    static constexpr std::chrono::seconds timeout { 65 };

    // Throws AIProcessingError::unavailable when the endpoint is not "https" (as written) with a
    // host, or carries a user name, password, query or fragment. A transport, when given, carries
    // every request and `session` is not used; with neither the client makes its own session.
    AIHTTPClient(std::string endpoint, std::shared_ptr<platform::HttpsSession> session = nullptr,
        Transport transport = nullptr, Authorization authorization = nullptr);

    [[nodiscard]] const std::string& endpoint() const { return m_endpoint; }
    // The authorization function (empty when none was given).
    [[nodiscard]] const Authorization& authorization() const { return m_authorization; }

    [[nodiscard]] platform::Awaitable<AIReply> call(AIRequest request) override;

private:
    std::string m_endpoint;
    Transport m_transport;
    Authorization m_authorization;
};

} // namespace orvek

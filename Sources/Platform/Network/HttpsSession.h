#pragma once

// The only HTTPS client of the system, on libcurl: one request, one answer.
//
// Safe by construction; nothing of it can be switched off from outside:
//   - only "https" URLs are accepted, for the request and (were one followed) for redirects;
//   - redirects are never followed: a 3xx answer is the answer;
//   - TLS peer and host verification are always on (a session may be given its own CA file, which
//     replaces the system's trust store; that is how tests trust their loopback server);
//   - a total timeout per exchange;
//   - the answer is cut while it streams: once it passes the request's byte limit the transfer
//     stops and the call fails with HttpsError::Kind::responseTooLarge, never holding more;
//   - header names and values with CR, LF, NUL or any other control character (or a name that is
//     empty or holds ":" or white space) are refused with HttpsError::Kind::invalidRequest
//     before any connection is made.
//
// Threads: a session owns one transfer thread ("https-session") that runs every exchange of the
// session at the same time (libcurl's multi interface). send() parks the calling coroutine and
// resumes it on its own executor when the exchange ends. Cancelling the calling task aborts the
// transfer and the call throws CancellationError. Destroying the session (the last shared_ptr)
// stops the thread; exchanges still running end with HttpsError::Kind::transferFailed.
//
// Sessions are shared with std::shared_ptr; every member may be called from any thread.

#include "Platform/Async/Forward.h"
#include "Platform/Core/Error.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvek::platform {

class HttpsError : public Error {
public:
    enum class Kind {
        invalidRequest, // not an https URL, or a header that could split the request
        responseTooLarge, // the answer passed the request's byte limit
        transferFailed, // connection, TLS, timeout or protocol failure
    };

    HttpsError(Kind kind, std::string detail);

    Kind kind;
    std::string detail; // libcurl's text or what was refused, for the log
};

struct HttpsRequest {
    std::string url;
    std::string method = "POST";
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::uint8_t> body;
    std::chrono::milliseconds timeout { 65'000 };
    std::size_t maximumResponseBytes = 500'000;
};

struct HttpsResponse {
    std::vector<std::uint8_t> body;
    int status = 0;
};

class HttpsSession {
public:
    struct Options {
        // A PEM file of the certificate authorities to trust instead of the system's.
        std::optional<std::filesystem::path> certificateAuthorities;
    };

    [[nodiscard]] static std::shared_ptr<HttpsSession> create(Options options = {});
    ~HttpsSession();
    HttpsSession(const HttpsSession&) = delete;
    HttpsSession& operator=(const HttpsSession&) = delete;

    // Checks a request without sending it; throws HttpsError::Kind::invalidRequest.
    static void validate(const HttpsRequest& request);

    // One exchange. Throws HttpsError, or CancellationError when the calling task is cancelled.
    [[nodiscard]] Awaitable<HttpsResponse> send(HttpsRequest request);

private:
    struct Engine;
    explicit HttpsSession(std::shared_ptr<Engine> engine);
    std::shared_ptr<Engine> m_engine;
};

} // namespace orvek::platform

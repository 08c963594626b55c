#pragma once

// The network relay of Electron mode: each AI request leaves as one "networkRequest" line of the
// back-end protocol, the Electron shell makes the HTTPS exchange, and its "networkResponse" line
// brings back the body and status. The relay never resolves or connects anything itself; the
// request URL (AIBackendConfiguration::electronRelay) names no reachable host and only tells the
// shell which exchange is meant.
//
// Lines, as objects handed to the injected send function (the host writes them with sorted keys):
//   out {"networkRequest": id, "value": {"endpoint": url, "body": base64[, "authorization": v]}}
//   out {"networkCancel": id}                           the back end gave up on a request
//   in  {"networkResponse": id, "result": {"status": integer, "body": base64}}
//   in  {"networkResponse": id, "error": anything}
// The id is the upper-case text of a new random UUID. Only the URL, the body and the
// Authorization header travel; the method and every other header stay behind. The Authorization
// value goes into the request line and nowhere else (no log, no diagnostic).
//
// Limits: at most 8 requests in flight; a request body of 1 to 4,500,000 bytes; a response body
// of at most 666,668 base64 characters that decodes (strictly: no white space) to at most
// 500,000 bytes; a time-out 66 s after the request was registered, on the uptime clock.
//
// Each request ends exactly once, by the first of: its response; its time-out (the caller gets
// AIProcessingError::unavailable, a cancel line is sent); the cancellation of the calling task
// (platform::CancellationError, a cancel line); close() (CancellationError, a cancel line).
// Every path removes the request from the table before it resumes the caller, so whichever comes
// second finds nothing and does nothing. Refusals before sending (no sender, 8 in flight, no or
// too long a body, no URL) throw AIProcessingError::unavailable at once and write nothing; a
// caller cancelled on entry gets CancellationError.
//
// Lifecycle: the Electron host creates the relay with its line writer and installs it with
// ElectronNetwork::setShared(); close(), the first step of the host's shutdown, ends every
// pending request and drops the sender for good, so later calls fail at once. In the window
// application no relay is installed.
//
// Main loop only: call() runs there (the default transport of AIBackendConfiguration hops to it),
// and receive() and close() are called there; the time-outs and cancellations hop to it.
// Create it with create() (it hands out weak references to itself).

#include "OrvekNative/Bridge/ElectronNetwork.h"
#include "Platform/Json/Json.h"
#include "Platform/Time/Clock.h"

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace orvek {

class ElectronNetworkRelay final : public ElectronNetwork,
                                   public std::enable_shared_from_this<ElectronNetworkRelay> {
public:
    // Writes one object as one protocol line.
    using Send = std::function<void(const platform::Json& line)>;

    static constexpr std::size_t maximumPending = 8;
    static constexpr std::size_t maximumRequestBytes = 4'500'000;
    static constexpr std::size_t maximumResponseCharacters = 666'668;
    static constexpr std::size_t maximumResponseBytes = 500'000;
    static constexpr std::chrono::seconds timeout { 66 };

    // `send` may be empty (a relay without a sender refuses every call). `clock`: the uptime
    // clock of the time-outs.
    [[nodiscard]] static std::shared_ptr<ElectronNetworkRelay> create(
        Send send, std::shared_ptr<const platform::Clock> clock = platform::SystemClock::shared());

    ~ElectronNetworkRelay() override;
    ElectronNetworkRelay(const ElectronNetworkRelay&) = delete;
    ElectronNetworkRelay& operator=(const ElectronNetworkRelay&) = delete;

    [[nodiscard]] platform::Awaitable<AIHTTPClient::TransportResult> call(
        platform::HttpsRequest request) override;

    // One input object that has a "networkResponse" key; anything that does not name a pending
    // request is ignored.
    void receive(const platform::Json& message);

    // Ends every pending request (a cancel line each while the sender exists) and drops the
    // sender. Final.
    void close();

    // The requests in flight.
    [[nodiscard]] std::size_t pendingCount() const;

private:
    struct Pending;

    ElectronNetworkRelay(Send send, std::shared_ptr<const platform::Clock> clock);

    // Registers a request with its time-out and writes its line (when a sender is installed).
    void start(const std::string& id, platform::Continuation<AIHTTPClient::TransportResult> continuation,
        const platform::Json& line);
    void cancel(const std::string& id, std::exception_ptr error);

    Send m_send;
    std::shared_ptr<const platform::Clock> m_clock;
    // Keyed by request id. Held through pointers so that this header stays free of the
    // continuation and timer types.
    std::map<std::string, std::unique_ptr<Pending>> m_pending;
};

} // namespace orvek

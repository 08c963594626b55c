/*
 * Runs HTTPS requests on one libcurl worker thread and hands each result back to a waiting
 * coroutine. A request is checked, wrapped in an exchange with its continuation and queued under a
 * mutex; the worker takes it over, drives it through the multi handle and resumes the continuation
 * with a response or an error. Other threads touch only the queue, the stop flag, an exchange's
 * cancelled flag and the wake-up call. Every easy handle leaves the multi handle before its
 * exchange is released, and the multi handle is freed only after the worker has been joined.
 */
#include "Platform/Network/HttpsSession.h"

#include "Platform/Async/Cancellation.h"
#include "Platform/Async/Continuation.h"
#include "Platform/Core/CancellationError.h"
#include "Platform/Network/UrlComponents.h"

#include <algorithm>
#include <atomic>
#include <curl/curl.h>
#include <mutex>
#include <thread>

namespace orvek::platform {

HttpsError::HttpsError(Kind kind, std::string detail)
    : Error(kind == Kind::invalidRequest       ? "The request is not valid."
            : kind == Kind::responseTooLarge ? "The server's answer is too large."
                                             : "The exchange with the server failed.")
    , kind(kind)
    , detail(std::move(detail))
{
}

namespace {

// Sessions may be created from several threads at once; the once flag makes the global setup run a
// single time, before the first multi handle exists.
void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Takes an unsigned char so that bytes from 0x80 up, as in UTF-8 text, are not negative and
// mistaken for values below 0x20. Tab (0x09) counts as a control character too.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Headers are later joined as "name: value" lines, so a line break in either part would begin
// another header, and a colon or space in the name would move the boundary between name and value.
void checkHeader(const std::string& name, const std::string& value)
{
    if (name.empty()) {
        throw HttpsError(HttpsError::Kind::invalidRequest, "empty header name");
    }
    for (unsigned char c : name) {
        if (isControl(c) || c == ':' || c == ' ') {
            throw HttpsError(HttpsError::Kind::invalidRequest, "header name with a forbidden character");
        }
    }
    for (unsigned char c : value) {
        if (isControl(c)) {
            throw HttpsError(HttpsError::Kind::invalidRequest, "header value with a control character");
        }
    }
}

// One request from queue to answer. libcurl holds raw pointers to this object, its error buffer
// and its request body, so it must stay at one address until the easy handle is gone; it is
// therefore passed around by shared pointer.
struct Exchange {
    HttpsRequest request;
    Continuation<HttpsResponse> continuation;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::vector<std::uint8_t> received;
    bool tooLarge = false;
    // Atomic because the cancelling thread sets it while the worker reads it, without the engine's
    // mutex.
    std::atomic<bool> cancelled { false };
    char errorBuffer[CURL_ERROR_SIZE] {};

    Exchange(HttpsRequest request, Continuation<HttpsResponse> continuation)
        : request(std::move(request))
        , continuation(std::move(continuation))
    {
    }
    // The easy handle goes first because it still refers to the header list. It must already be
    // out of the multi handle; an exchange whose setup failed was never added to it.
    ~Exchange()
    {
        if (easy) {
            curl_easy_cleanup(easy);
        }
        curl_slist_free_all(headers);
    }
};

// Keeps the answer while it streams; past the limit the transfer stops (returning less than was
// given makes libcurl end it with CURLE_WRITE_ERROR).
std::size_t receive(char* data, std::size_t size, std::size_t count, void* context)
{
    auto* exchange = static_cast<Exchange*>(context);
    std::size_t length = size * count;
    // An answer of exactly the limit is kept: with a limit of 100 and 80 bytes held, a chunk of 20
    // is stored and a chunk of 21 ends the transfer.
    if (exchange->received.size() + length > exchange->request.maximumResponseBytes) {
        exchange->tooLarge = true;
        return 0;
    }
    exchange->received.insert(exchange->received.end(), data, data + length);
    return length;
}

} // namespace

struct HttpsSession::Engine {
    std::optional<std::filesystem::path> certificateAuthorities;
    CURLM* multi = nullptr;
    std::mutex mutex;
    // Exchanges submitted but not yet taken by the worker; guarded by the mutex, as is the stop
    // flag.
    std::vector<std::shared_ptr<Exchange>> incoming;
    bool stopping = false;
    std::thread thread;

    explicit Engine(Options options)
        : certificateAuthorities(std::move(options.certificateAuthorities))
    {
        initialiseCurlOnce();
        multi = curl_multi_init();
        if (!multi) {
            throw HttpsError(HttpsError::Kind::transferFailed, "curl_multi_init failed");
        }
        // Started last, since the worker uses the multi handle and the other members at once. A
        // failure above throws before there is a thread to join.
        thread = std::thread([this] { run(); });
    }

    // The flag is set before the wake-up, so the worker sees it as soon as its poll returns rather
    // than up to a second later. Joining comes before the cleanup because the worker uses the
    // multi handle until it ends.
    ~Engine()
    {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        curl_multi_wakeup(multi);
        thread.join();
        curl_multi_cleanup(multi);
    }

    void submit(std::shared_ptr<Exchange> exchange)
    {
        {
            std::lock_guard lock(mutex);
            // Once stopping is set the worker may already have emptied the queue for the last
            // time, so a late exchange is failed here instead of waiting forever.
            if (stopping) {
                exchange->continuation.resumeThrowing(
                    HttpsError(HttpsError::Kind::transferFailed, "the session is closing"));
                return;
            }
            incoming.push_back(std::move(exchange));
        }
        // A wake-up that arrives while the worker is not polling makes its next poll return at
        // once, so an exchange queued between the swap and the poll is not delayed.
        curl_multi_wakeup(multi);
    }

    void wake() { curl_multi_wakeup(multi); }

    // Sets up the easy handle of an exchange; false when libcurl refuses an option.
    bool configure(Exchange& exchange)
    {
        const HttpsRequest& request = exchange.request;
        exchange.easy = curl_easy_init();
        if (!exchange.easy) {
            return false;
        }
        CURL* easy = exchange.easy;
        bool ok = true;
        // Remembers a refusal while still applying the remaining options; one failed option is
        // enough to make the whole setup return false.
        auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
        set(curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str()));
        set(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https"));
        set(curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
        set(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L));
        set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L));
        set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L));
        if (certificateAuthorities) {
            set(curl_easy_setopt(easy, CURLOPT_CAINFO, certificateAuthorities->c_str()));
        }
        set(curl_easy_setopt(easy, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED)));
        set(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
        set(curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count())));
        set(curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, exchange.errorBuffer));
        set(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &receive));
        set(curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange));
        set(curl_easy_setopt(easy, CURLOPT_PRIVATE, &exchange));
        // libcurl does not copy the body given as POSTFIELDS; it reads it from the exchange's own
        // request during the transfer. The explicit size lets the body contain zero bytes.
        if (request.method == "POST") {
            set(curl_easy_setopt(easy, CURLOPT_POST, 1L));
            set(curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())));
            set(curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data()));
        } else if (request.method == "GET") {
            set(curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L));
        } else {
            ok = false;
        }
        for (const auto& [name, value] : request.headers) {
            exchange.headers = curl_slist_append(exchange.headers, (name + ": " + value).c_str());
        }
        // No "Expect: 100-continue" round trip for larger bodies.
        exchange.headers = curl_slist_append(exchange.headers, "Expect:");
        set(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, exchange.headers));
        return ok;
    }

    // The order of the tests matters: stopping an oversized answer also yields a libcurl error, so
    // the size flag is tested before the result code, and cancellation outranks both.
    void finish(Exchange& exchange, CURLcode result)
    {
        if (exchange.cancelled) {
            exchange.continuation.resumeThrowing(CancellationError());
        } else if (exchange.tooLarge) {
            exchange.continuation.resumeThrowing(HttpsError(HttpsError::Kind::responseTooLarge, "answer too large"));
        } else if (result != CURLE_OK) {
            // The error buffer holds the more specific text when libcurl filled it; otherwise the
            // general text for the code is used.
            std::string detail = exchange.errorBuffer[0] ? exchange.errorBuffer : curl_easy_strerror(result);
            exchange.continuation.resumeThrowing(HttpsError(HttpsError::Kind::transferFailed, detail));
        } else {
            // Any completed exchange counts as a response, whatever its status: a 404 or an
            // unfollowed 302 reaches the caller as a status, not as an exception.
            long status = 0;
            curl_easy_getinfo(exchange.easy, CURLINFO_RESPONSE_CODE, &status);
            exchange.continuation.resume(HttpsResponse { std::move(exchange.received), static_cast<int>(status) });
        }
    }

    // The worker's loop: take new exchanges, drop cancelled ones, advance the transfers, deliver
    // finished ones, then sleep until there is socket activity, a timeout or a wake-up.
    void run()
    {
        // Touched by this thread alone, so it needs no lock. Its entries keep the exchanges alive
        // while libcurl points into them.
        std::vector<std::shared_ptr<Exchange>> active;
        while (true) {
            std::vector<std::shared_ptr<Exchange>> added;
            {
                std::lock_guard lock(mutex);
                if (stopping) {
                    break;
                }
                // Swapping empties the queue in one step, so the mutex is not held while libcurl
                // works and submitters are not blocked.
                added.swap(incoming);
            }
            for (auto& exchange : added) {
                if (!configure(*exchange) || curl_multi_add_handle(multi, exchange->easy) != CURLM_OK) {
                    exchange->continuation.resumeThrowing(
                        HttpsError(HttpsError::Kind::invalidRequest, "libcurl refused the request"));
                    continue;
                }
                active.push_back(std::move(exchange));
            }
            // Cancelled exchanges are aborted here; their callers were already resumed.
            std::erase_if(active, [this](const std::shared_ptr<Exchange>& exchange) {
                // Runs after the new exchanges are added and before the transfers advance, so one
                // cancelled while still queued is dropped without sending anything.
                if (!exchange->cancelled) {
                    return false;
                }
                curl_multi_remove_handle(multi, exchange->easy);
                return true;
            });
            int running = 0;
            curl_multi_perform(multi, &running);
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg != CURLMSG_DONE) {
                    continue;
                }
                // Both values are copied first because the message is no longer valid once its
                // handle is removed from the multi handle.
                CURL* easy = message->easy_handle;
                CURLcode result = message->data.result;
                curl_multi_remove_handle(multi, easy);
                auto found = std::find_if(active.begin(), active.end(),
                    [easy](const std::shared_ptr<Exchange>& exchange) { return exchange->easy == easy; });
                if (found != active.end()) {
                    // This copy keeps the exchange alive for finish() after its entry in the
                    // active list is erased.
                    auto exchange = *found;
                    active.erase(found);
                    finish(*exchange, result);
                }
            }
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
        // On shutdown, callers with a running transfer are resumed with an error, then those still
        // queued, so none is left suspended. Nothing can join the queue afterwards, as submit()
        // refuses once stopping is set.
        for (auto& exchange : active) {
            curl_multi_remove_handle(multi, exchange->easy);
            exchange->continuation.resumeThrowing(HttpsError(HttpsError::Kind::transferFailed, "the session closed"));
        }
        std::lock_guard lock(mutex);
        for (auto& exchange : incoming) {
            exchange->continuation.resumeThrowing(HttpsError(HttpsError::Kind::transferFailed, "the session closed"));
        }
        incoming.clear();
    }
};

HttpsSession::HttpsSession(std::shared_ptr<Engine> engine)
    : m_engine(std::move(engine))
{
}

HttpsSession::~HttpsSession() = default;

std::shared_ptr<HttpsSession> HttpsSession::create(Options options)
{
    return std::shared_ptr<HttpsSession>(new HttpsSession(std::make_shared<Engine>(std::move(options))));
}

void HttpsSession::validate(const HttpsRequest& request)
{
    auto url = UrlComponents::parse(request.url);
    if (!url || url->scheme != "https" || !request.url.starts_with("https://") || !url->host || url->host->empty()) {
        throw HttpsError(HttpsError::Kind::invalidRequest, "not an https URL with a host");
    }
    if (request.method != "POST" && request.method != "GET") {
        throw HttpsError(HttpsError::Kind::invalidRequest, "unsupported method");
    }
    for (const auto& [name, value] : request.headers) {
        checkHeader(name, value);
    }
}

Awaitable<HttpsResponse> HttpsSession::send(HttpsRequest request)
{
    // An invalid request or an already cancelled caller ends here, before anything reaches the
    // worker.
    validate(request);
    checkCancellation();
    // Held by the coroutine while it waits, so the engine and its thread outlast a session
    // released during the request.
    std::shared_ptr<Engine> engine = m_engine;
    // The exchange exists only once park has run, so both callbacks share this slot to find it. It
    // is weak, so it does not prolong a finished exchange.
    auto exchangeHolder = std::make_shared<std::weak_ptr<Exchange>>();
    auto park = [engine, exchangeHolder, request = std::move(request)](Continuation<HttpsResponse> continuation) mutable {
        auto exchange = std::make_shared<Exchange>(std::move(request), std::move(continuation));
        *exchangeHolder = exchange;
        engine->submit(std::move(exchange));
    };
    std::weak_ptr<Engine> weakEngine = engine;
    auto onCancel = [weakEngine, exchangeHolder](Continuation<HttpsResponse> continuation) {
        // The caller is resumed without waiting for the worker. The flag is then set before the
        // wake-up, so the woken worker finds it and removes the transfer.
        continuation.resumeThrowing(CancellationError());
        if (auto exchange = exchangeHolder->lock()) {
            exchange->cancelled = true;
        }
        if (auto engine = weakEngine.lock()) {
            engine->wake();
        }
    };
    co_return co_await withContinuation<HttpsResponse>(park, onCancel);
}

} // namespace orvek::platform

#pragma once

// One client connection to a PulseAudio server (or PipeWire's pulse layer), shared by the hardware
// layer's PulseAudio back end, its playback streams and its input units.
//
// The connection runs libpulse's threaded main loop: one thread of its own runs every server
// callback. Callers on other threads lock the loop (Lock) around every libpulse call and wait for
// an operation's answer with request(): the wait ends when the answer came, when the server went
// away, or after `operationTimeout` (2 s), so no call of the layer blocks for longer. Nothing of
// the product runs on the loop's thread: subscription events are handed to the subscriber, which
// moves its work to a queue of its own (AudioHardwarePulse does).
//
// Server gone: once the context fails or is terminated (the server was killed or closed the
// connection), isConnected() is false for good, every request fails at once, and the text of
// failureDescription() names the server address. There is no reconnection: a new connection is a
// new back end.
//
// Thread-safe. Create with connect(), which throws PulseConnectionError when no server answers.

#include "Platform/Core/Error.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

struct pa_context;
struct pa_operation;
struct pa_threaded_mainloop;

namespace orvek::platform {

class PulseConnectionError : public Error {
public:
    explicit PulseConnectionError(const std::string& message)
        : Error(message)
    {
    }
};

class PulseConnection : public std::enable_shared_from_this<PulseConnection> {
public:
    static constexpr std::chrono::seconds operationTimeout { 2 };

    // Connects to `serverAddress` ("unix:/path" or any address libpulse accepts), or to the user's
    // default server (PULSE_SERVER, then the per-user socket) when absent. Never starts a server.
    // Throws PulseConnectionError naming the address when the server does not answer in time.
    [[nodiscard]] static std::shared_ptr<PulseConnection> connect(std::optional<std::string> serverAddress);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // The address as given, or "the default PulseAudio server".
    [[nodiscard]] const std::string& serverDescription() const { return m_serverDescription; }
    [[nodiscard]] bool isConnected() const;
    // Why the connection ended, naming the server; empty while connected.
    [[nodiscard]] std::string failureDescription() const;

    // Holds the main loop's lock: libpulse objects of this connection may be used meanwhile.
    // Never taken on the loop's own thread (callbacks already run under it).
    class Lock {
    public:
        explicit Lock(const PulseConnection& connection);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* m_loop;
    };

    // The answer of one server operation. The callbacks of the operation (on the loop's thread)
    // fill in the caller's result and call complete(); request() waits for that.
    class Request {
    public:
        // Loop thread, from the operation's callback.
        void complete();

    private:
        friend class PulseConnection;
        explicit Request(PulseConnection& connection)
            : m_connection(connection)
        {
        }
        PulseConnection& m_connection;
        bool m_done = false;
    };

    // Starts an operation with `start` (called under the loop's lock with the Request to pass as
    // the callback's user data; it returns the operation or null when libpulse refused it) and
    // waits for its completion. False when the operation could not start, the server went away
    // or the answer did not come within operationTimeout (the operation is then cancelled, so its
    // callbacks never run afterwards).
    [[nodiscard]] bool request(const std::function<pa_operation*(Request&)>& start);

    // Waits until `ready` (evaluated under the connection's own mutex, which callbacks take to
    // change what it reads) holds, the server went away or operationTimeout passed. True when ready.
    [[nodiscard]] bool waitUntil(const std::function<bool()>& ready);
    // Wakes waitUntil() after a callback changed what it looks at. Any thread.
    void notifyWaiters();
    // The mutex that callbacks hold while they change what waitUntil() reads.
    [[nodiscard]] std::mutex& stateMutex() const { return m_mutex; }

    // Server events (facility and type bits of pa_subscription_event_type_t, and the object's
    // index), on the loop's thread. The handler must return quickly and must not wait on the server.
    using SubscriptionHandler = std::function<void(std::uint32_t event, std::uint32_t index)>;
    // Subscribes to sink, source, server and card events. One handler per connection.
    [[nodiscard]] bool subscribe(SubscriptionHandler handler);
    // Called once, on the loop's thread, when the server goes away.
    void setDisconnectHandler(std::function<void()> handler);

    [[nodiscard]] pa_context* context() const { return m_context; }
    [[nodiscard]] pa_threaded_mainloop* mainloop() const { return m_mainloop; }

private:
    PulseConnection(std::string serverDescription);

    std::string m_serverDescription;
    pa_threaded_mainloop* m_mainloop = nullptr;
    pa_context* m_context = nullptr;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_ready = false;
    bool m_failed = false;
    std::string m_failure;
    SubscriptionHandler m_subscriptionHandler;
    std::function<void()> m_disconnectHandler;
};

} // namespace orvek::platform

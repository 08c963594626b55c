/*
 * Runs a libpulse client on a threaded main loop and turns its asynchronous answers into blocking
 * calls. Callbacks on the loop's thread change flags under m_mutex and then signal m_changed;
 * waitUntil() sleeps on that condition, and request() starts an operation under the loop's lock,
 * then waits with that lock released. The loop's lock protects the libpulse objects, m_mutex the
 * connection's own state.
 */
#include "Platform/AudioHardware/PulseConnection.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>
#include <utility>

namespace orvek::platform {

PulseConnection::PulseConnection(std::string serverDescription)
    : m_serverDescription(std::move(serverDescription))
{
}

std::shared_ptr<PulseConnection> PulseConnection::connect(std::optional<std::string> serverAddress)
{
    // Owned from the start, so each throw below runs the destructor, which releases whatever was
    // created so far. The constructor is private, which rules out make_shared.
    auto connection = std::shared_ptr<PulseConnection>(
        new PulseConnection(serverAddress ? *serverAddress : std::string("the default PulseAudio server")));
    auto& c = *connection;
    c.m_mainloop = pa_threaded_mainloop_new();
    if (!c.m_mainloop)
        throw PulseConnectionError(
            "Cannot create the PulseAudio client loop for " + c.m_serverDescription + ".");
    c.m_context = pa_context_new(pa_threaded_mainloop_get_api(c.m_mainloop), "Orvek");
    if (!c.m_context)
        throw PulseConnectionError("Cannot create a PulseAudio client for " + c.m_serverDescription + ".");

    // Installed before the context connects and the loop starts, so no state change is missed. The
    // raw pointer stays valid because the destructor stops the loop first.
    pa_context_set_state_callback(
        c.m_context,
        [](pa_context* context, void* userdata) {
            auto& self = *static_cast<PulseConnection*>(userdata);
            auto state = pa_context_get_state(context);
            std::function<void()> disconnected;
            {
                std::lock_guard lock(self.m_mutex);
                if (state == PA_CONTEXT_READY) {
                    self.m_ready = true;
                } else if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
                    // The first failure wins: its text is kept, and a later terminated state
                    // neither overwrites it nor calls the handler again.
                    if (!self.m_failed) {
                        self.m_failed = true;
                        self.m_failure = "The PulseAudio server " + self.m_serverDescription
                            + " is not reachable: " + pa_strerror(pa_context_errno(context)) + ".";
                        // Moved out here and called after the mutex is released, so the handler
                        // may call isConnected() or failureDescription() without deadlocking.
                        disconnected = std::move(self.m_disconnectHandler);
                    }
                }
            }
            self.m_changed.notify_all();
            if (disconnected)
                disconnected();
        },
        &c);
    pa_context_set_subscribe_callback(
        c.m_context,
        [](pa_context*, pa_subscription_event_type_t event, std::uint32_t index, void* userdata) {
            auto& self = *static_cast<PulseConnection*>(userdata);
            // Set once before subscribing and never changed, so it is read without the mutex.
            if (self.m_subscriptionHandler)
                self.m_subscriptionHandler(static_cast<std::uint32_t>(event), index);
        },
        &c);

    // NOAUTOSPAWN: the application never starts a sound server behind the user's back.
    if (pa_context_connect(
            c.m_context, serverAddress ? serverAddress->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr)
        < 0)
        throw PulseConnectionError("The PulseAudio server " + c.m_serverDescription
            + " is not reachable: " + pa_strerror(pa_context_errno(c.m_context)) + ".");
    if (pa_threaded_mainloop_start(c.m_mainloop) < 0)
        throw PulseConnectionError(
            "Cannot start the PulseAudio client loop for " + c.m_serverDescription + ".");
    // A refused connection ends this wait early and leaves a failure text; an empty text means
    // that the time ran out.
    if (!c.waitUntil([&c] { return c.m_ready; })) {
        auto failure = c.failureDescription();
        throw PulseConnectionError(failure.empty()
                ? "The PulseAudio server " + c.m_serverDescription + " did not answer within 2 s."
                : failure);
    }
    return connection;
}

// Must not run on the loop's own thread or with its lock held, since stopping waits for that
// thread to end.
PulseConnection::~PulseConnection()
{
    if (m_mainloop) {
        // Stopping the loop first: no callback runs while the context goes away.
        pa_threaded_mainloop_stop(m_mainloop);
        if (m_context) {
            // Disconnecting changes the context's state, so the callbacks are detached first and
            // cannot reach an object being destroyed.
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
        pa_threaded_mainloop_free(m_mainloop);
    }
}

bool PulseConnection::isConnected() const
{
    std::lock_guard lock(m_mutex);
    return m_ready && !m_failed;
}

std::string PulseConnection::failureDescription() const
{
    std::lock_guard lock(m_mutex);
    return m_failure;
}

PulseConnection::Lock::Lock(const PulseConnection& connection)
    : m_loop(connection.m_mainloop)
{
    pa_threaded_mainloop_lock(m_loop);
}

PulseConnection::Lock::~Lock()
{
    pa_threaded_mainloop_unlock(m_loop);
}

void PulseConnection::Request::complete()
{
    {
        // Set under the mutex that the waiter's condition is evaluated under, so the wake-up
        // cannot slip between its check and its sleep.
        std::lock_guard lock(m_connection.m_mutex);
        m_done = true;
    }
    m_connection.m_changed.notify_all();
}

bool PulseConnection::request(const std::function<pa_operation*(Request&)>& start)
{
    if (!isConnected())
        return false;
    Request request(*this);
    pa_operation* operation = nullptr;
    {
        // Held only for the start: the loop's thread needs this lock to process the answer, so
        // waiting with it held would always time out.
        Lock lock(*this);
        operation = start(request);
    }
    if (!operation)
        return false;
    bool done = waitUntil([&request] { return request.m_done; });
    {
        // Cancelled under the loop's lock: no callback of it runs after this, so `request` and
        // whatever the callbacks fill may go away.
        Lock lock(*this);
        // Still running after a timeout or a lost connection. An operation that has finished only
        // needs its reference dropped.
        if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
            pa_operation_cancel(operation);
        pa_operation_unref(operation);
    }
    std::lock_guard lock(m_mutex);
    return done && request.m_done;
}

bool PulseConnection::waitUntil(const std::function<bool()>& ready)
{
    // `ready` runs with m_mutex held, so it must read the fields directly; calling isConnected()
    // from it would deadlock.
    std::unique_lock lock(m_mutex);
    // A bound on the wait for a server that stopped answering without closing the connection.
    bool finished = m_changed.wait_for(lock, operationTimeout, [&] { return ready() || m_failed; });
    // A failure also ends the wait, so the condition is asked once more; an answer that came
    // before the failure still counts.
    return finished && ready();
}

void PulseConnection::notifyWaiters()
{
    {
        // Empty on purpose: taking the mutex waits out a waiter that has checked its condition but
        // is not yet asleep and would miss the signal.
        std::lock_guard lock(m_mutex);
    }
    m_changed.notify_all();
}

bool PulseConnection::subscribe(SubscriptionHandler handler)
{
    m_subscriptionHandler = std::move(handler);
    auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE
        | PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_CARD);
    return request([this, mask](Request& r) {
        return pa_context_subscribe(
            m_context, mask,
            [](pa_context*, int, void* userdata) { static_cast<Request*>(userdata)->complete(); }, &r);
    });
}

void PulseConnection::setDisconnectHandler(std::function<void()> handler)
{
    std::lock_guard lock(m_mutex);
    m_disconnectHandler = std::move(handler);
}

} // namespace orvek::platform

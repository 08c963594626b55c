#pragma once

// Listen-only recording of the session's input on a real X server (the RECORD extension): every
// client's key or button events, as the server processes them, before any window receives them.
//
// A recording has three connections of its own: the data connection, on which the context is
// enabled asynchronously; the query connection, which made the context and which the handler
// may use for requests of its own (window under a point, properties, monitors); and the bell (see
// below), which only the reader thread uses.
//
// Arrival: a reader thread of the recording waits on the data connection and the bell, and stamps
// each event with the moment it reached the process (arrivedAt, an uptime reading of the
// recording's clock), so that an event keeps its true time however late the main loop gets to it.
// Events that reach the process together (the reader was itself held up) are spread back by the
// differences of the server's own times: the last of them keeps the moment of arrival, each earlier
// one is that moment less how much earlier the server processed it (at most maximumSpread). The
// reader only queues the events and posts their delivery to the main loop.
//
// The server holds what it records until it next flushes some client's output; the bell receives
// XInput 2 raw events of the same kind and answers each with a round trip, which makes the server
// send the recorded events at once.
//
// Delivery: the handler runs on the main loop with every event that has arrived and waits, in
// server order, as one batch, so that it can look at what follows an event (a release immediately
// followed by a press is auto-repeat). deliverArrived() delivers them at once, for an owner that
// must not decide anything on the passing of time before it has seen what came before.
//
// Nothing is withheld: RECORD only observes.
//
// Executors: the main loop (create, destroy, deliverArrived; the handler runs there). The reader
// thread is the recording's own; destruction stops and joins it, and no handler runs afterwards.

#include "Platform/Time/Clock.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace orvek::platform {

// One recorded key or button event (the X wire event's fields) and when it reached the process.
struct RecordedInput {
    int type = 0; // KeyPress, KeyRelease, ButtonPress or ButtonRelease
    unsigned detail = 0; // the X key code, or the button number
    unsigned state = 0; // modifier and button state before the event
    int rootX = 0;
    int rootY = 0;
    std::uint32_t time = 0; // server time, milliseconds
    std::chrono::nanoseconds arrivedAt {}; // uptime reading of the recording's clock
};

class InputRecordX11 {
public:
    enum class Events { keys, buttons };
    using Handler = std::function<void(const std::vector<RecordedInput>& batch)>;

    // The furthest an event that arrived with later ones is dated back by the server's times.
    static constexpr std::chrono::seconds maximumSpread { 2 };

    // Nothing when the display cannot be opened or lacks RECORD.
    [[nodiscard]] static std::unique_ptr<InputRecordX11> create(const std::optional<std::string>& display, Events events,
        Handler handler, std::shared_ptr<const Clock> clock = SystemClock::shared());
    ~InputRecordX11();
    InputRecordX11(const InputRecordX11&) = delete;
    InputRecordX11& operator=(const InputRecordX11&) = delete;

    // The query connection.
    [[nodiscard]] _XDisplay* queries() const;

    // Hands the handler, now, every event that has arrived and was not delivered yet (nothing
    // when none waits). Not from inside the handler.
    void deliverArrived();

    // The arrival stamps of a batch read at `arrival` (see Arrival above), in place.
    static void stampArrival(std::vector<RecordedInput>& batch, std::chrono::nanoseconds arrival);

    struct Impl;

private:
    explicit InputRecordX11(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> m_impl;
};

} // namespace orvek::platform

#pragma once

// One X connection of an input or window-facts back end, read from the main loop.
//
// open() connects to the display (nothing: $DISPLAY) with the process's X error handler installed
// (XErrorTrap.h); it answers nothing when the display cannot be opened. watch() has the main loop
// wait for the connection's descriptor (Asio, never a thread of its own) and call `readable` there
// each time the server sent something; wakeSoon() calls it once more, because a round trip made
// outside `readable` (a checked request, a property read) may pull events into Xlib's queue
// without the descriptor becoming readable again. `readable` drains what is there (XPending and
// XNextEvent, or XRecordProcessReplies on a recording connection).
//
// Lifetime: destruction stops the watch (a wait in flight ends without calling `readable`) and
// closes the connection. Create, watch and destroy on the main loop. The connection has no lock:
// an owner that uses it from other threads as well guards it itself (Xlib is not thread-safe).

#include <functional>
#include <memory>
#include <optional>
#include <string>

struct _XDisplay;

namespace orvek::platform {

class X11Connection {
public:
    [[nodiscard]] static std::unique_ptr<X11Connection> open(const std::optional<std::string>& display);
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    [[nodiscard]] _XDisplay* display() const { return m_display; }

    void watch(std::function<void()> readable);
    void wakeSoon();

    struct Watch;

private:
    explicit X11Connection(_XDisplay* display);

    _XDisplay* m_display;
    std::shared_ptr<Watch> m_watch;
};

} // namespace orvek::platform

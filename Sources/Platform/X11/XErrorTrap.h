#pragma once

// Checked X requests on any of the process's X connections.
//
// Xlib reports protocol errors to one process-wide handler, asynchronously; its default handler
// ends the process. installXErrorHandler() (once per process, before the first connection is
// used; later calls do nothing) replaces it with one that hands each error to the innermost
// XErrorTrap of the thread that reads the error from its connection. A trap waits for the server
// (XSync) before it tells whether a request made under it failed. Errors outside a trap are logged
// and dropped: a window that vanished under us is no reason to stop.
//
// Threading: a trap belongs to the thread that made it and to one connection; traps nest.
// Include this header after every other one: Xlib defines macros (None, Status, Bool, Success)
// that clash with ordinary names.

#include <X11/Xlib.h>

namespace orvek::platform {

void installXErrorHandler();

class XErrorTrap {
public:
    explicit XErrorTrap(Display* display);
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;

    // Waits until the server has handled every request sent so far; whether one of them failed.
    [[nodiscard]] bool failed();
    // The code of the first error under the trap (0: none so far); call failed() first.
    [[nodiscard]] int errorCode() const { return m_errorCode; }

private:
    friend int handleXError(Display*, XErrorEvent*);

    Display* m_display;
    XErrorTrap* m_previous;
    int m_errorCode = 0;
};

} // namespace orvek::platform

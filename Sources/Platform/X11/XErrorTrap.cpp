#include "Platform/Log/SystemLog.h"

#include <mutex>

#include "Platform/X11/XErrorTrap.h"

namespace orvek::platform {

namespace {

thread_local XErrorTrap* activeXErrorTrap = nullptr;

const LogHandle& xErrorLog()
{
    static const LogHandle handle("com.mivoscorp.orvek", "x11");
    return handle;
}

} // namespace

int handleXError(Display*, XErrorEvent* event)
{
    if (activeXErrorTrap) {
        if (activeXErrorTrap->m_errorCode == 0) {
            activeXErrorTrap->m_errorCode = event->error_code;
        }
    } else {
        xErrorLog().write(LogLevel::error, "An X request failed outside a checked call.");
    }
    return 0;
}

void installXErrorHandler()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        // The log is made now, so that it outlives the connections of static objects: an error
        // during their last requests at exit still has a log to go to.
        static_cast<void>(xErrorLog().isEnabled(LogLevel::error));
        XSetErrorHandler(handleXError);
    });
}

XErrorTrap::XErrorTrap(Display* display)
    : m_display(display)
    , m_previous(activeXErrorTrap)
{
    XSync(display, False); // errors of earlier requests are not ours
    activeXErrorTrap = this;
}

XErrorTrap::~XErrorTrap()
{
    activeXErrorTrap = m_previous;
}

bool XErrorTrap::failed()
{
    XSync(m_display, False);
    return m_errorCode != 0;
}

} // namespace orvek::platform

#include "Platform/X11/X11Connection.h"

#include "Platform/Async/Asio.h"
#include "Platform/Async/Executors.h"

#include <asio/posix/stream_descriptor.hpp>

#include "Platform/X11/XErrorTrap.h"

namespace orvek::platform {

// Lives on the main loop; the wait's handler holds it weakly, so a wait that ends after the
// connection went does nothing.
struct X11Connection::Watch : std::enable_shared_from_this<X11Connection::Watch> {
    Watch(int descriptor, std::function<void()> readable)
        : descriptor(mainExecutor(), descriptor)
        , readable(std::move(readable))
    {
    }

    void wait()
    {
        descriptor.async_wait(asio::posix::stream_descriptor::wait_read, [weak = weak_from_this()](const std::error_code& error) {
            auto self = weak.lock();
            if (!self || error || self->stopped)
                return;
            self->run();
            if (!self->stopped)
                self->wait();
        });
    }

    void run()
    {
        // A copy: `readable` may end the connection (and this watch) while it runs.
        auto call = readable;
        call();
    }

    asio::posix::stream_descriptor descriptor;
    std::function<void()> readable;
    bool stopped = false;
};

X11Connection::X11Connection(_XDisplay* display)
    : m_display(display)
{
}

std::unique_ptr<X11Connection> X11Connection::open(const std::optional<std::string>& display)
{
    installXErrorHandler();
    Display* opened = XOpenDisplay(display ? display->c_str() : nullptr);
    if (!opened)
        return nullptr;
    return std::unique_ptr<X11Connection>(new X11Connection(opened));
}

X11Connection::~X11Connection()
{
    if (m_watch) {
        m_watch->stopped = true;
        std::error_code ignored;
        m_watch->descriptor.cancel(ignored);
        // The descriptor is Xlib's: given back, not closed, before XCloseDisplay closes it.
        static_cast<void>(m_watch->descriptor.release());
        m_watch.reset();
    }
    XCloseDisplay(m_display);
}

void X11Connection::watch(std::function<void()> readable)
{
    m_watch = std::make_shared<Watch>(ConnectionNumber(m_display), std::move(readable));
    m_watch->wait();
    wakeSoon();
}

void X11Connection::wakeSoon()
{
    if (!m_watch)
        return;
    asio::post(mainExecutor(), [weak = std::weak_ptr<Watch>(m_watch)] {
        if (auto watch = weak.lock(); watch && !watch->stopped)
            watch->run();
    });
}

} // namespace orvek::platform

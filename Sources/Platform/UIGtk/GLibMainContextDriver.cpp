#include "Platform/UIGtk/GLibMainContextDriver.h"

#include "Platform/Async/Asio.h"

#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>

#include <glib.h>
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <system_error>
#include <vector>

namespace orvek::platform::gtk {

struct GLibMainContextDriver::Impl {
    explicit Impl(Executor executor)
        : executor(executor)
        , timer(executor)
    {
    }

    Executor executor;
    GMainContext* context = g_main_context_default();
    asio::steady_timer timer;
    // One descriptor object per file descriptor GLib waits on, kept from cycle to cycle (the
    // reactor registers a descriptor once); released, never closed, when GLib stops asking, or
    // when its number has come to name another file (the kernel dropped the old file's
    // registration when it was closed, so the old object would never wake). Files are told apart
    // by device and inode; files that share one anonymous inode (two event descriptors) are not.
    struct Waited {
        std::unique_ptr<asio::posix::stream_descriptor> descriptor;
        dev_t device = 0;
        ino_t inode = 0;

        // Ends its wait and gives the descriptor back to GLib, unclosed.
        void release()
        {
            descriptor->cancel();
            descriptor->release();
        }
    };
    std::map<int, Waited> descriptors;
    std::vector<GPollFD> fds;
    gint priority = 0;
    std::uint64_t generation = 0;
    bool waiting = false;
    bool running = false;
};

GLibMainContextDriver::GLibMainContextDriver(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

std::shared_ptr<GLibMainContextDriver> GLibMainContextDriver::start(Executor executor)
{
    auto driver = std::make_shared<GLibMainContextDriver>(std::make_unique<Impl>(executor));
    auto& impl = *driver->m_impl;
    if (!g_main_context_acquire(impl.context)) {
        // Another thread iterates the default context: GTK's callbacks could not run here.
        return nullptr;
    }
    impl.running = true;
    driver->cycle();
    return driver;
}

GLibMainContextDriver::~GLibMainContextDriver()
{
    stop();
}

void GLibMainContextDriver::stop()
{
    auto& impl = *m_impl;
    if (!impl.running)
        return;
    impl.running = false;
    ++impl.generation;
    impl.timer.cancel();
    for (auto& [fd, waited] : impl.descriptors)
        waited.release();
    impl.descriptors.clear();
    g_main_context_release(impl.context);
}

void GLibMainContextDriver::cycle()
{
    auto& impl = *m_impl;
    if (!impl.running)
        return;
    const auto generation = ++impl.generation;
    std::weak_ptr<GLibMainContextDriver> weak = weak_from_this();
    if (g_main_context_prepare(impl.context, &impl.priority)) {
        // A source is ready now: query (check() expects it) and dispatch without waiting.
        gint timeout = 0;
        impl.fds.resize(std::max<std::size_t>(impl.fds.size(), 8));
        for (;;) {
            const gint needed = g_main_context_query(impl.context, impl.priority, &timeout, impl.fds.data(), gint(impl.fds.size()));
            if (std::size_t(needed) <= impl.fds.size()) {
                impl.fds.resize(std::size_t(needed));
                break;
            }
            impl.fds.resize(std::size_t(needed));
        }
        wakeSoon(generation);
        return;
    }
    gint timeout = -1;
    impl.fds.resize(std::max<std::size_t>(impl.fds.size(), 8));
    for (;;) {
        const gint needed = g_main_context_query(impl.context, impl.priority, &timeout, impl.fds.data(), gint(impl.fds.size()));
        if (std::size_t(needed) <= impl.fds.size()) {
            impl.fds.resize(std::size_t(needed));
            break;
        }
        impl.fds.resize(std::size_t(needed));
    }
    if (timeout == 0) {
        wakeSoon(generation);
        return;
    }
    // Descriptors GLib no longer waits on leave the reactor (released: they are GLib's).
    for (auto it = impl.descriptors.begin(); it != impl.descriptors.end();) {
        const bool asked = std::any_of(impl.fds.begin(), impl.fds.end(), [&](const GPollFD& fd) { return fd.fd == it->first; });
        if (asked) {
            ++it;
            continue;
        }
        it->second.release();
        it = impl.descriptors.erase(it);
    }
    impl.waiting = true;
    bool refused = false;
    for (const auto& fd : impl.fds) {
        // A descriptor already closed (EBADF here or from the reactor) is not waited on, and
        // enters no table; the cycle wakes at once instead, and dispatch()'s poll() reports it
        // invalid to its source, as GLib's own poll would.
        struct stat file {};
        if (::fstat(fd.fd, &file) != 0) {
            refused = true;
            continue;
        }
        auto entry = impl.descriptors.find(fd.fd);
        if (entry != impl.descriptors.end()
            && (entry->second.device != file.st_dev || entry->second.inode != file.st_ino)) {
            // Released before the new one registers: releasing removes the number's registration.
            entry->second.release();
            impl.descriptors.erase(entry);
            entry = impl.descriptors.end();
        }
        if (entry == impl.descriptors.end()) {
            std::unique_ptr<asio::posix::stream_descriptor> made;
            try {
                made = std::make_unique<asio::posix::stream_descriptor>(impl.executor, fd.fd);
            } catch (const std::system_error&) {
                refused = true;
                continue;
            }
            entry = impl.descriptors.emplace(fd.fd, Impl::Waited { std::move(made), file.st_dev, file.st_ino }).first;
        }
        auto& descriptor = entry->second.descriptor;
        // A descriptor asked for neither input nor output waits for its error or hang-up only:
        // GIO's mount monitor watches /proc/self/mountinfo that way, a file that always reads as
        // readable and signals a change as an exceptional condition; a read wait on it would wake
        // every cycle at once, and the loop would spin.
        auto wait = asio::posix::descriptor_base::wait_error;
        if (fd.events & G_IO_IN) {
            wait = asio::posix::descriptor_base::wait_read;
        } else if (fd.events & G_IO_OUT) {
            wait = asio::posix::descriptor_base::wait_write;
        }
        descriptor->async_wait(wait, [weak, generation](const asio::error_code&) {
            if (auto self = weak.lock())
                self->wake(generation);
        });
    }
    if (refused) {
        wakeSoon(generation);
    } else if (timeout > 0) {
        impl.timer.expires_after(std::chrono::milliseconds(timeout));
        impl.timer.async_wait([weak, generation](const asio::error_code& error) {
            if (error)
                return;
            if (auto self = weak.lock())
                self->wake(generation);
        });
    }
}

void GLibMainContextDriver::wake(std::uint64_t generation)
{
    auto& impl = *m_impl;
    // A wait of an earlier cycle, or the second of two that fired together.
    if (!impl.running || generation != impl.generation)
        return;
    ++impl.generation;
    if (impl.waiting) {
        impl.waiting = false;
        impl.timer.cancel();
        for (auto& [fd, waited] : impl.descriptors)
            waited.descriptor->cancel();
    }
    dispatch();
    cycle();
}

void GLibMainContextDriver::wakeSoon(std::uint64_t generation)
{
    asio::post(m_impl->executor, [weak = weak_from_this(), generation] {
        if (auto self = weak.lock())
            self->wake(generation);
    });
}

void GLibMainContextDriver::dispatch()
{
    auto& impl = *m_impl;
    // Which descriptors are ready, exactly, without blocking.
    std::vector<pollfd> polled;
    polled.reserve(impl.fds.size());
    for (const auto& fd : impl.fds)
        polled.push_back({ fd.fd, short(fd.events), 0 });
    if (!polled.empty()) {
        while (::poll(polled.data(), polled.size(), 0) < 0 && errno == EINTR) {
        }
    }
    for (std::size_t i = 0; i < impl.fds.size(); ++i)
        impl.fds[i].revents = gushort(polled[i].revents);
    if (g_main_context_check(impl.context, impl.priority, impl.fds.data(), gint(impl.fds.size())))
        g_main_context_dispatch(impl.context);
}

} // namespace orvek::platform::gtk

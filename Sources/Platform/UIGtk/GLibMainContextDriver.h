#pragma once

// Runs GLib's default main context inside our Asio main loop, so that GTK's and GDK's callbacks
// (X events, redraws, idle and timeout sources) run as handlers of the main loop, on its thread.
//
// One cycle is GLib's own iteration taken apart: prepare the sources, query the descriptors and
// time-out they wait for, wait for any of them through the loop's reactor (each descriptor with an
// Asio wait, the time-out with a timer), then poll the descriptors once without blocking to learn
// exactly which are ready, check and dispatch. A source that is ready at prepare (or a time-out of
// 0) dispatches in a posted handler without waiting. The context is acquired for as long as the
// driver runs, so nothing else iterates it meanwhile.
//
// start() on the main loop; stop() (or the destructor) before the loop's io_context ends. The
// descriptors stay GLib's: the driver never closes them.

#include "Platform/Async/Forward.h"

#include <memory>

namespace orvek::platform::gtk {

class GLibMainContextDriver : public std::enable_shared_from_this<GLibMainContextDriver> {
public:
    // Drives the default main context on `executor` (the main loop's) from now on.
    [[nodiscard]] static std::shared_ptr<GLibMainContextDriver> start(Executor executor);
    ~GLibMainContextDriver();
    GLibMainContextDriver(const GLibMainContextDriver&) = delete;
    GLibMainContextDriver& operator=(const GLibMainContextDriver&) = delete;

    // Ends the waits and releases the context; no GLib source is dispatched afterwards.
    void stop();

    struct Impl;
    explicit GLibMainContextDriver(std::unique_ptr<Impl> impl);

private:
    void cycle();
    void wake(std::uint64_t generation);
    // wake(generation) in a posted handler, without waiting.
    void wakeSoon(std::uint64_t generation);
    void dispatch();

    std::unique_ptr<Impl> m_impl;
};

} // namespace orvek::platform::gtk

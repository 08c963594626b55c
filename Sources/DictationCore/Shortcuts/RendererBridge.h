#pragma once

// The bridge between the native side and the renderer (the application's web front end). Only its
// event handler is kept here: onEvent, an optional function of an event name and a string-keyed
// payload, which the renderer side may invoke and the dictation facade installs. Nothing in the
// native program invokes it.
//
// One instance per process (shared()). Executors: any thread; the handler is copied out under the
// bridge's lock and called by whoever holds the copy.

#include "Platform/Json/Json.h"

#include <functional>
#include <mutex>
#include <string>

namespace orvek {

class RendererBridge {
public:
    using EventHandler = std::function<void(const std::string& name, const platform::Json& payload)>;

    [[nodiscard]] static RendererBridge& shared();

    [[nodiscard]] EventHandler onEvent() const;
    // Replaces the handler (an empty function removes it); returns the previous one, so the caller
    // can let it go where it chooses.
    EventHandler setOnEvent(EventHandler handler);

private:
    mutable std::mutex m_mutex;
    EventHandler m_onEvent;
};

} // namespace orvek

#pragma once

// A process-wide notification centre: any thread posts a name with an optional object, and every
// stream currently observing that name receives it.
//
//   auto stream = NotificationCenter::defaultCenter().notifications("SomethingChanged");
//   NotificationCenter::defaultCenter().post("SomethingChanged", engine);   // any thread
//   while (auto note = co_await stream.next()) { if (note->isObject(current)) ... }
//
// Guarantees:
// - A stream receives every notification of its name posted after notifications() returned, in
//   the order each posting thread posted them; nothing is dropped (the stream is unbounded).
// - The object is held weakly: a notification never keeps it alive, and isObject() compares by
//   ownership, so an object made later at the same address never matches an old notification.
// - When a stream's consumer goes away (the stream destroyed or its task cancelled), the centre
//   forgets it; posting never waits for a consumer.
// post() locks and allocates, so it is not for the real-time audio thread. All members are safe
// from any thread. Tests may make their own centre instead of using the process-wide one.

#include "Platform/Async/AsyncStream.h"

#include <memory>
#include <string>

namespace orvek::platform {

struct Notification {
    std::string name;
    std::weak_ptr<const void> object;

    // Whether the notification was posted with exactly this object.
    [[nodiscard]] bool isObject(const std::shared_ptr<const void>& candidate) const
    {
        return candidate && !object.owner_before(candidate) && !candidate.owner_before(object);
    }
};

class NotificationCenter {
public:
    NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // The centre of the process.
    static NotificationCenter& defaultCenter();

    void post(const std::string& name, std::weak_ptr<const void> object = {});

    // An unbounded stream of the notifications named `name`.
    [[nodiscard]] AsyncStream<Notification> notifications(const std::string& name);

    // The streams currently observing `name` (for tests).
    [[nodiscard]] std::size_t observerCount(const std::string& name) const;

    struct State;

private:
    // Shared with the streams' termination handlers, which hold it weakly.
    std::shared_ptr<State> m_state;
};

} // namespace orvek::platform

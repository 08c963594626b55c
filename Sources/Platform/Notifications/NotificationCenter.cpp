/*
 * Delivers named notifications to async streams through a list of observers guarded by one mutex.
 * Subscribing adds an entry with the stream's continuation; posting copies the matching
 * continuations under the lock and yields to them after releasing it. When a stream terminates,
 * its handler removes the entry by id, reaching the list through a weak pointer so that it does
 * nothing once the centre is gone.
 */
#include "Platform/Notifications/NotificationCenter.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

namespace orvek::platform {

struct NotificationCenter::State {
    struct Observer {
        std::uint64_t id;
        std::string name;
        AsyncStream<Notification>::Continuation continuation;
    };

    void remove(std::uint64_t id)
    {
        std::lock_guard lock(mutex);
        // Ids are not reused, so at most one entry goes; an id already removed changes nothing.
        std::erase_if(observers, [id](const Observer& observer) { return observer.id == id; });
    }

    std::mutex mutex;
    std::vector<Observer> observers;
    std::uint64_t nextID = 1;
};

NotificationCenter::NotificationCenter()
    : m_state(std::make_shared<State>())
{
}

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

void NotificationCenter::post(const std::string& name, std::weak_ptr<const void> object)
{
    std::vector<AsyncStream<Notification>::Continuation> receivers;
    {
        std::lock_guard lock(m_state->mutex);
        for (const auto& observer : m_state->observers) {
            if (observer.name == name)
                receivers.push_back(observer.continuation);
        }
    }
    // Yield outside the lock: a stream that has just ended runs its termination handler, which
    // removes the observer and so takes the lock again.
    for (const auto& receiver : receivers)
        static_cast<void>(receiver.yield(Notification { name, object }));
}

AsyncStream<Notification> NotificationCenter::notifications(const std::string& name)
{
    auto [stream, continuation] = AsyncStream<Notification>::makeStream(AsyncStreamBuffering::unbounded());
    std::uint64_t id = 0;
    {
        std::lock_guard lock(m_state->mutex);
        id = m_state->nextID++;
        // The entry is listed before its removal handler is installed; the other way round, an
        // early termination could leave it behind.
        m_state->observers.push_back(State::Observer { id, name, continuation });
    }
    continuation.setOnTermination([weakState = std::weak_ptr<State>(m_state), id](AsyncStreamTermination) {
        if (auto state = weakState.lock())
            state->remove(id);
    });
    // A structured binding is not moved implicitly on return, so the move is spelled out.
    return std::move(stream);
}

std::size_t NotificationCenter::observerCount(const std::string& name) const
{
    std::lock_guard lock(m_state->mutex);
    return static_cast<std::size_t>(std::count_if(m_state->observers.begin(), m_state->observers.end(),
        [&](const State::Observer& observer) { return observer.name == name; }));
}

} // namespace orvek::platform

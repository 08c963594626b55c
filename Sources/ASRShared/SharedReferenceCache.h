#pragma once

// A store of loaded values by key, lent out under counted leases, with one load per key shared by
// every caller that asks while it runs.
//
// acquire() hands out a lease (a fresh UUID, the key and the value): a cached value at once; a
// value being loaded after that load; otherwise after a new load, which runs `loader` once as a
// task of its own off the actor. Every waiter of a failed load receives the same error, and the
// failure is forgotten, so the next acquire loads again. A waiting caller is not woken early by
// its task's cancellation and the load is never cancelled: it still receives its lease (which it
// must release) or the load's error. release() gives a lease back; unknown, repeated and
// mismatched leases are ignored; the last release of a key drops the cache's hold on its value.
//
// Executor: an actor; acquire() and release() run on its strand (callers use platform::enter());
// the loader runs on a detached task and must be safe there. Value is copied into every lease:
// use a type with reference semantics (a shared_ptr) for large values.

#include "Platform/Async/Actor.h"
#include "Platform/Async/Task.h"
#include "Platform/UUID/UUID.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>

namespace orvek {

template <typename Key, typename Value>
class SharedReferenceCache final : public platform::Actor {
public:
    struct Lease {
        platform::UUID id;
        Key key;
        Value value;
    };

    using Loader = std::function<platform::Awaitable<Value>()>;

    platform::Awaitable<Lease> acquire(Key key, Loader loader)
    {
        assertIsolated();
        if (auto entry = m_entries.find(key); entry != m_entries.end()) {
            ++entry->second.referenceCount;
            co_return makeLease(key, entry->second.value);
        }
        Pending pending;
        if (auto running = m_pendingLoads.find(key); running != m_pendingLoads.end()) {
            pending = running->second;
        } else {
            pending.id = platform::UUID::generate();
            pending.task = platform::Task<Value>::detached([loader]() -> platform::Awaitable<Value> {
                co_return co_await loader();
            });
            m_pendingLoads.emplace(key, pending);
        }

        // Only this caller waits; the actor serves other calls meanwhile.
        std::optional<Value> loaded;
        std::exception_ptr error;
        try {
            loaded.emplace(co_await pending.task.value());
        } catch (...) {
            error = std::current_exception();
        }
        if (auto running = m_pendingLoads.find(key); running != m_pendingLoads.end() && running->second.id == pending.id)
            m_pendingLoads.erase(running);
        if (error)
            std::rethrow_exception(error);

        if (auto entry = m_entries.find(key); entry != m_entries.end()) {
            // Another waiter of the same load stored it first.
            ++entry->second.referenceCount;
            co_return makeLease(key, entry->second.value);
        }
        m_entries.emplace(key, Entry { *loaded, 1 });
        co_return makeLease(key, *loaded);
    }

    platform::Awaitable<void> release(Lease lease)
    {
        releaseNow(lease);
        co_return;
    }

    // release() for code already on the actor. Never suspends.
    void releaseNow(const Lease& lease)
    {
        assertIsolated();
        auto active = m_activeLeases.find(lease.id);
        if (active == m_activeLeases.end())
            return;
        Key recorded = std::move(active->second);
        m_activeLeases.erase(active);
        if (!(recorded == lease.key))
            return;
        auto entry = m_entries.find(recorded);
        if (entry == m_entries.end())
            return;
        if (--entry->second.referenceCount <= 0)
            m_entries.erase(entry);
    }

    // Leases of `key` handed out and not released; 0 when the key holds no value. Actor only.
    [[nodiscard]] std::int64_t retainedReferenceCount(const Key& key) const
    {
        assertIsolated();
        auto entry = m_entries.find(key);
        return entry == m_entries.end() ? 0 : entry->second.referenceCount;
    }

    // Whether a load of `key` is running. Actor only.
    [[nodiscard]] bool isLoading(const Key& key) const
    {
        assertIsolated();
        return m_pendingLoads.count(key) > 0;
    }

private:
    struct Entry {
        Value value;
        std::int64_t referenceCount = 0;
    };
    struct Pending {
        platform::UUID id;
        platform::Task<Value> task;
    };

    Lease makeLease(const Key& key, const Value& value)
    {
        Lease lease { platform::UUID::generate(), key, value };
        m_activeLeases.emplace(lease.id, key);
        return lease;
    }

    std::unordered_map<Key, Entry> m_entries;
    std::unordered_map<Key, Pending> m_pendingLoads;
    std::unordered_map<platform::UUID, Key> m_activeLeases;
};

} // namespace orvek

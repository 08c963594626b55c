#pragma once

// A value of a model that views observe: every assignment notifies every observer, also when the
// new value equals the old one (views rebuild from the model; a model that wants to skip equal
// values compares before assigning).
//
// observe() returns a subscription; the observer stays registered while the subscription lives.
// Observers are called on the thread that assigns, in the order they registered; an observer may
// drop its own or another subscription while called. Main loop only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace orvek::platform::ui {

class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel)
        : m_cancel(std::move(cancel))
    {
    }
    Subscription(Subscription&& other) noexcept
        : m_cancel(std::exchange(other.m_cancel, nullptr))
    {
    }
    Subscription& operator=(Subscription&& other) noexcept
    {
        if (this != &other) {
            cancel();
            m_cancel = std::exchange(other.m_cancel, nullptr);
        }
        return *this;
    }
    ~Subscription() { cancel(); }
    void cancel()
    {
        if (auto cancel = std::exchange(m_cancel, nullptr))
            cancel();
    }

private:
    std::function<void()> m_cancel;
};

template <typename T> class Published {
public:
    Published() = default;
    explicit Published(T value)
        : m_value(std::move(value))
    {
    }
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& get() const { return m_value; }
    const T& operator*() const { return m_value; }
    const T* operator->() const { return &m_value; }

    void set(T value)
    {
        m_value = std::move(value);
        // A copy of the keys: observers may come and go while notified.
        std::vector<std::uint64_t> keys;
        for (const auto& [key, observer] : m_observers->map)
            keys.push_back(key);
        for (auto key : keys) {
            auto found = m_observers->map.find(key);
            if (found != m_observers->map.end()) {
                auto observer = found->second;
                observer();
            }
        }
    }
    Published& operator=(T value)
    {
        set(std::move(value));
        return *this;
    }

    [[nodiscard]] Subscription observe(std::function<void()> observer)
    {
        const auto key = m_observers->next++;
        m_observers->map.emplace(key, std::move(observer));
        return Subscription([weak = std::weak_ptr<Observers>(m_observers), key] {
            if (auto observers = weak.lock())
                observers->map.erase(key);
        });
    }

private:
    struct Observers {
        std::map<std::uint64_t, std::function<void()>> map;
        std::uint64_t next = 1;
    };
    T m_value {};
    std::shared_ptr<Observers> m_observers = std::make_shared<Observers>();
};

} // namespace orvek::platform::ui

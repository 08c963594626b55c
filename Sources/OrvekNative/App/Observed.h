#pragma once

// Observable values of the app model.
//
// An Observed<T> holds one value and tells its ChangeNotifier after every assignment, an equal
// value included, so that every front end renders again. Reading is free of side effects.
// In-place changes of a container go through mutate(), which notifies once afterwards. Unlike
// platform::ui::Published, whose observers watch one value, every value of a model shares one
// notifier: the model's single change notification.
//
// Main loop only: the notifier calls its observers synchronously on the thread that assigns.

#include <concepts>
#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <ranges>
#include <utility>
#include <vector>

namespace orvek {

class ChangeNotifier {
public:
    void addObserver(std::function<void()> observer) { m_observers.push_back(std::move(observer)); }
    void send() const
    {
        // An observer may add another one while it runs: call a copy.
        auto observers = m_observers;
        for (const auto& observer : observers) {
            observer();
        }
    }

private:
    std::vector<std::function<void()>> m_observers;
};

template <class T> class Observed {
public:
    explicit Observed(const ChangeNotifier& notifier, T initial = T {})
        : m_notifier(&notifier)
        , m_value(std::move(initial))
    {
    }
    Observed(const Observed&) = delete;

    Observed& operator=(const Observed& other) { return *this = other.m_value; }

    template <class U = T>
    requires std::assignable_from<T&, U&&> Observed& operator=(U&& value)
    {
        m_value = std::forward<U>(value);
        m_notifier->send();
        return *this;
    }

    // Changes the value in place, then notifies once.
    template <class F> void mutate(F&& change)
    {
        std::forward<F>(change)(m_value);
        m_notifier->send();
    }

    [[nodiscard]] const T& get() const { return m_value; }
    operator const T&() const { return m_value; } // NOLINT: reads like the plain value
    const T* operator->() const { return &m_value; }
    // Read-only iteration of a container value.
    auto begin() const requires std::ranges::range<const T> { return std::ranges::begin(m_value); }
    auto end() const requires std::ranges::range<const T> { return std::ranges::end(m_value); }

    friend bool operator==(const Observed& published, const T& value) { return published.m_value == value; }
    // A value of another type that T compares with (an int beside an Observed<long>): compared
    // directly, not through the conversion to T, which would compete with the built-in
    // comparisons of the converted value and leave the call ambiguous.
    template <class U>
    requires(!std::same_as<U, T> && !std::same_as<U, Observed> && requires(const T& held, const U& other) {
        { held == other } -> std::convertible_to<bool>;
    }) friend bool operator==(const Observed& published, const U& value)
    {
        return published.m_value == value;
    }

    friend std::ostream& operator<<(std::ostream& stream, const Observed& published) requires
        requires(std::ostream& out, const T& value)
    {
        out << value;
    }
    {
        return stream << published.m_value;
    }

private:
    const ChangeNotifier* m_notifier;
    T m_value;
};

template <class T> void to_json(nlohmann::json& json, const Observed<T>& published)
{
    json = published.get();
}

} // namespace orvek

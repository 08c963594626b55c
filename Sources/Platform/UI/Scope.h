#pragma once

// What a component's body reads and keeps at its place in the tree (Element.h, component()):
// state, tasks keyed by a value, observers of changing values, the environment and the host's
// scroll proxy.
//
// - state(initial): a value kept while the component keeps its place; the n-th call of a body
//   gets the n-th state, so a body calls state() the same number of times in the same order at
//   every evaluation. Setting it rebuilds the host.
// - task(key, start): `start` is called when the component first appears and again whenever the
//   key differs from the last evaluation's; what it returns cancels the work and is called when
//   the key changes and when the component leaves the tree.
// - onChange(value, action): calls action(old, new) after the rebuild in which `value` differs
//   from the previous evaluation's; never for the first evaluation.
//
// Main loop only; a Scope lives only while its body runs.

#include "Platform/UI/Element.h"

#include <any>
#include <functional>
#include <memory>
#include <string>

namespace orvek::platform::ui {

template <typename T> class State {
public:
    State(std::shared_ptr<T> value, std::function<void()> invalidate)
        : m_value(std::move(value))
        , m_invalidate(std::move(invalidate))
    {
    }
    const T& get() const { return *m_value; }
    const T& operator*() const { return *m_value; }
    void set(T value) const
    {
        *m_value = std::move(value);
        if (m_invalidate)
            m_invalidate();
    }

private:
    std::shared_ptr<T> m_value;
    std::function<void()> m_invalidate;
};

struct Animation; // Animator.h

class ScrollProxy {
public:
    explicit ScrollProxy(std::weak_ptr<View> host)
        : m_host(std::move(host))
    {
    }
    // Scrolls the scroll view around the view with explicit id `id` so that the point `anchor` of
    // that view meets the same point of the visible area (as far as the content allows). With an
    // animation the content glides there on the system clock, unless the environment reduces motion.
    void scrollTo(const std::string& id, UnitPoint anchor = {}) const;
    void scrollTo(const std::string& id, UnitPoint anchor, const Animation& animation) const;

private:
    std::weak_ptr<View> m_host;
};

class Scope {
public:
    template <typename T> [[nodiscard]] State<T> state(T initial)
    {
        auto slot = nextState();
        if (!*slot)
            *slot = std::make_shared<T>(std::move(initial));
        return State<T>(std::static_pointer_cast<T>(*slot), invalidator());
    }

    // `start` begins the work and returns its cancel function.
    void task(std::string key, std::function<std::function<void()>()> start);

    template <typename T>
    void onChange(const T& value, std::function<void(const T& old, const T& now)> action)
    {
        observeChange(
            std::any(value),
            [](const std::any& a, const std::any& b) {
                return std::any_cast<const T&>(a) == std::any_cast<const T&>(b);
            },
            [action = std::move(action)](const std::any& old, const std::any& now) {
                action(std::any_cast<const T&>(old), std::any_cast<const T&>(now));
            });
    }

    [[nodiscard]] const Environment& environment() const;
    [[nodiscard]] ScrollProxy scrollProxy() const;

private:
    friend class HostedView;
    explicit Scope(HostedView& view)
        : m_view(view)
    {
    }
    std::shared_ptr<void>* nextState();
    std::function<void()> invalidator() const;
    void observeChange(std::any value, std::function<bool(const std::any&, const std::any&)> equal,
        std::function<void(const std::any&, const std::any&)> action);

    HostedView& m_view;
    std::size_t m_states = 0;
    std::size_t m_tasks = 0;
    std::size_t m_changes = 0;
};

} // namespace orvek::platform::ui

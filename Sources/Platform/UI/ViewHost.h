#pragma once

// The view that hosts declarative content (Element.h): it evaluates its body from model state,
// reconciles the result into its subviews by identity, lays them out at its own size, delivers
// preference values and runs the change observers of the components.
//
// - Rebuilds: setNeedsRebuild() (called by component state and by observed Published values)
//   marks the host; the rebuild happens at the next layoutSubtreeIfNeeded() (every presenter and
//   every event delivery calls it first) or, with a scheduler, in a posted job. rebuild() runs it
//   now. A rebuild repeats, at most 8 times, while the observers it ran changed state again.
// - Environment: the host's own environment (setEnvironment()), with reduce motion and
//   compositing taken from the ApplicationWindows of the panel the host is in.
//
// Make hosts with create(). Main loop only.

#include "Platform/UI/HostedView.h"
#include "Platform/UI/Published.h"

#include <functional>
#include <memory>
#include <vector>

namespace orvek::platform::ui {

class ViewHost : public View {
public:
    [[nodiscard]] static std::shared_ptr<ViewHost> create(GraphicsRect frame, std::function<Element()> body);
    ViewHost(GraphicsRect frame, std::function<Element()> body);
    ~ViewHost() override;

    bool isFlipped() const override { return true; }
    bool isHitTarget() const override { return false; }

    void setNeedsRebuild();
    bool needsRebuild() const { return m_needsRebuild; }
    void rebuild();
    void layoutSubtreeIfNeeded() override;
    // The key equivalents of the content (buttons' keyboard shortcuts).
    bool performKeyEquivalent(const KeyEvent& event) override;
    // With a scheduler, a marked host posts its rebuild through it.
    void setScheduler(std::function<void(std::function<void()>)> post) { m_post = std::move(post); }

    // The size the content chooses for `proposal`.
    [[nodiscard]] GraphicsSize sizeThatFits(ProposedSize proposal);

    const Environment& environment() const { return m_environment; }
    void setEnvironment(Environment environment);
    // The environment the content gets: the host's, with reduce motion and compositing of the
    // panel's application windows when the host is in a panel.
    [[nodiscard]] Environment effectiveEnvironment() const;

    // Rebuilds whenever `value` is assigned, while the host lives.
    template <typename T> void observe(Published<T>& value)
    {
        m_subscriptions.push_back(value.observe([this] { setNeedsRebuild(); }));
    }

    void scrollTo(const std::string& id, UnitPoint anchor, const std::optional<Animation>& animation = {});

    // The root of the hosted content (null before the first rebuild).
    HostedView* content() const { return m_root.get(); }
    std::uint64_t layoutGeneration() const { return m_generation; }
    // Runs `action` after the current rebuild's layout (change observers, preference readers).
    void afterLayout(std::function<void()> action) { m_afterLayout.push_back(std::move(action)); }
    void viewDidMoveToWindow() override { setNeedsRebuild(); }

private:
    void reconcileAndLayout();

    std::function<Element()> m_body;
    std::shared_ptr<HostedView> m_root;
    Environment m_environment;
    std::vector<Subscription> m_subscriptions;
    std::vector<std::function<void()>> m_afterLayout;
    std::function<void(std::function<void()>)> m_post;
    std::uint64_t m_generation = 1;
    GraphicsSize m_laidOutSize { -1, -1 };
    bool m_needsRebuild = true;
    bool m_rebuildPosted = false;
    bool m_rebuilding = false;
};

} // namespace orvek::platform::ui

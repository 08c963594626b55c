/*
 * Turns a body function into a tree of HostedView objects and keeps it current. State changes only
 * mark the host; layoutSubtreeIfNeeded() then calls rebuild(), which loops over
 * reconcileAndLayout() and the queued after-layout actions until nothing is marked or the pass
 * limit is reached.
 */
#include "Platform/UI/ViewHost.h"

#include "Platform/UI/Panel.h"

namespace orvek::platform::ui {

namespace {

// Stops observers that change state on every pass from looping forever; the mark then stays set,
// so the next layout call tries again.
constexpr int largestRebuildPasses = 8;

} // namespace

std::shared_ptr<ViewHost> ViewHost::create(GraphicsRect frame, std::function<Element()> body)
{
    return std::make_shared<ViewHost>(frame, std::move(body));
}

ViewHost::ViewHost(GraphicsRect frame, std::function<Element()> body)
    : View(frame)
    , m_body(std::move(body))
{
}

ViewHost::~ViewHost()
{
    if (m_root)
        m_root->teardown();
}

void ViewHost::setNeedsRebuild()
{
    m_needsRebuild = true;
    setNeedsDisplay();
    // Several marks before the job runs share one post. During a rebuild none is needed, as the
    // loop in rebuild() sees the mark.
    if (m_post && !m_rebuildPosted && !m_rebuilding) {
        m_rebuildPosted = true;
        m_post([weak = weak_from_this()] {
            if (auto self = std::static_pointer_cast<ViewHost>(weak.lock())) {
                // Cleared before the layout, so a mark made once its rebuild has ended can post
                // again.
                self->m_rebuildPosted = false;
                self->layoutSubtreeIfNeeded();
            }
        });
    }
}

void ViewHost::setEnvironment(Environment environment)
{
    if (environment == m_environment)
        return;
    m_environment = std::move(environment);
    setNeedsRebuild();
}

Environment ViewHost::effectiveEnvironment() const
{
    // Works on a copy, so setEnvironment() still compares against the host's own values.
    auto environment = m_environment;
    if (auto panel = window()) {
        environment.reduceMotion = panel->applicationWindows()->reducesMotion();
        // A panel that shows a still of the screen behind its content where nothing composites
        // blends its content over that still: its translucent materials stay translucent, so the
        // screen shows through them as it does under a compositor.
        environment.composited = panel->applicationWindows()->isComposited()
            || panel->uncompositedBackdrop() == PanelUncompositedBackdrop::screenStill;
    }
    return environment;
}

void ViewHost::reconcileAndLayout()
{
    if (!m_root) {
        m_root = std::make_shared<HostedView>(*this);
        addSubview(m_root);
    }
    ++m_generation;
    m_root->update((m_body ? m_body() : Element()).shared(), effectiveEnvironment());
    // The content takes the size it chooses for the host's bounds, centred in them.
    ++m_generation;
    const auto size = m_root->sizeThatFits({ frame().width, frame().height });
    // A 100 by 50 content in a 300 by 200 host lands at (100, 75).
    m_root->place(
        { (frame().width - size.width) / 2, (frame().height - size.height) / 2, size.width, size.height });
    // Lets layoutSubtreeIfNeeded() notice a resize, which sets no mark.
    m_laidOutSize = { frame().width, frame().height };
    m_root->deliverPreferences();
}

void ViewHost::rebuild()
{
    if (m_rebuilding)
        return;
    m_rebuilding = true;
    // An action may release the last outside reference to the host.
    auto keep = shared_from_this();
    for (int pass = 0; pass < largestRebuildPasses; ++pass) {
        m_needsRebuild = false;
        reconcileAndLayout();
        // The queue is emptied before the actions run, so one they add waits for the next pass or
        // rebuild and isn't lost.
        auto actions = std::move(m_afterLayout);
        m_afterLayout.clear();
        for (auto& action : actions)
            action();
        if (!m_needsRebuild)
            break;
    }
    m_rebuilding = false;
}

bool ViewHost::performKeyEquivalent(const KeyEvent& event)
{
    // Shortcuts must match the current state, not the last layout.
    layoutSubtreeIfNeeded();
    auto keep = m_root;
    return keep && keep->performKeyEquivalent(event);
}

void ViewHost::layoutSubtreeIfNeeded()
{
    if (m_needsRebuild || m_laidOutSize != GraphicsSize { frame().width, frame().height })
        rebuild();
    View::layoutSubtreeIfNeeded();
}

GraphicsSize ViewHost::sizeThatFits(ProposedSize proposal)
{
    if (!m_root || m_needsRebuild)
        rebuild();
    ++m_generation;
    return m_root->sizeThatFits(proposal);
}

void ViewHost::scrollTo(const std::string& id, UnitPoint anchor, const std::optional<Animation>& animation)
{
    layoutSubtreeIfNeeded();
    HostedView* target = m_root ? m_root->find(id) : nullptr;
    if (!target)
        return;
    // Starts above the target, so a target that is itself a scroll view moves within the nearest
    // one enclosing it.
    for (View* view = target->superview(); view && view != this; view = view->superview()) {
        auto* hosted = dynamic_cast<HostedView*>(view);
        if (hosted && hosted->node().kind == Node::Kind::scroll) {
            hosted->scrollTo(*target, anchor, animation);
            return;
        }
    }
}

} // namespace orvek::platform::ui

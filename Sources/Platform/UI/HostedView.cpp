/*
 * Turns a tree of declarative nodes into live views and keeps those views across rebuilds.
 * update() takes a node and an environment, matches the subviews with the new elements and
 * recurses; sizeThatFits() then answers size questions through a cache, and place() sets the
 * frames, building the children that depend on a size on the way. Events read the current node,
 * run its handlers and ask the host for a rebuild where the look depends on them. Scroll offset,
 * press, hover and focus live in the view, so they last as long as reconciling keeps that view.
 */
#include "Platform/UI/HostedView.h"

#include "Platform/Async/Asio.h"
#include "Platform/Async/Executors.h"
#include "Platform/Graphics/TextMeasurer.h"
#include "Platform/UI/MenuPanel.h"
#include "Platform/UI/Panel.h"
#include "Platform/UI/Scroller.h"
#include "Platform/UI/ViewHost.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace orvek::platform::ui {

namespace {

using Kind = Node::Kind;

// Together with across() and sizeOf() this lets stacks and scrolls be written once for both axes.
// A size of 30 by 10 is 30 along and 10 across a horizontal axis; for a vertical one the two swap.
double along(GraphicsSize size, Axis axis)
{
    return axis == Axis::horizontal ? size.width : size.height;
}

double across(GraphicsSize size, Axis axis)
{
    return axis == Axis::horizontal ? size.height : size.width;
}

GraphicsSize sizeOf(Axis axis, double main, double cross)
{
    return axis == Axis::horizontal ? GraphicsSize { main, cross } : GraphicsSize { cross, main };
}

// An empty length passes through as no proposal, which asks a child for its ideal length in that
// direction.
ProposedSize proposalOf(Axis axis, std::optional<double> main, std::optional<double> cross)
{
    return axis == Axis::horizontal ? ProposedSize { main, cross } : ProposedSize { cross, main };
}

double alignX(HorizontalAlignment alignment, double space, double width)
{
    switch (alignment) {
    case HorizontalAlignment::leading:
        return 0;
    case HorizontalAlignment::center:
        return (space - width) / 2;
    case HorizontalAlignment::trailing:
        return space - width;
    }
    return 0;
}

// A first baseline means nothing for a single box, so it falls back to the top; stackSizes() works
// out real baseline offsets itself. A child larger than the space gets a negative offset: height
// 30 centred in 20 starts at -5.
double alignY(VerticalAlignment alignment, double space, double height)
{
    switch (alignment) {
    case VerticalAlignment::top:
    case VerticalAlignment::firstTextBaseline:
        return 0;
    case VerticalAlignment::center:
        return (space - height) / 2;
    case VerticalAlignment::bottom:
        return space - height;
    }
    return 0;
}

// Treats infinity and NaN like a missing value, so that the infinite probes of stackSizes() do not
// reach image scaling or text wrapping as numbers.
std::optional<double> finite(std::optional<double> value)
{
    return value && std::isfinite(*value) ? value : std::nullopt;
}

// Stops at zero, so insets larger than the proposal offer the child nothing instead of a negative
// length: 10 less 16 gives 0. A missing proposal stays missing.
std::optional<double> minus(std::optional<double> value, double amount)
{
    return value ? std::optional<double>(std::max(0.0, *value - amount)) : std::nullopt;
}

// Kinds that are hit for their own sake, without any handler. Other kinds become targets only
// through what their node carries, see isHitTarget().
bool isLeafTarget(Kind kind)
{
    switch (kind) {
    case Kind::text:
    case Kind::shape:
    case Kind::color:
    case Kind::material:
    case Kind::bitmap:
    case Kind::svg:
    case Kind::foreign:
    case Kind::scroll:
        return true;
    default:
        return false;
    }
}

// The image size fitted into the proposal keeping its aspect ratio.
GraphicsSize aspectFit(GraphicsSize natural, ProposedSize proposal)
{
    // An image without an area has no ratio to keep and cannot be divided by, so it takes the
    // finite part of the proposal. Written as a negation, the test also catches NaN.
    if (!(natural.width > 0) || !(natural.height > 0))
        return { finite(proposal.width).value_or(0), finite(proposal.height).value_or(0) };
    const auto width = finite(proposal.width);
    const auto height = finite(proposal.height);
    double scale = 1;
    // With both lengths given the smaller scale wins, so the image stays inside: 100 by 50 into
    // 200 by 60 gives min(2, 1.2) = 1.2, hence 120 by 60. With one length the other side follows
    // it; with none the natural size stays.
    if (width && height)
        scale = std::min(*width / natural.width, *height / natural.height);
    else if (width)
        scale = *width / natural.width;
    else if (height)
        scale = *height / natural.height;
    return { natural.width * scale, natural.height * scale };
}

} // namespace

// --- Scope ---

std::shared_ptr<void>* Scope::nextState()
{
    // States are matched by the order of calls, so a body has to ask for them in the same order on
    // each pass. A first request appends an empty slot; later passes get the same slot back with
    // what was stored in it.
    auto& states = m_view.m_states;
    if (m_states == states.size())
        states.emplace_back();
    return &states[m_states++];
}

std::function<void()> Scope::invalidator() const
{
    // Holds the host weakly, because the callback may be kept longer than the host; it then does
    // nothing.
    return [weak = m_view.m_host.weak_from_this()] {
        if (auto host = weak.lock())
            static_cast<ViewHost&>(*host).setNeedsRebuild();
    };
}

// Starts work when the task at this call position is new or its key has changed, and keeps the
// returned function for cancelling it. An unchanged key leaves running work alone, so a rebuild
// does not restart it. Like states, tasks are matched by the order of calls.
void Scope::task(std::string key, std::function<std::function<void()>()> start)
{
    auto& tasks = m_view.m_tasks;
    const std::size_t index = m_tasks++;
    if (index < tasks.size()) {
        if (tasks[index].key == key)
            return;
        // The old work is cancelled before its successor starts. Emptying the slot first means the
        // function cannot be called a second time from here or from teardown().
        if (auto cancel = std::exchange(tasks[index].cancel, nullptr))
            cancel();
        tasks[index] = { std::move(key), start() };
        return;
    }
    tasks.push_back({ std::move(key), nullptr });
    tasks.back().cancel = start();
}

// The first pass only records the value, so an initial value triggers no action. Later passes
// compare with the recorded value and, on a difference, store the new one and queue the action
// with both values. It waits until after layout because it may change state that the running pass
// is still reading.
void Scope::observeChange(std::any value, std::function<bool(const std::any&, const std::any&)> equal,
    std::function<void(const std::any&, const std::any&)> action)
{
    auto& changes = m_view.m_changes;
    const std::size_t index = m_changes++;
    if (index == changes.size()) {
        changes.push_back({ std::move(value) });
        return;
    }
    if (equal(changes[index].value, value))
        return;
    auto old = std::exchange(changes[index].value, value);
    m_view.m_host.afterLayout(
        [action = std::move(action), old = std::move(old), value = std::move(value)] { action(old, value); });
}

const Environment& Scope::environment() const
{
    return m_view.m_environment;
}

// The proxy holds the host weakly and may be kept longer than the tree; scrolling through it does
// nothing once the host is gone.
ScrollProxy Scope::scrollProxy() const
{
    return ScrollProxy(m_view.m_host.weak_from_this());
}

void ScrollProxy::scrollTo(const std::string& id, UnitPoint anchor) const
{
    if (auto host = m_host.lock())
        static_cast<ViewHost&>(*host).scrollTo(id, anchor);
}

void ScrollProxy::scrollTo(const std::string& id, UnitPoint anchor, const Animation& animation) const
{
    if (auto host = m_host.lock())
        static_cast<ViewHost&>(*host).scrollTo(id, anchor, animation);
}

// --- Reconciliation ---

HostedView::HostedView(ViewHost& host)
    : View({})
    , m_host(host)
    , m_node(std::make_shared<Node>())
{
}

HostedView::~HostedView()
{
    teardown();
}

// Ends what this view and the hosted views below it have started, and forgets states and
// observers. It runs on a change of kind, when reconciling drops the view and from the destructor,
// so it can run more than once; the flag and the emptied lists leave a second run nothing to
// repeat.
void HostedView::teardown()
{
    if (m_hostedView && !m_dismantled && m_node->kind == Kind::hosted && m_node->dismantleView) {
        // Set before the call, with the view and the function copied, so that both live through
        // the callback even if it leads back here or replaces the node.
        m_dismantled = true;
        auto view = m_hostedView;
        auto dismantle = m_node->dismantleView;
        dismantle(*view);
    }
    for (auto& task : m_tasks) {
        if (auto cancel = std::exchange(task.cancel, nullptr))
            cancel();
    }
    m_tasks.clear();
    m_states.clear();
    m_changes.clear();
    for (const auto& subview : subviews()) {
        if (auto* hosted = dynamic_cast<HostedView*>(subview.get()))
            hosted->teardown();
    }
}

// Brings the view in line with the node for its place. A change of kind is dealt with first, then
// the environment is derived, then properties are set, and the children come last because they
// inherit the finished environment. Frames are left to place().
void HostedView::update(std::shared_ptr<const Node> node, const Environment& environment)
{
    if (node->kind != m_node->kind) {
        // Another kind of view at this place (the host's root): nothing of the old one is kept.
        teardown();
        // Walks a copy of the list, since removing a subview changes the original.
        for (auto subviews = this->subviews(); auto& subview : subviews)
            subview->removeFromSuperview();
        m_hostedView.reset();
        m_scroller.reset();
        m_scrollOffset = {};
    }
    // Replaced only after the teardown above, which finds its dismantle function in the old node.
    m_node = std::move(node);
    m_environment = environment;
    // The modifiers work in order on this view's own copy: a later one overrides an earlier one,
    // and the parent and siblings see none of it.
    for (const auto& change : m_node->environment)
        change(m_environment);
    setHidden(m_node->hidden);
    setAlphaValue(m_node->opacity);
    setBrightness(m_node->brightness);
    setScale(m_node->scale, m_node->scaleAnchor);
    setTakesNoHits(!m_node->hitTesting);
    // A scroll must hide the content beyond its frame. The clip kind is left out because it
    // applies a shape of its own in clipSubviews().
    setClipsToBounds(m_node->kind == Kind::scroll);
    auto& a11y = accessibility();
    // An explicit label wins; a text without one is read out by its content, and other kinds get
    // none.
    a11y.label = m_node->accessibilityLabel ? m_node->accessibilityLabel
        : m_node->kind == Kind::text        ? std::optional<std::string>(m_node->text)
                                            : std::nullopt;
    a11y.value = m_node->accessibilityValue.value_or("");
    a11y.hidden = m_node->accessibilityHidden;
    a11y.childrenIgnored = m_node->accessibilityChildrenIgnored;
    a11y.enabled = m_environment.isEnabled;
    a11y.adjustable = m_node->accessibilityAdjustable;
    // The area is added once and stays even when a later node has no hover action, so the handlers
    // look at the node again. Buttons need it without an action too, because their label is built
    // from the hover state.
    if ((m_node->onHover || m_node->kind == Kind::button) && !m_trackingHover) {
        addTrackingArea({ {},
            TrackingArea::mouseEnteredAndExited | TrackingArea::activeAlways | TrackingArea::inVisibleRect });
        m_trackingHover = true;
    }
    if (m_node->kind == Kind::hosted) {
        // The embedded view is made once and afterwards only updated. A new view goes through
        // updateView in the same pass, so it has its values before it is placed. When makeView
        // returns nothing, the next update tries again.
        if (!m_hostedView && m_node->makeView) {
            m_hostedView = m_node->makeView();
            m_dismantled = false;
            if (m_hostedView)
                addSubview(m_hostedView);
        }
        if (m_hostedView && m_node->updateView)
            m_node->updateView(*m_hostedView);
        return;
    }
    if (m_node->kind == Kind::geometry || m_node->kind == Kind::preferenceOverlay) {
        // The content is known now; what depends on the size follows at place().
        std::vector<Element> elements;
        if (m_node->kind == Kind::preferenceOverlay)
            elements.push_back(m_node->children.front());
        // Keeps the subview built for the last known size, with its old node, until place() builds
        // its successor; otherwise reconciling would remove it here and its state would be lost.
        // It is subview 0 of a geometry and subview 1, after the content, of a preference overlay.
        if (subviews().size() > elements.size())
            elements.push_back(Element(child(elements.size()).m_node));
        reconcile(elements);
        return;
    }
    reconcile(childElements());
    if (m_node->kind == Kind::scroll) {
        // Added after reconciling, so it lies above the content. A scroller handed in through
        // setVerticalScroller() already fills the member and is kept.
        if (m_node->makeScroller && !m_scroller) {
            m_scroller = m_node->makeScroller();
            if (m_scroller)
                addSubview(m_scroller);
        }
    }
}

std::vector<Element> HostedView::childElements()
{
    // A background is drawn, and hit, beneath its content: it comes first among the subviews.
    if (m_node->kind == Kind::background && m_node->children.size() == 2)
        return { m_node->children[1], m_node->children[0] };
    // A button's label is made from its interaction state, which is why changes of press, hover
    // and focus ask the host for a rebuild.
    if (m_node->kind == Kind::button) {
        // Pressed means held down with the pointer still inside: dragging off the button shows it
        // released although the press goes on, and coming back shows it pressed again.
        const ButtonConfiguration configuration { m_pressed && m_pressedInside, m_hovered, m_environment.isEnabled, m_focused };
        return { m_node->buttonLabel ? m_node->buttonLabel(configuration) : Element() };
    }
    if (m_node->kind != Kind::component)
        return m_node->children;
    // The scope counts the tasks and observers the body asks for; the lists are cut to those
    // counts afterwards.
    Scope scope(*this);
    Element body = m_node->body ? m_node->body(scope) : Element();
    // Tasks the body no longer declares are cancelled; states and observers are kept by order.
    for (std::size_t i = scope.m_tasks; i < m_tasks.size(); ++i) {
        if (auto cancel = std::exchange(m_tasks[i].cancel, nullptr))
            cancel();
    }
    // Without the cut, an entry left over from a longer pass could be matched later: its old key
    // would keep a task from starting again although it had been cancelled.
    m_tasks.resize(scope.m_tasks);
    m_changes.resize(scope.m_changes);
    return { std::move(body) };
}

// The cast is unchecked, so the index must name a hosted subview. reconcile() puts those first,
// which makes indices below the number of elements valid; a scroller comes after them.
HostedView& HostedView::child(std::size_t index) const
{
    return static_cast<HostedView&>(*subviews()[index]);
}

// In a background with both parts the content is subview 1, because childElements() puts the
// backdrop first. Elsewhere it is subview 0.
HostedView& HostedView::content() const
{
    return child(m_node->kind == Kind::background && subviews().size() > 1 ? 1 : 0);
}

// Matches elements with the current subviews by key and kind, reuses what matches and makes views
// for the rest. Leftovers are torn down, the order is corrected, and only then is each view
// updated, so updates run in the final tree. An element with the id a has the key #a; the third
// one without an id has @2. Putting an element without an id in front therefore shifts the
// positions, and the views behind it are matched with other elements.
void HostedView::reconcile(const std::vector<Element>& elements)
{
    // Current hosted subviews by their key: the explicit id, else the position.
    std::map<std::string, std::shared_ptr<HostedView>> existing;
    std::size_t position = 0;
    for (const auto& subview : subviews()) {
        auto hosted = std::dynamic_pointer_cast<HostedView>(subview);
        // A scroller is not counted, so that positions agree with element indices.
        if (!hosted)
            continue;
        // A second view with a taken id is filed under a tilde and its position, a key that no
        // element produces, so it ends up among the leftovers.
        const auto id = identityOf(*hosted->m_node);
        // Of two siblings with one id, the first keeps it; the other goes.
        if (!existing.emplace(id ? "#" + *id : "@" + std::to_string(position), hosted).second)
            existing.emplace("~" + std::to_string(position), hosted);
        ++position;
    }
    std::vector<std::shared_ptr<HostedView>> ordered;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const auto& node = elements[i].shared();
        const auto id = identityOf(*node);
        const std::string key = id ? "#" + *id : "@" + std::to_string(i);
        std::shared_ptr<HostedView> view;
        if (auto found = existing.find(key);
            found != existing.end() && found->second->m_node->kind == node->kind) {
            // Key and kind must both agree, since the state a view keeps belongs to its kind.
            // Taking the entry out of the map stops one view from serving two elements and spares
            // it from the removal below.
            view = std::move(found->second);
            existing.erase(found);
        } else {
            view = std::make_shared<HostedView>(m_host);
        }
        ordered.push_back(view);
    }
    for (auto& [key, view] : existing) {
        if (view) {
            view->teardown();
            view->removeFromSuperview();
        }
    }
    // Hosted subviews first, in element order; other subviews (a scroller) stay above them.
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        // Places are settled from the back of the tree forward, so a list already in order is not
        // touched at all.
        if (i >= subviews().size() || subviews()[i] != ordered[i])
            insertSubview(ordered[i], i);
    }
    for (std::size_t i = 0; i < ordered.size(); ++i)
        ordered[i]->update(elements[i].shared(), m_environment);
}

// --- Layout ---

TextStyle HostedView::textStyle(std::optional<double> width) const
{
    TextStyle style;
    // An infinite width becomes no width, which lets the text run without wrapping at the frame.
    style.width = finite(width);
    style.lineLimit = m_environment.lineLimit;
    style.lineSpacing = m_environment.lineSpacing;
    style.alignment = m_environment.textAlignment;
    return style;
}

// Measures once for each distinct proposal within a layout generation. Stacks probe their children
// several times, and without the cache that work would multiply with each level of nesting. A
// change that affects sizes must therefore come with a new layout generation, or the old answers
// are returned.
GraphicsSize HostedView::sizeThatFits(ProposedSize proposal)
{
    if (m_cacheGeneration != m_host.layoutGeneration()) {
        m_sizeCache.clear();
        m_cacheGeneration = m_host.layoutGeneration();
    }
    for (const auto& [cached, size] : m_sizeCache) {
        if (cached == proposal)
            return size;
    }
    const auto size = measure(proposal);
    m_sizeCache.emplace_back(proposal, size);
    return size;
}

// Divides a proposal among the children and returns their sizes in child order, filling in the
// offsets across the axis and the total when asked to. measure(), firstBaseline() and place() all
// go through it, so the same size is divided the same way in each.
std::vector<GraphicsSize> HostedView::stackSizes(
    ProposedSize proposal, std::vector<double>* crossOffsets, GraphicsSize* total)
{
    const Axis axis = m_node->axis;
    const std::size_t count = subviews().size();
    const auto main = axis == Axis::horizontal ? proposal.width : proposal.height;
    const auto cross = axis == Axis::horizontal ? proposal.height : proposal.width;
    std::vector<GraphicsSize> sizes(count);
    // Gaps lie only between children: three children with a spacing of 8 need 16.
    const double spacing = count > 1 ? m_node->spacing * double(count - 1) : 0;
    // Without a length along the axis there is nothing to divide, and each child takes its ideal
    // length.
    if (!main) {
        for (std::size_t i = 0; i < count; ++i)
            sizes[i] = child(i).sizeThatFits(proposalOf(axis, std::nullopt, cross));
    } else {
        // The least flexible children choose first; each is offered an equal share of what is left.
        std::vector<double> flexibility(count);
        for (std::size_t i = 0; i < count; ++i) {
            // Flexibility is the range between the length taken when offered nothing and when
            // offered endless space. A frame fixed at 40 has 0, while a colour goes from 0 to
            // infinity and so chooses last.
            const double least = along(child(i).sizeThatFits(proposalOf(axis, 0.0, cross)), axis);
            const double most = along(child(i).sizeThatFits(proposalOf(axis, infinity, cross)), axis);
            flexibility[i] = most - least;
        }
        std::vector<std::size_t> order(count);
        std::iota(order.begin(), order.end(), 0);
        // A stable sort, so equally flexible children choose in their own order and a layout comes
        // out the same each time.
        std::stable_sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return flexibility[a] < flexibility[b]; });
        // Take a length of 100 with a spacing of 10 for a frame fixed at 30 and two colours. The
        // gaps use 20, leaving 80; the frame is offered 26.7 but takes 30, and the remaining 50
        // gives each colour 25. Had the colours chosen first, the stack would have overflowed.
        double remaining = *main - spacing;
        std::size_t left = count;
        for (auto i : order) {
            // Children that took more than their share can drive the remainder below zero; the
            // later ones are then offered nothing rather than a negative length.
            const double share = std::max(0.0, remaining / double(left));
            sizes[i] = child(i).sizeThatFits(proposalOf(axis, share, cross));
            remaining -= along(sizes[i], axis);
            --left;
        }
    }
    double length = spacing;
    for (const auto& size : sizes)
        length += along(size, axis);
    // Across: aligned by edge or centre, or (in a row) by the first text baselines.
    std::vector<double> offsets(count, 0);
    double thickness = 0;
    if (axis == Axis::horizontal && m_node->alignment.vertical == VerticalAlignment::firstTextBaseline) {
        // The largest distance from a child's top to its baseline. Each child is moved down until
        // its own baseline meets that line: baselines 12 and 20 give offsets 8 and 0, and with
        // heights 16 and 25 the row is max(24, 25) = 25 thick.
        double highest = 0;
        std::vector<double> baselines(count);
        for (std::size_t i = 0; i < count; ++i) {
            baselines[i] = child(i).firstBaseline(sizes[i]);
            highest = std::max(highest, baselines[i]);
        }
        for (std::size_t i = 0; i < count; ++i) {
            offsets[i] = highest - baselines[i];
            thickness = std::max(thickness, offsets[i] + sizes[i].height);
        }
    } else {
        for (const auto& size : sizes)
            thickness = std::max(thickness, across(size, axis));
        for (std::size_t i = 0; i < count; ++i) {
            offsets[i] = axis == Axis::horizontal
                ? alignY(m_node->alignment.vertical, thickness, sizes[i].height)
                : alignX(m_node->alignment.horizontal, thickness, sizes[i].width);
        }
    }
    if (crossOffsets)
        *crossOffsets = std::move(offsets);
    if (total)
        *total = sizeOf(axis, length, thickness);
    return sizes;
}

// The size this node takes for a proposal, where a missing length asks for the ideal one. It sets
// no frames and asks children through sizeThatFits(), so it can run many times in one layout.
GraphicsSize HostedView::measure(ProposedSize proposal)
{
    const auto& node = *m_node;
    const double defaultSide = 10; // what a shape or colour takes when asked for its ideal size
    switch (node.kind) {
    case Kind::empty:
        return {};
    case Kind::stack: {
        GraphicsSize total;
        stackSizes(proposal, nullptr, &total);
        return total;
    }
    case Kind::layered: {
        GraphicsSize total;
        for (std::size_t i = 0; i < subviews().size(); ++i) {
            const auto size = child(i).sizeThatFits(proposal);
            total = { std::max(total.width, size.width), std::max(total.height, size.height) };
        }
        return total;
    }
    case Kind::spacer: {
        // In a stack a spacer stretches along the axis only and has no thickness; elsewhere it
        // stretches both ways. Only the direct superview is looked at, so a spacer wrapped in
        // padding does not count as being in the stack.
        const auto* parent = dynamic_cast<const HostedView*>(superview());
        const bool inStack = parent && parent->m_node->kind == Kind::stack;
        const Axis axis = inStack ? parent->m_node->axis : Axis::vertical;
        const auto main = axis == Axis::horizontal ? proposal.width : proposal.height;
        const double length = std::max(node.minLength, main.value_or(node.minLength));
        if (!inStack) {
            return { std::max(node.minLength, proposal.width.value_or(node.minLength)), length };
        }
        return sizeOf(axis, length, 0);
    }
    case Kind::text: {
        const auto metrics = TextMeasurer::shared().measure(node.text, node.font, textStyle(proposal.width));
        // Rounded up, because a frame even slightly narrower than the measured width could wrap
        // the last word.
        return { std::ceil(metrics.width), std::ceil(metrics.height) };
    }
    case Kind::shape:
    case Kind::color:
    case Kind::material:
    case Kind::geometry:
    case Kind::foreign:
        // An infinite proposal comes back as infinity, which is how stackSizes() finds these kinds
        // fully flexible.
        return { proposal.width.value_or(defaultSide), proposal.height.value_or(defaultSide) };
    case Kind::hosted: {
        // The embedded view's own size counts only where the proposal leaves a length open; a
        // proposed length is taken as it is.
        const auto intrinsic = m_hostedView ? m_hostedView->intrinsicContentSize() : std::nullopt;
        return { proposal.width.value_or(intrinsic ? intrinsic->width : defaultSide),
            proposal.height.value_or(intrinsic ? intrinsic->height : defaultSide) };
    }
    case Kind::bitmap:
    case Kind::svg: {
        GraphicsSize natural;
        if (node.kind == Kind::bitmap && node.bitmap)
            natural = { double(node.bitmap->width), double(node.bitmap->height) };
        else if (node.svg)
            natural = node.svg->intrinsicSize();
        // An image that is not resizable ignores the proposal and may be larger than what was
        // offered.
        return node.resizable ? aspectFit(natural, proposal) : natural;
    }
    case Kind::scroll: {
        if (subviews().empty())
            return { proposal.width.value_or(0), proposal.height.value_or(0) };
        const Axis axis = node.axis;
        const auto cross = axis == Axis::horizontal ? proposal.height : proposal.width;
        // The content is asked without a limit along the axis, while the scroll itself accepts the
        // proposed length; the difference is what can be scrolled. Only an open length makes the
        // scroll as long as its content.
        const auto content = child(0).sizeThatFits(proposalOf(axis, std::nullopt, cross));
        const auto main = axis == Axis::horizontal ? proposal.width : proposal.height;
        return sizeOf(axis, main.value_or(along(content, axis)), cross.value_or(across(content, axis)));
    }
    case Kind::component:
    case Kind::button:
    case Kind::clip:
    case Kind::background:
    case Kind::overlay:
    case Kind::offset:
    case Kind::preferenceOverlay:
        // Only the content counts here: a background or overlay does not enlarge the view, and an
        // offset moves its content without changing the size that neighbours see.
        return subviews().empty() ? GraphicsSize {} : content().sizeThatFits(proposal);
    case Kind::padding: {
        const auto& insets = node.insets;
        // With 8 on either side, a proposed width of 100 offers the child 84; a child that takes
        // it gives 100 again.
        const auto inner = child(0).sizeThatFits({ minus(proposal.width, insets.leading + insets.trailing),
            minus(proposal.height, insets.top + insets.bottom) });
        return { inner.width + insets.leading + insets.trailing, inner.height + insets.top + insets.bottom };
    }
    case Kind::fixedSize:
        // Withholding the proposal in a fixed direction makes the child take its ideal length
        // there, even beyond what was offered.
        return child(0).sizeThatFits({ node.fixedHorizontal ? std::nullopt : proposal.width,
            node.fixedVertical ? std::nullopt : proposal.height });
    case Kind::frame: {
        if (node.width && node.height)
            return { *node.width, *node.height };
        // A fixed side is also what the child is offered; a free side passes the proposal on and
        // takes the child's answer.
        const auto inner = child(0).sizeThatFits(
            { node.width ? node.width : proposal.width, node.height ? node.height : proposal.height });
        return { node.width.value_or(inner.width), node.height.value_or(inner.height) };
    }
    case Kind::flexibleFrame: {
        const auto& flexible = node.flexible;
        // Each dimension: the proposal clamped to the bounds goes to the child; the frame then takes
        // the proposal (its ideal: the child's size) clamped to the bounds, a missing bound being
        // the child's size.
        auto clampProposal
            = [](std::optional<double> value, std::optional<double> least, std::optional<double> most) {
                  if (!value)
                      return value;
                  double result = *value;
                  if (least)
                      result = std::max(result, *least);
                  if (most)
                      result = std::min(result, *most);
                  return std::optional<double>(result);
              };
        const auto inner
            = child(0).sizeThatFits({ clampProposal(proposal.width, flexible.minWidth, flexible.maxWidth),
                clampProposal(proposal.height, flexible.minHeight, flexible.maxHeight) });
        auto resolve = [](std::optional<double> value, double childSize, std::optional<double> least,
                           std::optional<double> most) {
            if (!least && !most)
                return childSize;
            // The upper bound is raised to the lower one because std::clamp needs them in order.
            // With a minimum of 50, no maximum, a child of 30 and 200 proposed, both bounds are 50
            // and so is the result. With only an infinite maximum the bounds are 30 and infinity,
            // so the frame fills the 200.
            const double low = least.value_or(childSize);
            const double high = std::max(low, most.value_or(childSize));
            return std::clamp(value.value_or(childSize), low, high);
        };
        return { resolve(proposal.width, inner.width, flexible.minWidth, flexible.maxWidth),
            resolve(proposal.height, inner.height, flexible.minHeight, flexible.maxHeight) };
    }
    }
    return {};
}

// The distance from the top of a view of this size to its first line of text. Wrappers pass the
// question on to their content. Kinds without text answer with their height, which sets their
// bottom edge on the baseline of a row.
double HostedView::firstBaseline(GraphicsSize size)
{
    const auto& node = *m_node;
    switch (node.kind) {
    case Kind::text:
        // Half a unit of slack keeps rounding from wrapping a line that fitted when measured.
        // draw() adds the same, so the baseline belongs to the lines that are drawn.
        return TextMeasurer::shared()
            .measure(node.text, node.font, textStyle(size.width + 0.5))
            .firstBaseline;
    case Kind::stack: {
        if (subviews().empty())
            return size.height;
        std::vector<double> offsets;
        const auto sizes = stackSizes({ size.width, size.height }, &offsets, nullptr);
        if (node.axis == Axis::vertical)
            return child(0).firstBaseline(sizes[0]);
        // A row answers with the baseline nearest its top, each child's offset across the row
        // included; a column has already answered with its first child.
        double best = size.height;
        for (std::size_t i = 0; i < sizes.size(); ++i)
            best = i == 0 ? offsets[i] + child(i).firstBaseline(sizes[i])
                          : std::min(best, offsets[i] + child(i).firstBaseline(sizes[i]));
        return best;
    }
    case Kind::padding: {
        const auto& insets = node.insets;
        return insets.top
            + child(0).firstBaseline({ std::max(0.0, size.width - insets.leading - insets.trailing),
                std::max(0.0, size.height - insets.top - insets.bottom) });
    }
    case Kind::component:
    case Kind::button:
    case Kind::background:
    case Kind::overlay:
    case Kind::clip:
    case Kind::offset:
    case Kind::fixedSize:
    case Kind::frame:
    case Kind::flexibleFrame:
    case Kind::layered:
    case Kind::preferenceOverlay: {
        if (subviews().empty())
            return size.height;
        const auto inner = content().sizeThatFits({ size.width, size.height });
        // Only these kinds align their content vertically, so only they shift its baseline. An
        // offset is left out: moved content keeps the baseline it would have unmoved. In a layered
        // node the first child speaks for the rest.
        const double top
            = node.kind == Kind::frame || node.kind == Kind::flexibleFrame || node.kind == Kind::layered
            ? alignY(node.alignment.vertical, size.height, inner.height)
            : 0;
        return top + content().firstBaseline(inner);
    }
    default:
        return size.height;
    }
}

// Sets this view's frame and lays out what is below it, in this view's own coordinates. It takes
// the size as settled, even if it differs from what measure() answered. Scrolling calls it again
// with an unchanged frame to clamp the offset and move the content.
void HostedView::place(GraphicsRect frame)
{
    setFrame(frame);
    const auto& node = *m_node;
    const GraphicsSize size { frame.width, frame.height };
    const ProposedSize proposal { size.width, size.height };
    // A child larger than this view gets a negative position when centred or trailing and so
    // overflows on both sides or at the start.
    auto placeAligned
        = [&](HostedView& view, GraphicsSize childSize, Alignment alignment, GraphicsPoint shift = {}) {
              view.place({ shift.x + alignX(alignment.horizontal, size.width, childSize.width),
                  shift.y + alignY(alignment.vertical, size.height, childSize.height), childSize.width,
                  childSize.height });
          };
    switch (node.kind) {
    case Kind::stack: {
        std::vector<double> offsets;
        GraphicsSize total;
        const auto sizes = stackSizes(proposal, &offsets, &total);
        const Axis axis = node.axis;
        // Content shorter than the stack (a parent gave more than asked) is centred along the axis.
        double cursor = std::max(0.0, (along(size, axis) - along(total, axis)) / 2);
        // Across the axis the children are shifted as one block: 100 given and 60 used moves them
        // by 20. When they need more than is given the shift is held at zero, so they overflow
        // past the far edge only.
        const double crossShift = (across(size, axis) - across(total, axis)) / 2;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const double crossPosition = offsets[i] + std::max(0.0, crossShift);
            child(i).place(axis == Axis::horizontal
                    ? GraphicsRect { cursor, crossPosition, sizes[i].width, sizes[i].height }
                    : GraphicsRect { crossPosition, cursor, sizes[i].width, sizes[i].height });
            cursor += along(sizes[i], axis) + node.spacing;
        }
        break;
    }
    case Kind::layered:
        for (std::size_t i = 0; i < subviews().size(); ++i)
            placeAligned(child(i), child(i).sizeThatFits(proposal), node.alignment);
        break;
    case Kind::component:
    case Kind::button:
    case Kind::clip:
    // The open lengths from measure() are repeated for this kind; with the plain proposal the
    // child could settle on another size than the one reported to the parent.
    case Kind::fixedSize:
        if (!subviews().empty())
            placeAligned(child(0),
                child(0).sizeThatFits(node.kind == Kind::fixedSize
                        ? ProposedSize { node.fixedHorizontal ? std::nullopt : proposal.width,
                            node.fixedVertical ? std::nullopt : proposal.height }
                        : proposal),
                {});
        break;
    case Kind::offset:
        // Only the child moves. This view's frame stays where the parent put it, so the layout
        // around it is unaffected.
        child(0).place({ node.offset.x, node.offset.y, size.width, size.height });
        break;
    case Kind::padding: {
        const auto& insets = node.insets;
        child(0).place(
            { insets.leading, insets.top, std::max(0.0, size.width - insets.leading - insets.trailing),
                std::max(0.0, size.height - insets.top - insets.bottom) });
        break;
    }
    case Kind::frame:
    case Kind::flexibleFrame: {
        // As in measure(), the child is offered no more than the bounds allow, but now from the
        // final size: a frame given 100 with a maximum of 80 offers the child 80 and aligns the
        // result within the 100.
        ProposedSize inner = proposal;
        if (node.kind == Kind::flexibleFrame) {
            const auto& flexible = node.flexible;
            auto clampTo = [](double value, std::optional<double> least, std::optional<double> most) {
                if (least)
                    value = std::max(value, *least);
                if (most)
                    value = std::min(value, *most);
                return value;
            };
            inner = { clampTo(size.width, flexible.minWidth, flexible.maxWidth),
                clampTo(size.height, flexible.minHeight, flexible.maxHeight) };
        }
        placeAligned(child(0), child(0).sizeThatFits(inner), node.alignment);
        break;
    }
    case Kind::background:
    case Kind::overlay: {
        // The secondary view is offered the content's size.
        content().place({ 0, 0, size.width, size.height });
        if (subviews().size() > 1) {
            auto& secondary = child(node.kind == Kind::background ? 0 : 1);
            placeAligned(secondary, secondary.sizeThatFits(proposal), node.alignment);
        }
        break;
    }
    case Kind::scroll: {
        // Without content the first subview can be the scroller, which child() must not be used
        // on.
        if (subviews().empty() || !dynamic_cast<HostedView*>(subviews()[0].get()))
            break;
        const Axis axis = node.axis;
        auto content = child(0).sizeThatFits(proposalOf(axis, std::nullopt, across(size, axis)));
        m_contentSize = content;
        // Content of 500 in a length of 200 leaves 300 to scroll, so an offset of 350 comes back
        // to 300. The wheel, glides and scrollTo() rely on this: they set the offset unchecked and
        // then call place(). It also pulls the offset back when the content has become shorter.
        const double excess = std::max(0.0, along(content, axis) - along(size, axis));
        auto& offset = axis == Axis::horizontal ? m_scrollOffset.x : m_scrollOffset.y;
        offset = std::clamp(offset, 0.0, excess);
        child(0).place({ -m_scrollOffset.x, -m_scrollOffset.y, content.width, content.height });
        placeScroller();
        break;
    }
    case Kind::geometry:
    case Kind::preferenceOverlay:
        buildDeferredChild(size);
        break;
    case Kind::hosted:
        if (m_hostedView)
            m_hostedView->setFrame(bounds());
        break;
    default:
        break;
    }
}

// Works from the content size and offset that place() has stored, so it has to run after the
// offset is clamped.
void HostedView::placeScroller()
{
    if (!m_scroller)
        return;
    const Axis axis = m_node->axis;
    const GraphicsSize size { bounds().width, bounds().height };
    const double excess = std::max(0.0, along(m_contentSize, axis) - along(size, axis));
    const double offset = axis == Axis::horizontal ? m_scrollOffset.x : m_scrollOffset.y;
    m_scroller->setHidden(excess <= 0);
    m_scroller->setFrame(axis == Axis::horizontal
            ? GraphicsRect { 0, size.height - Scroller::thickness, size.width, Scroller::thickness }
            : GraphicsRect { size.width - Scroller::thickness, 0, Scroller::thickness, size.height });
    const double length = along(m_contentSize, axis);
    // The first value is the visible share, the second the scrolled share: 200 of 500 visible at
    // an offset of 150 gives 0.4 and 150 / 300 = 0.5. The fallbacks avoid dividing by zero for
    // empty content or content that fits.
    m_scroller->setKnob(length > 0 ? along(size, axis) / length : 1, excess > 0 ? offset / excess : 0);
}

// The view keeps ownership, so the pointer is good only while the view holds this scroller.
Scroller* HostedView::verticalScroller() const
{
    return m_node->kind == Kind::scroll && m_node->axis == Axis::vertical ? m_scroller.get() : nullptr;
}

// Replaces the scroller of a vertical scroll; a null or unchanged one, or a call on another kind
// or axis, is ignored. The knob is set at once from the last layout, without waiting for the next.
void HostedView::setVerticalScroller(std::shared_ptr<Scroller> scroller)
{
    if (m_node->kind != Kind::scroll || m_node->axis != Axis::vertical || !scroller || scroller == m_scroller)
        return;
    if (m_scroller)
        m_scroller->removeFromSuperview();
    m_scroller = std::move(scroller);
    addSubview(m_scroller); // above the content, like a scroller made by the element
    placeScroller();
}

// Builds the children that need the final size. It runs inside place(), so the builder is called
// again at each placing, scroll steps around it included; reconciling keeps the views and their
// state from one call to the next.
void HostedView::buildDeferredChild(GraphicsSize size)
{
    const GeometryProxy geometry(size, this);
    std::vector<Element> elements;
    if (m_node->kind == Kind::geometry) {
        elements.push_back(m_node->geometry ? m_node->geometry(geometry) : Element());
        reconcile(elements);
        child(0).place({ 0, 0, child(0).sizeThatFits({ size.width, size.height }).width,
            child(0).sizeThatFits({ size.width, size.height }).height });
        return;
    }
    // An overlay of preference values: the content is laid out first, then the overlay is built
    // from the content's values and laid over it.
    child(0).place({ 0, 0, size.width, size.height });
    // A node of this kind must carry at least one reader; the last one makes the overlay.
    const auto& reader = m_node->preferenceReaders.back();
    elements.push_back(m_node->children.front());
    elements.push_back(reader.overlay(child(0).collect(reader), geometry));
    reconcile(elements);
    // Placed a second time because reconciling has updated the content as well, and views made new
    // below it have no frame yet.
    child(0).place({ 0, 0, size.width, size.height });
    const auto overlaySize = child(1).sizeThatFits({ size.width, size.height });
    child(1).place({ alignX(m_node->alignment.horizontal, size.width, overlaySize.width),
        alignY(m_node->alignment.vertical, size.height, overlaySize.height), overlaySize.width,
        overlaySize.height });
}

// --- Preferences ---

std::any HostedView::collect(const PreferenceReader& reader) const
{
    // Folds the values depth first: the default, then the subviews in order, then this node's own
    // settings. A hidden view answers with the bare default, so nothing below it contributes.
    std::any value = reader.defaultValue();
    if (isHidden())
        return value;
    for (const auto& subview : subviews()) {
        if (auto* hosted = dynamic_cast<const HostedView*>(subview.get()))
            reader.reduce(value, hosted->collect(reader));
    }
    for (const auto& setting : m_node->preferences) {
        if (setting.key == reader.key)
            reader.reduce(value, setting.value(*this));
    }
    return value;
}

// Goes through the subviews first, so inner readers queue their actions before outer ones. An
// action is queued only when the folded value differs from the one last delivered, which keeps a
// steady value from causing rebuild after rebuild.
void HostedView::deliverPreferences()
{
    for (const auto& subview : subviews()) {
        if (auto* hosted = dynamic_cast<HostedView*>(subview.get()))
            hosted->deliverPreferences();
    }
    for (const auto& reader : m_node->preferenceReaders) {
        if (!reader.onChange)
            continue;
        auto value = collect(reader);
        auto delivered = std::find_if(
            m_delivered.begin(), m_delivered.end(), [&](const Delivered& d) { return d.key == reader.key; });
        // Before the first delivery the default stands in for the previous value, so a tree that
        // sets nothing triggers no action.
        const std::any& previous = delivered != m_delivered.end() ? delivered->value : reader.defaultValue();
        if (reader.equal(previous, value))
            continue;
        if (delivered != m_delivered.end())
            delivered->value = value;
        else
            m_delivered.push_back({ reader.key, value });
        m_host.afterLayout([action = reader.onChange, value] { action(value); });
    }
}

// --- Scrolling ---

HostedView* HostedView::find(const std::string& id)
{
    // Depth first with the view itself ahead of its subviews, so the first of several views with
    // one id is found.
    if (m_node->explicitId == id)
        return this;
    for (const auto& subview : subviews()) {
        if (auto* hosted = dynamic_cast<HostedView*>(subview.get())) {
            if (auto* found = hosted->find(id))
                return found;
        }
    }
    return nullptr;
}

// An animated scroll under way: the offsets it runs between and the ticks that move it.
struct HostedView::ScrollGlide {
    GraphicsPoint from;
    GraphicsPoint to;
    Animation animation;
    std::shared_ptr<const Clock> clock;
    // Taken from the clock that is also given to the timeline, so that a tick's time can be
    // compared with it.
    double start = 0;
    std::unique_ptr<AnimationTimeline> timeline;
};

// Scrolls until the anchor point of the target meets the same point of the visible area. The
// target has to lie within this scroll's content for the conversion to make sense.
void HostedView::scrollTo(HostedView& target, UnitPoint anchor, const std::optional<Animation>& animation)
{
    if (m_node->kind != Kind::scroll || subviews().empty())
        return;
    const auto& content = child(0);
    // In the content's coordinates, which do not change with the current offset.
    const auto rect = content.convert(target.bounds(), &target);
    const auto size = bounds();
    const auto from = m_scrollOffset;
    // Dropped before the offset is set; a running glide would overwrite it at its next tick.
    m_scrollGlide.reset();
    // A target at 400 with a height of 50, anchored at its middle in a visible height of 200,
    // gives 400 + 25 - 100 = 325. Its middle at 425 then shows at 100, the middle of the view.
    m_scrollOffset = { rect.x + anchor.x * rect.width - anchor.x * size.width,
        rect.y + anchor.y * rect.height - anchor.y * size.height };
    if (m_node->axis == Axis::horizontal)
        m_scrollOffset.y = 0;
    else
        m_scrollOffset.x = 0;
    place(frame());
    // Placing kept the offset inside the content: that is where a glide ends.
    if (animation && !m_environment.reduceMotion && animation->duration > 0
        && (m_scrollOffset.x != from.x || m_scrollOffset.y != from.y)) {
        auto glide = std::make_unique<ScrollGlide>();
        glide->from = from;
        glide->to = m_scrollOffset;
        glide->animation = *animation;
        glide->clock = SystemClock::shared();
        glide->start = glide->clock->seconds(ClockKind::uptime);
        // The timeline is the glide's, which the view owns: `this` outlives every tick.
        glide->timeline = std::make_unique<AnimationTimeline>(
            mainExecutor(), 60, [this](double now) { stepScrollGlide(now); }, glide->clock);
        m_scrollGlide = std::move(glide);
        // The placing above served to find the clamped end point. The view goes back to where it
        // was before anything is drawn, and the ticks do the moving.
        m_scrollOffset = from;
        place(frame());
    }
    setNeedsDisplay();
    // Anchors inside the content moved: preference overlays are made again from their new places.
    m_host.setNeedsRebuild();
}

// Sets the offset to the point reached at this time: from 100 to 300, a fraction of 0.25 gives
// 150. Each step works from the fixed end points, so late or lost ticks do not add up to an error.
void HostedView::stepScrollGlide(double now)
{
    if (!m_scrollGlide)
        return;
    auto& glide = *m_scrollGlide;
    const double elapsed = now - glide.start;
    const double fraction = glide.animation.fraction(elapsed);
    m_scrollOffset = { glide.from.x + (glide.to.x - glide.from.x) * fraction,
        glide.from.y + (glide.to.y - glide.from.y) * fraction };
    // The glide stays until the next scroll replaces it: its timeline cannot be destroyed from
    // inside its own tick, so it only stops.
    if (glide.animation.isFinished(elapsed))
        glide.timeline->setPaused(true);
    place(frame());
    setNeedsDisplay();
    m_host.setNeedsRebuild();
}

void HostedView::scrollWheel(const ScrollEvent& event)
{
    if (m_node->kind != Kind::scroll) {
        View::scrollWheel(event);
        return;
    }
    // The wheel takes over from a glide where it is.
    m_scrollGlide.reset();
    // A positive delta moves the content toward the end of the view (scrolls back).
    if (m_node->axis == Axis::horizontal)
        m_scrollOffset.x -= event.deltaX;
    else
        m_scrollOffset.y -= event.deltaY;
    // Placing clamps the offset, so a wheel turned past either end stops there. From 100, a delta
    // of 30 goes to 70.
    place(frame());
    setNeedsDisplay();
    m_host.setNeedsRebuild();
}

// --- Drawing and events ---

void HostedView::draw(GraphicsContext* context, const GraphicsRect&)
{
    if (!context)
        return;
    const auto& node = *m_node;
    const auto bounds = this->bounds();
    const auto foreground = m_environment.foreground();
    switch (node.kind) {
    case Kind::text:
        context->drawText(node.text, node.font, textStyle(bounds.width + 0.5), foreground, { 0, 0 });
        break;
    case Kind::shape: {
        auto shape = node.shape;
        shape.rect = bounds;
        if (shape.kind == GraphicsShape::Kind::ellipse || shape.kind == GraphicsShape::Kind::trimmedEllipse) {
            // Circles are inscribed in the frame, centred.
            const double side = std::min(bounds.width, bounds.height);
            // A frame of 100 by 60 gets a circle of 60 that starts at x = 20.
            shape.rect = { (bounds.width - side) / 2, (bounds.height - side) / 2, side, side };
        }
        // A stroke colour takes precedence, and the shape is then outlined without a fill.
        // Otherwise it is filled, with the foreground if it has no colour of its own, except that
        // a trimmed ellipse without a fill is drawn as a line.
        if (node.strokeColor) {
            context->strokeShape(shape, node.lineWidth, *node.strokeColor);
        } else if (shape.kind != GraphicsShape::Kind::trimmedEllipse || node.fillColor) {
            context->fillShape(shape, node.fillColor.value_or(foreground));
        } else {
            context->strokeShape(shape, node.lineWidth, foreground);
        }
        break;
    }
    case Kind::color:
        context->fillRect(bounds, node.color);
        break;
    case Kind::material:
        context->fillRect(
            bounds, materialColor(node.material, m_environment.colorScheme, m_environment.composited));
        break;
    case Kind::bitmap:
        if (node.bitmap)
            context->drawImage(*node.bitmap, bounds);
        break;
    case Kind::svg:
        // Only template images take the foreground colour; the null pointer leaves the others as
        // they are.
        if (node.svg)
            context->drawSvg(
                *node.svg, bounds, node.rendering == Rendering::template_ ? &foreground : nullptr);
        break;
    default:
        break;
    }
}

void HostedView::clipSubviews(GraphicsContext& context) const
{
    if (m_node->kind == Kind::clip) {
        // Copied because the node is shared and constant, while the rectangle is known only from
        // the layout.
        auto shape = m_node->shape;
        shape.rect = bounds();
        context.clip(shape, m_node->antialias);
        return;
    }
    View::clipSubviews(context);
}

// Whether controls are enabled is not asked here: a disabled control stays a target, so that
// mouseDown() can keep the click from reaching what lies beneath.
bool HostedView::isHitTarget() const
{
    return isLeafTarget(m_node->kind) || m_node->onTap || m_node->onDragChanged || m_node->onDragEnded
        || m_node->dragItems || !m_node->contextMenu.empty();
}

// The left and top edges belong to the view, the right and bottom ones do not, so a point on the
// border between two neighbours counts for one of them.
bool HostedView::containsWindowPoint(GraphicsPoint locationInWindow) const
{
    const auto point = convertFromWindow(locationInWindow);
    const auto bounds = this->bounds();
    return point.x >= 0 && point.y >= 0 && point.x < bounds.width && point.y < bounds.height;
}

// The start was converted when the press began and the location is converted now, so a view that
// moves beneath a resting pointer reports a translation as well.
DragValue HostedView::dragValue(const MouseEvent& event) const
{
    const auto location = convertFromWindow(event.locationInWindow);
    return { m_dragStart, location, { location.x - m_dragStart.x, location.y - m_dragStart.y } };
}

// Leaves early when nothing changed, so moving about within a button causes no rebuilds. m_pressed
// is kept apart from this: it says that a press began here, while m_pressedInside says whether the
// pointer is still over the view.
void HostedView::setButtonState(bool pressedInside, bool hovered)
{
    if (pressedInside == m_pressedInside && hovered == m_hovered)
        return;
    m_pressedInside = pressedInside;
    m_hovered = hovered;
    // The label is made from the configuration: build it again.
    if (m_node->kind == Kind::button)
        m_host.setNeedsRebuild();
}

// Begins a tap, a drag or both, and leaves the event to View when the node wants neither.
// mouseDragged() and mouseUp() go by the flags set here, not by the handlers, so a press that has
// begun is seen through even if the node changes meanwhile.
void HostedView::mouseDown(const MouseEvent& event)
{
    const bool drags = m_node->onDragChanged || m_node->onDragEnded || m_node->dragItems;
    const bool taps = m_node->onTap && m_environment.isEnabled;
    // A disabled control keeps its clicks: they do not fall through to what lies beneath.
    if (!m_environment.isEnabled && (m_node->kind == Kind::button || drags))
        return;
    if (!drags && !taps) {
        View::mouseDown(event);
        return;
    }
    if (taps) {
        m_pressed = true;
        setButtonState(true, m_hovered);
    }
    if (drags && m_environment.isEnabled) {
        m_dragging = true;
        m_dragSourceStarted = false;
        m_dragStartInWindow = event.locationInWindow;
        m_dragStart = convertFromWindow(event.locationInWindow);
        // Reports at once, with a translation of zero, before the pointer has moved. The handler
        // is copied because it may replace the node that holds it.
        if (auto changed = m_node->onDragChanged)
            changed(dragValue(event));
    }
}

void HostedView::mouseDragged(const MouseEvent& event)
{
    if (!m_pressed && !m_dragging) {
        View::mouseDragged(event);
        return;
    }
    if (m_pressed)
        setButtonState(containsWindowPoint(event.locationInWindow), m_hovered);
    if (m_dragging) {
        if (auto changed = m_node->onDragChanged)
            changed(dragValue(event));
        beginDragSourceIfMoved(event);
    }
}

// Hands the press over to the drag source once the pointer has gone far enough, so that a slight
// slip still counts as a click. The distance is the straight line in window coordinates: 3 across
// and 4 down is 5, whether or not the view itself moves.
void HostedView::beginDragSourceIfMoved(const MouseEvent& event)
{
    if (!m_node->dragItems || m_dragSourceStarted)
        return;
    const double dx = event.locationInWindow.x - m_dragStartInWindow.x;
    const double dy = event.locationInWindow.y - m_dragStartInWindow.y;
    if (std::hypot(dx, dy) < DragSource::minimumDistance)
        return;
    auto panel = window();
    if (!panel || !panel->applicationWindows()->dragSource())
        return;
    // Set only after the checks, so without a window or drag source a later movement tries again.
    // Once set, it allows one drag for each press, until mouseDown() clears it.
    m_dragSourceStarted = true;
    // The drag source follows the pointer from here on: the press ends here for this view.
    m_pressed = false;
    // With the press cleared, a later mouseUp() runs no tap action. The dragging flag stays, so a
    // release that still arrives here ends the drag for its handler.
    setButtonState(false, m_hovered);
    DragRequest request { m_node->dragItems(), m_node->dragOperations, m_dragStartInWindow, panel->windowNumber() };
    std::weak_ptr<View> weak = weak_from_this();
    auto ended = m_node->dragEnded;
    panel->applicationWindows()->dragSource()->beginDrag(std::move(request), [weak, ended](DragOperation operation) {
        // A view that left the tree meanwhile still learns the outcome only while it lives.
        if (weak.lock() && ended)
            ended(operation);
    });
}

void HostedView::mouseUp(const MouseEvent& event)
{
    if (!m_pressed && !m_dragging) {
        View::mouseUp(event);
        return;
    }
    auto keep = shared_from_this(); // an action may take the view out of the tree
    if (m_dragging) {
        // Cleared before the handler runs, so an event arriving from within it finds no drag. A
        // node with both handlers hears the end of the drag first and then, if released inside,
        // the tap.
        m_dragging = false;
        if (auto ended = m_node->onDragEnded)
            ended(dragValue(event));
    }
    if (m_pressed) {
        m_pressed = false;
        const bool inside = containsWindowPoint(event.locationInWindow);
        setButtonState(false, m_hovered);
        // Handler and enabled state are read again, as they may have changed since the press.
        // Releasing outside cancels the tap.
        if (inside && m_node->onTap && m_environment.isEnabled) {
            // A node with menu items opens them in place of its tap action, with the menu's top
            // left corner at the lower left corner of the view.
            if (!m_node->menuItems.empty()) {
                openMenu(m_node->menuItems, convertToScreen({ 0, bounds().height }));
                return;
            }
            // Copied because the action may lead to a rebuild that replaces the node holding it.
            auto action = m_node->onTap;
            action();
        }
    }
}

void HostedView::rightMouseDown(const MouseEvent& event)
{
    // Unlike a left click on a disabled button, which ends in mouseDown(), the event goes on to
    // View here.
    if (m_node->contextMenu.empty() || !m_environment.isEnabled) {
        View::rightMouseDown(event);
        return;
    }
    auto panel = window();
    if (!panel)
        return;
    openMenu(m_node->contextMenu, panel->convertToScreen(event.locationInWindow));
}

void HostedView::openMenu(const std::vector<MenuItem>& items, GraphicsPoint topLeftOnScreen)
{
    // Outside a window there is nothing to attach a menu to, and the request is dropped.
    auto panel = window();
    if (!panel)
        return;
    // The view keeps its menu while it is open (panels are owned by whoever made them).
    m_openMenu = MenuPanel::open(panel->applicationWindows(), items, { topLeftOnScreen.x, topLeftOnScreen.y });
}

void HostedView::mouseEntered(const MouseEvent&)
{
    // Recorded before the action runs, so the action finds the hover state up to date. This
    // happens for disabled views too.
    setButtonState(m_pressedInside, true);
    if (m_node->onHover) {
        auto action = m_node->onHover;
        action(true);
    }
}

void HostedView::mouseExited(const MouseEvent&)
{
    setButtonState(m_pressedInside, false);
    if (m_node->onHover) {
        auto action = m_node->onHover;
        action(false);
    }
}

// Only a button that would do something takes the focus. keyDown() asks this again, so a button
// disabled while focused stops answering.
bool HostedView::acceptsFirstResponder() const
{
    return m_node->kind == Kind::button && m_node->onTap && m_environment.isEnabled;
}

void HostedView::didBecomeFirstResponder()
{
    // Kept for other kinds as well, but only a button's label is built from it and needs a
    // rebuild.
    m_focused = true;
    if (m_node->kind == Kind::button)
        m_host.setNeedsRebuild();
}

void HostedView::didResignFirstResponder()
{
    m_focused = false;
    if (m_node->kind == Kind::button)
        m_host.setNeedsRebuild();
}

void HostedView::keyDown(const KeyEvent& event)
{
    // Focus can outlast the conditions under which it was given, so visibility and enabled state
    // are checked again for each key. A key that does not qualify goes on to View.
    if (m_focused && !isHiddenOrHasHiddenAncestor() && acceptsFirstResponder() && KeyShortcut::space().matches(event)) {
        // The action may take this view out of the tree, so the view holds itself until the call
        // is over.
        auto keep = shared_from_this();
        if (!m_node->menuItems.empty()) {
            openMenu(m_node->menuItems, convertToScreen({ 0, bounds().height }));
            return;
        }
        auto action = m_node->onTap;
        action();
        return;
    }
    View::keyDown(event);
}

// Offers a key to this button and then to its subviews, and stops at the first that takes it, so
// one key press runs one action. A hidden view answers for its whole subtree, which keeps
// shortcuts on hidden pages silent.
bool HostedView::performKeyEquivalent(const KeyEvent& event)
{
    if (isHidden())
        return false;
    if (m_node->kind == Kind::button && m_node->onTap && m_environment.isEnabled) {
        for (const auto& shortcut : m_node->keyShortcuts) {
            if (shortcut.matches(event)) {
                auto keep = shared_from_this();
                auto action = m_node->onTap;
                action();
                return true;
            }
        }
    }
    // Front to back, as the views are hit.
    const auto children = subviews();
    // Goes through a copy of the list, because an action run by a subview may change the original.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        if ((*it)->performKeyEquivalent(event))
            return true;
    }
    return false;
}

std::optional<std::string> HostedView::accessibilityText() const
{
    if (m_node->kind == Kind::text)
        return m_node->text;
    return std::nullopt;
}

// For a shape the order is that of draw(): the stroke, then the fill, then the foreground. Kinds
// that draw neither text nor a figure in such a colour report none.
std::optional<GraphicsColor> HostedView::accessibilityForegroundColor() const
{
    switch (m_node->kind) {
    case Kind::text:
    case Kind::svg:
        return m_environment.foreground();
    case Kind::shape:
        return m_node->strokeColor ? m_node->strokeColor
                                   : m_node->fillColor.value_or(m_environment.foreground());
    default:
        return std::nullopt;
    }
}

bool HostedView::accessibilityPerformAdjustment(AccessibilityAdjustment adjustment)
{
    // False tells the caller that this view adjusted nothing.
    if (!m_node->accessibilityAdjust)
        return false;
    // Copied: the action may rebuild the tree and replace this view's node.
    const auto action = m_node->accessibilityAdjust;
    action(adjustment);
    return true;
}

// The colour laid over the view's area, if there is one. A stroked shape has none, since only its
// outline is painted; a fill left unset counts as the foreground.
std::optional<GraphicsColor> HostedView::fillColor() const
{
    switch (m_node->kind) {
    case Kind::color:
        return m_node->color;
    case Kind::material:
        return materialColor(m_node->material, m_environment.colorScheme, m_environment.composited);
    case Kind::shape:
        if (!m_node->strokeColor)
            return m_node->fillColor.value_or(m_environment.foreground());
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

} // namespace orvek::platform::ui

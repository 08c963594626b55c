/*
 * Builds the immutable Node trees that describe views; no layout or drawing happens here. Builders
 * fill a fresh Node through make(). Modifiers leave the element they are called on unchanged:
 * with() edits a copy of its node, and wrap() puts it as first child under a new node. The order
 * of modifiers therefore matters, since an attribute set after a wrapping modifier lands on the
 * wrapper and not on the element inside. These helpers run their callback before returning, which
 * is why callers can capture arguments by reference and move them into the node.
 */
#include "Platform/UI/Element.h"

namespace orvek::platform::ui {

namespace {

// The node can be changed only while `setup` runs; the Element then holds it as const, so copies
// can share it.
Element make(const std::function<void(Node&)>& setup)
{
    auto node = std::make_shared<Node>();
    setup(*node);
    return Element(std::move(node));
}

Element makeShape(GraphicsShape::Kind kind, double cornerRadius = 0)
{
    return make([&](Node& node) {
        node.kind = Node::Kind::shape;
        node.shape.kind = kind;
        node.shape.cornerRadius = cornerRadius;
    });
}

} // namespace

// Looks through wrappers by recursion: text(...).id("row").padding() is a padding node without an
// id of its own, whose first child yields "row".
std::optional<std::string> identityOf(const Node& node)
{
    if (node.explicitId)
        return node.explicitId;
    // Lists the kinds that wrap() produces. A new wrapping kind has to be added here, or wrapping
    // an element with it would hide the element's id. Containers such as stacks stop the search,
    // because the id of their first child names that child and not the stack.
    switch (node.kind) {
    case Node::Kind::padding:
    case Node::Kind::frame:
    case Node::Kind::flexibleFrame:
    case Node::Kind::fixedSize:
    case Node::Kind::offset:
    case Node::Kind::background:
    case Node::Kind::overlay:
    case Node::Kind::clip:
    case Node::Kind::preferenceOverlay:
        return node.children.empty() ? std::nullopt : identityOf(node.children.front().node());
    default:
        return std::nullopt;
    }
}

GraphicsRect GeometryProxy::operator[](const Anchor& anchor) const
{
    // The lock also keeps the source view alive while its rectangle is converted.
    auto source = anchor.source.lock();
    if (!source || !m_view)
        return {};
    return m_view->convert(anchor.rect, source.get());
}

// Allocates a node of the default kind, empty, so that node() can dereference without a check.
Element::Element()
    : m_node(std::make_shared<Node>())
{
}

// `node` must not be null: node(), with() and identityOf() dereference it unchecked.
Element::Element(std::shared_ptr<const Node> node)
    : m_node(std::move(node))
{
}

// The copy is shallow in the tree: the children vector is copied, but its elements still share
// their nodes with the original.
Element Element::with(const std::function<void(Node&)>& change) const
{
    auto node = std::make_shared<Node>(*m_node);
    change(*node);
    return Element(std::move(node));
}

Element Element::wrap(const std::function<void(Node&)>& setup) const
{
    auto node = std::make_shared<Node>();
    // Added before `setup` runs, so whatever `setup` appends comes after it. identityOf() relies
    // on the wrapped element being the first child.
    node->children.push_back(*this);
    setup(*node);
    return Element(std::move(node));
}

Element Element::padding(double length) const
{
    return padding(EdgeInsets { length, length, length, length });
}

Element Element::padding(EdgeInsets insets) const
{
    return wrap([&](Node& node) {
        node.kind = Node::Kind::padding;
        node.insets = insets;
    });
}

Element Element::frame(std::optional<double> width, std::optional<double> height, Alignment alignment) const
{
    return wrap([&](Node& node) {
        node.kind = Node::Kind::frame;
        node.width = width;
        node.height = height;
        node.alignment = alignment;
    });
}

Element Element::frame(Flexible frame) const
{
    return wrap([&](Node& node) {
        node.kind = Node::Kind::flexibleFrame;
        node.flexible = frame;
        // Copied out of the struct so that fixed and flexible frames both keep their alignment in
        // the same field.
        node.alignment = frame.alignment;
    });
}

Element Element::fixedSize(bool horizontal, bool vertical) const
{
    return wrap([&](Node& node) {
        node.kind = Node::Kind::fixedSize;
        node.fixedHorizontal = horizontal;
        node.fixedVertical = vertical;
    });
}

Element Element::offset(double x, double y) const
{
    return wrap([&](Node& node) {
        node.kind = Node::Kind::offset;
        node.offset = { x, y };
    });
}

Element Element::background(Element element, Alignment alignment) const
{
    return wrap([&](Node& node) {
        node.kind = Node::Kind::background;
        // Becomes the second child although it lies behind: the wrapped element stays first, and
        // an id on the background does not become the identity of the whole.
        node.children.push_back(std::move(element));
        node.alignment = alignment;
    });
}

Element Element::overlay(Element element, Alignment alignment) const
{
    return wrap([&](Node& node) {
        node.kind = Node::Kind::overlay;
        node.children.push_back(std::move(element));
        node.alignment = alignment;
    });
}

Element Element::clipShape(GraphicsShape shape, GraphicsContext::Antialias antialias) const
{
    return wrap([&](Node& node) {
        node.kind = Node::Kind::clip;
        node.shape = shape;
        node.antialias = antialias;
    });
}

Element Element::clipped(GraphicsContext::Antialias antialias) const
{
    return clipShape({}, antialias);
}

// Sets the colour on this very node, so it has to precede wrapping modifiers:
// rectangle().padding().fill(c) would colour the padding node and leave the shape without a fill.
Element Element::fill(GraphicsColor color) const
{
    return with([&](Node& node) { node.fillColor = color; });
}

Element Element::stroke(GraphicsColor color, double lineWidth) const
{
    return with([&](Node& node) {
        node.strokeColor = color;
        node.lineWidth = lineWidth;
    });
}

Element Element::trim(double from, double to) const
{
    return with([&](Node& node) {
        // Only a plain ellipse changes kind; other shapes just store the range. A second trim
        // replaces the first instead of trimming within it: 0 to 0.5 followed by 0 to 0.25 leaves
        // 0 to 0.25.
        if (node.shape.kind == GraphicsShape::Kind::ellipse)
            node.shape.kind = GraphicsShape::Kind::trimmedEllipse;
        node.shape.trimFrom = from;
        node.shape.trimTo = to;
    });
}

Element Element::resizable() const
{
    return with([](Node& node) { node.resizable = true; });
}

// Repeated calls multiply: 0.5 applied twice gives 0.25.
Element Element::opacity(double opacity) const
{
    return with([&](Node& node) { node.opacity *= opacity; });
}

// Repeated calls add up, starting from 0.
Element Element::brightness(double amount) const
{
    return with([&](Node& node) { node.brightness += amount; });
}

Element Element::scaleEffect(double scale, UnitPoint anchor) const
{
    // Factors multiply but the anchor is replaced: 2 followed by 1.5 scales by 3 around the second
    // anchor.
    return with([&](Node& node) {
        node.scale *= scale;
        node.scaleAnchor = anchor;
    });
}

Element Element::id(std::string id) const
{
    return with([&](Node& node) { node.explicitId = std::move(id); });
}

// Once hidden, a node stays so: hidden(true).hidden(false) is still hidden.
Element Element::hidden(bool hidden) const
{
    return with([&](Node& node) { node.hidden = node.hidden || hidden; });
}

// Works like hidden() in reverse: after one false, a later true does not bring hit testing back.
Element Element::allowsHitTesting(bool allows) const
{
    return with([&](Node& node) { node.hitTesting = node.hitTesting && allows; });
}

// Combines with the flag the environment already holds, so disabled(false) does not enable what
// was disabled before. The change is stored in the node and runs later, hence the capture by value
// here and in the modifiers below.
Element Element::disabled(bool disabled) const
{
    return environment(
        [disabled](Environment& environment) { environment.isEnabled = environment.isEnabled && !disabled; });
}

Element Element::foregroundColor(GraphicsColor color) const
{
    return environment([color](Environment& environment) { environment.foregroundColor = color; });
}

Element Element::colorScheme(ColorScheme scheme) const
{
    return environment([scheme](Environment& environment) { environment.colorScheme = scheme; });
}

Element Element::lineLimit(std::optional<int> lines) const
{
    return environment([lines](Environment& environment) { environment.lineLimit = lines; });
}

Element Element::lineSpacing(double spacing) const
{
    return environment([spacing](Environment& environment) { environment.lineSpacing = spacing; });
}

Element Element::multilineTextAlignment(TextStyle::Alignment alignment) const
{
    return environment([alignment](Environment& environment) { environment.textAlignment = alignment; });
}

// Inner modifiers are applied last, so the one nearest the view wins.
Element Element::environment(std::function<void(Environment&)> change) const
{
    // Inserting at the front makes later calls run earlier:
    // foregroundColor(red).foregroundColor(blue) stores blue, then red, and red is what remains.
    return with([&](Node& node) { node.environment.insert(node.environment.begin(), std::move(change)); });
}

Element Element::accessibilityLabel(std::string label) const
{
    return with([&](Node& node) { node.accessibilityLabel = std::move(label); });
}

Element Element::accessibilityValue(std::string value) const
{
    return with([&](Node& node) { node.accessibilityValue = std::move(value); });
}

// The last call wins here, unlike hidden(), so false undoes an earlier true.
Element Element::accessibilityHidden(bool hidden) const
{
    return with([&](Node& node) { node.accessibilityHidden = hidden; });
}

Element Element::accessibilityChildrenIgnored() const
{
    return with([](Node& node) { node.accessibilityChildrenIgnored = true; });
}

Element Element::accessibilityAdjustable() const
{
    return with([](Node& node) { node.accessibilityAdjustable = true; });
}

Element Element::accessibilityAdjustableAction(std::function<void(AccessibilityAdjustment)> action) const
{
    // Captured by value in a lambda that is not mutable, so the action is copied into the node and
    // not moved.
    return with([action = std::move(action)](Node& node) {
        node.accessibilityAdjustable = true;
        node.accessibilityAdjust = action;
    });
}

// Uses the same field as a button's action, so calling this directly on a button() element
// replaces what the button does.
Element Element::onTapGesture(std::function<void()> action) const
{
    return with([&](Node& node) { node.onTap = std::move(action); });
}

Element Element::onHover(std::function<void(bool)> action) const
{
    return with([&](Node& node) { node.onHover = std::move(action); });
}

Element Element::onDrag(
    std::function<void(const DragValue&)> changed, std::function<void(const DragValue&)> ended) const
{
    // Both callbacks are replaced together; leaving out `ended` clears one set by an earlier call.
    return with([&](Node& node) {
        node.onDragChanged = std::move(changed);
        node.onDragEnded = std::move(ended);
    });
}

Element Element::dragSource(std::function<std::vector<DragItem>()> items, DragOperation allowed,
    std::function<void(DragOperation)> ended) const
{
    // `items` is only stored here, so the list can reflect the state at the time it is asked for.
    // Like onDrag(), a second call replaces all three settings.
    return with([&](Node& node) {
        node.dragItems = std::move(items);
        node.dragOperations = allowed;
        node.dragEnded = std::move(ended);
    });
}

Element Element::contextMenu(std::vector<MenuItem> items) const
{
    return with([&](Node& node) { node.contextMenu = std::move(items); });
}

Element Element::keyboardShortcut(KeyShortcut shortcut) const
{
    // Appends, so several shortcuts can coexist, whereas contextMenu() replaces the earlier list.
    return with([&](Node& node) { node.keyShortcuts.push_back(shortcut); });
}

// The parameter hides the file's make() helper; it is a factory that is kept and not called here.
Element Element::scroller(std::function<std::shared_ptr<Scroller>()> make) const
{
    return with([&](Node& node) { node.makeScroller = std::move(make); });
}

Element vstack(std::vector<Element> children, HorizontalAlignment alignment, double spacing)
{
    return make([&](Node& node) {
        node.kind = Node::Kind::stack;
        node.axis = Axis::vertical;
        node.children = std::move(children);
        // Only the cross axis is set; the vertical part keeps its default, center. hstack() does
        // the reverse.
        node.alignment.horizontal = alignment;
        node.spacing = spacing;
    });
}

Element hstack(std::vector<Element> children, VerticalAlignment alignment, double spacing)
{
    return make([&](Node& node) {
        node.kind = Node::Kind::stack;
        node.axis = Axis::horizontal;
        node.children = std::move(children);
        node.alignment.vertical = alignment;
        node.spacing = spacing;
    });
}

Element zstack(std::vector<Element> children, Alignment alignment)
{
    return make([&](Node& node) {
        node.kind = Node::Kind::layered;
        node.children = std::move(children);
        node.alignment = alignment;
    });
}

Element spacer(double minLength)
{
    return make([&](Node& node) {
        node.kind = Node::Kind::spacer;
        node.minLength = minLength;
    });
}

Element text(std::string text, GraphicsFont font)
{
    return make([&](Node& node) {
        node.kind = Node::Kind::text;
        node.text = std::move(text);
        node.font = std::move(font);
    });
}

Element rectangle()
{
    return makeShape(GraphicsShape::Kind::rectangle);
}

Element roundedRectangle(double cornerRadius)
{
    return makeShape(GraphicsShape::Kind::roundedRectangle, cornerRadius);
}

Element capsule()
{
    return makeShape(GraphicsShape::Kind::capsule);
}

// Uses the ellipse kind, which is also the one that trim() turns into a trimmed ellipse.
Element circle()
{
    return makeShape(GraphicsShape::Kind::ellipse);
}

Element color(GraphicsColor color)
{
    return make([&](Node& node) {
        node.kind = Node::Kind::color;
        node.color = color;
    });
}

Element material(Material material)
{
    return make([&](Node& node) {
        node.kind = Node::Kind::material;
        node.material = material;
    });
}

Element image(images::SharedImage image)
{
    return make([&](Node& node) {
        node.kind = Node::Kind::bitmap;
        node.bitmap = std::move(image);
    });
}

Element image(SvgImage image, Rendering rendering)
{
    return make([&](Node& node) {
        node.kind = Node::Kind::svg;
        node.svg = std::move(image);
        node.rendering = rendering;
    });
}

Element scrollView(Axis axis, Element content)
{
    return make([&](Node& node) {
        node.kind = Node::Kind::scroll;
        node.axis = axis;
        node.children.push_back(std::move(content));
    });
}

// `content` is stored uncalled because it needs a GeometryProxy, which does not exist while the
// description is built.
Element geometryReader(std::function<Element(const GeometryProxy&)> content)
{
    return make([&](Node& node) {
        node.kind = Node::Kind::geometry;
        node.geometry = std::move(content);
    });
}

// `body` runs later with a Scope, so building the element evaluates nothing.
Element component(std::function<Element(Scope&)> body)
{
    return make([&](Node& node) {
        node.kind = Node::Kind::component;
        node.body = std::move(body);
    });
}

Element button(std::function<Element(const ButtonConfiguration&)> label, std::function<void()> action)
{
    return make([&](Node& node) {
        node.kind = Node::Kind::button;
        node.buttonLabel = std::move(label);
        node.onTap = std::move(action);
    });
}

// Shares the button kind and its label callback. The items go to menuItems, apart from the
// contextMenu list that contextMenu() fills, so one element can carry both.
Element menu(std::function<Element(const ButtonConfiguration&)> label, std::vector<MenuItem> items)
{
    return make([&](Node& node) {
        node.kind = Node::Kind::button;
        node.buttonLabel = std::move(label);
        node.menuItems = std::move(items);
        node.onTap = [] {}; // pressing works as for any button; the release opens the menu
    });
}

// `update` and `dismantle` default to empty functions, and calling an empty std::function throws,
// so whoever reads the node has to test them first.
Element hostedView(std::function<std::shared_ptr<View>()> makeView, std::function<void(View&)> update,
    std::function<void(View&)> dismantle)
{
    return make([&](Node& node) {
        node.kind = Node::Kind::hosted;
        node.makeView = std::move(makeView);
        node.updateView = std::move(update);
        node.dismantleView = std::move(dismantle);
    });
}

// Stores just the name; the node holds no view or callback for the surface.
Element foreignSurface(std::string name)
{
    return make([&](Node& node) {
        node.kind = Node::Kind::foreign;
        node.surfaceName = std::move(name);
    });
}

} // namespace orvek::platform::ui

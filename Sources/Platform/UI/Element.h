#pragma once

// The declarative layer of the view tree: values that describe views, which a ViewHost reconciles
// into the tree's views (HostedView) and lays out.
//
// An Element is an immutable description, cheap to copy. Builders make the leaves and containers
// (stacks, text, shapes, images, scroll views, geometry readers, components with state, slots for
// views of our own and for foreign surfaces); modifiers wrap an element (padding, frames, offset,
// background, overlay, clip) or set attributes of the element's own view (opacity, brightness,
// scale, identity, hidden, hit testing, environment, accessibility, gestures, preferences).
//
// Layout follows the usual proposal protocol: a parent proposes a size (each dimension may be
// unspecified: "your ideal"), the child chooses its size, and the parent places it. Stacks share
// their length among children from the least to the most flexible with 8 points of spacing by
// default; offsets move a view when drawn and hit without changing the layout. All views are
// flipped: y runs downward from the top left.
//
// Identity: a view keeps its state while an element of the same kind appears at the same place of
// the tree, a place being the path of positions from the root, where an element with an explicit
// id (id()) takes its id in place of its position among its siblings. A view whose place is gone
// is dropped with its state and its tasks.
//
// Main loop only.

#include "Platform/Graphics/SvgImage.h"
#include "Platform/Images/SharedImage.h"
#include "Platform/UI/DragSource.h"
#include "Platform/UI/Environment.h"
#include "Platform/UI/KeyShortcut.h"
#include "Platform/UI/MenuItem.h"
#include "Platform/UI/Material.h"
#include "Platform/UI/View.h"

#include <any>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvek::platform::ui {

class Element;
class HostedView;
class Scope;
class Scroller;
class ViewHost;

enum class Axis { horizontal, vertical };
enum class HorizontalAlignment { leading, center, trailing };
enum class VerticalAlignment { top, center, bottom, firstTextBaseline };

struct Alignment {
    HorizontalAlignment horizontal = HorizontalAlignment::center;
    VerticalAlignment vertical = VerticalAlignment::center;

    bool operator==(const Alignment&) const = default;
};

namespace alignment {
inline constexpr Alignment center {};
inline constexpr Alignment topLeading { HorizontalAlignment::leading, VerticalAlignment::top };
inline constexpr Alignment top { HorizontalAlignment::center, VerticalAlignment::top };
inline constexpr Alignment topTrailing { HorizontalAlignment::trailing, VerticalAlignment::top };
inline constexpr Alignment leading { HorizontalAlignment::leading, VerticalAlignment::center };
inline constexpr Alignment trailing { HorizontalAlignment::trailing, VerticalAlignment::center };
inline constexpr Alignment bottomLeading { HorizontalAlignment::leading, VerticalAlignment::bottom };
inline constexpr Alignment bottom { HorizontalAlignment::center, VerticalAlignment::bottom };
inline constexpr Alignment bottomTrailing { HorizontalAlignment::trailing, VerticalAlignment::bottom };
} // namespace alignment

struct EdgeInsets {
    double top = 0;
    double leading = 0;
    double bottom = 0;
    double trailing = 0;

    bool operator==(const EdgeInsets&) const = default;
};

// What a button's label is drawn from.
struct ButtonConfiguration {
    bool pressed = false; // the pointer went down on the button and is over it now
    bool hovered = false; // the pointer is over the button (tracked per button)
    bool enabled = true; // the environment's enabled flag
    bool focused = false; // the button has keyboard focus (its panel's first responder)

    bool operator==(const ButtonConfiguration&) const = default;
};

// A drag in the coordinates of the view that carries the gesture (y downward): where the press
// was, where the pointer is now (not clamped to the view) and the distance between the two.
struct DragValue {
    GraphicsPoint startLocation;
    GraphicsPoint location;
    GraphicsSize translation;

    bool operator==(const DragValue&) const = default;
};

// A proposed size; a dimension without a value asks for the view's ideal size in it, infinity
// for its largest.
struct ProposedSize {
    std::optional<double> width;
    std::optional<double> height;

    bool operator==(const ProposedSize&) const = default;
};

inline constexpr double infinity = std::numeric_limits<double>::infinity();

// A rectangle of a view, which any view of the same tree can resolve in its own coordinates.
struct Anchor {
    GraphicsRect rect;
    std::weak_ptr<const View> source;
};

// The size of the view that asks (a geometry reader, a preference overlay) and anchors resolved
// in its coordinates.
class GeometryProxy {
public:
    GeometryProxy(GraphicsSize size, const View* view)
        : m_size(size)
        , m_view(view)
    {
    }
    GraphicsSize size() const { return m_size; }
    // The anchor's rectangle in this view's coordinates (an empty rectangle once its view is gone).
    GraphicsRect operator[](const Anchor& anchor) const;

private:
    GraphicsSize m_size;
    const View* m_view;
};

// A value that views of a subtree report to an ancestor: the subtree's value starts at
// `defaultValue` and `reduce` folds each reported value into it, in tree order.
template <typename Value> struct PreferenceKey {
    Value defaultValue {};
    std::function<void(Value& value, const Value& next)> reduce
        = [](Value& value, const Value& next) { value = next; };
};

struct Node;

class Element {
public:
    // An empty view (takes no space).
    Element();
    explicit Element(std::shared_ptr<const Node> node);

    const Node& node() const { return *m_node; }
    const std::shared_ptr<const Node>& shared() const { return m_node; }

    // Wrapping modifiers.
    [[nodiscard]] Element padding(double length = 8) const;
    [[nodiscard]] Element padding(EdgeInsets insets) const;
    [[nodiscard]] Element frame(
        std::optional<double> width, std::optional<double> height, Alignment alignment = {}) const;
    struct Flexible {
        std::optional<double> minWidth {};
        std::optional<double> maxWidth {};
        std::optional<double> minHeight {};
        std::optional<double> maxHeight {};
        Alignment alignment {};
    };
    [[nodiscard]] Element frame(Flexible frame) const;
    [[nodiscard]] Element fixedSize(bool horizontal = true, bool vertical = true) const;
    [[nodiscard]] Element offset(double x, double y) const;
    [[nodiscard]] Element background(Element element, Alignment alignment = {}) const;
    [[nodiscard]] Element overlay(Element element, Alignment alignment = {}) const;
    [[nodiscard]] Element clipShape(
        GraphicsShape shape, GraphicsContext::Antialias antialias = GraphicsContext::Antialias::on) const;
    [[nodiscard]] Element clipped(
        GraphicsContext::Antialias antialias = GraphicsContext::Antialias::on) const;

    // Shape styling (shapes only): fill, stroke and trim.
    [[nodiscard]] Element fill(GraphicsColor color) const;
    [[nodiscard]] Element stroke(GraphicsColor color, double lineWidth) const;
    [[nodiscard]] Element trim(double from, double to) const;
    // Images only: scale to the proposed size keeping the aspect ratio (fit).
    [[nodiscard]] Element resizable() const;

    // Attributes of the element's own view.
    [[nodiscard]] Element opacity(double opacity) const;
    [[nodiscard]] Element brightness(double amount) const;
    [[nodiscard]] Element scaleEffect(double scale, UnitPoint anchor = {}) const;
    [[nodiscard]] Element id(std::string id) const;
    [[nodiscard]] Element hidden(bool hidden = true) const;
    [[nodiscard]] Element allowsHitTesting(bool allows) const;
    [[nodiscard]] Element disabled(bool disabled) const;
    [[nodiscard]] Element foregroundColor(GraphicsColor color) const;
    [[nodiscard]] Element colorScheme(ColorScheme scheme) const;
    [[nodiscard]] Element lineLimit(std::optional<int> lines) const;
    [[nodiscard]] Element lineSpacing(double spacing) const;
    [[nodiscard]] Element multilineTextAlignment(TextStyle::Alignment alignment) const;
    [[nodiscard]] Element environment(std::function<void(Environment&)> change) const;
    [[nodiscard]] Element accessibilityLabel(std::string label) const;
    [[nodiscard]] Element accessibilityValue(std::string value) const;
    [[nodiscard]] Element accessibilityHidden(bool hidden = true) const;
    // The view becomes one accessibility element; its subviews are not elements.
    [[nodiscard]] Element accessibilityChildrenIgnored() const;
    [[nodiscard]] Element accessibilityAdjustable() const;
    // Adjustable, with `action` performing the increment and decrement actions.
    [[nodiscard]] Element accessibilityAdjustableAction(std::function<void(AccessibilityAdjustment)> action) const;
    [[nodiscard]] Element onTapGesture(std::function<void()> action) const;
    [[nodiscard]] Element onHover(std::function<void(bool)> action) const;
    // A drag gesture with no minimum distance: the press is the first change, every move while
    // the button is down the next ones (also past the view's edges), the release the end.
    [[nodiscard]] Element onDrag(
        std::function<void(const DragValue&)> changed, std::function<void(const DragValue&)> ended = {}) const;
    // Offers a drag of items out of the application: `items` is asked for when a drag begins (after
    // DragSource::minimumDistance points with the button down); `ended` learns the operation the
    // destination performed.
    [[nodiscard]] Element dragSource(std::function<std::vector<DragItem>()> items, DragOperation allowed,
        std::function<void(DragOperation)> ended = {}) const;
    // A menu that a right click on the view opens at the pointer (MenuPanel.h).
    [[nodiscard]] Element contextMenu(std::vector<MenuItem> items) const;
    // Buttons only: a key that performs the button's action while it is enabled and shown (the
    // panel's key equivalents; KeyShortcut.h says how keys match). May be given more than once.
    [[nodiscard]] Element keyboardShortcut(KeyShortcut shortcut) const;
    // Scroll views only: a scroller at the trailing (or bottom) edge made by `make`.
    [[nodiscard]] Element scroller(std::function<std::shared_ptr<Scroller>()> make) const;

    template <typename Value>
    [[nodiscard]] Element preference(const PreferenceKey<Value>& key, Value value) const;
    // Reports the view's bounds as an anchor, turned into the key's value by `transform`.
    template <typename Value>
    [[nodiscard]] Element anchorPreference(
        const PreferenceKey<Value>& key, std::function<Value(Anchor)> transform) const;
    // Calls `action` after layout when the subtree's value of `key` changed (not for a value equal
    // to the key's default at first).
    template <typename Value>
    [[nodiscard]] Element onPreferenceChange(
        const PreferenceKey<Value>& key, std::function<void(const Value&)> action) const;
    // Lays `make(value, geometry)` over the view, where value is the view's subtree value of `key`
    // after layout and geometry is the view's.
    template <typename Value>
    [[nodiscard]] Element overlayPreferenceValue(const PreferenceKey<Value>& key,
        std::function<Element(const Value&, const GeometryProxy&)> make) const;

private:
    [[nodiscard]] Element with(const std::function<void(Node&)>& change) const;
    [[nodiscard]] Element wrap(const std::function<void(Node&)>& setup) const;
    std::shared_ptr<const Node> m_node;
};

// Builders.
[[nodiscard]] Element vstack(std::vector<Element> children,
    HorizontalAlignment alignment = HorizontalAlignment::center, double spacing = 8);
[[nodiscard]] Element hstack(std::vector<Element> children,
    VerticalAlignment alignment = VerticalAlignment::center, double spacing = 8);
[[nodiscard]] Element zstack(std::vector<Element> children, Alignment alignment = {});
[[nodiscard]] Element spacer(double minLength = 8);
[[nodiscard]] Element text(std::string text, GraphicsFont font);
[[nodiscard]] Element rectangle();
// A rounded rectangle with continuous corners.
[[nodiscard]] Element roundedRectangle(double cornerRadius);
[[nodiscard]] Element capsule();
[[nodiscard]] Element circle();
[[nodiscard]] Element color(GraphicsColor color);
[[nodiscard]] Element material(Material material);
// A bitmap at one point per pixel (resizable() scales it).
[[nodiscard]] Element image(images::SharedImage image);
enum class Rendering { original, template_ };
// An SVG image at its own size; a template image is drawn in the foreground colour.
[[nodiscard]] Element image(SvgImage image, Rendering rendering = Rendering::original);
[[nodiscard]] Element scrollView(Axis axis, Element content);
[[nodiscard]] Element geometryReader(std::function<Element(const GeometryProxy&)> content);
// A push button: its label is made from the button's configuration at every rebuild. A press
// goes down inside and is performed by a release inside (moving out and back in while the button
// is down is allowed); nothing happens while the environment disables it. An enabled button takes
// keyboard focus (Tab moves it; a click does not give it), and Space performs a focused button.
[[nodiscard]] Element button(
    std::function<Element(const ButtonConfiguration&)> label, std::function<void()> action);
// A button that opens `items` as a menu below itself (its bottom-left corner at the menu's top left).
[[nodiscard]] Element menu(std::function<Element(const ButtonConfiguration&)> label, std::vector<MenuItem> items);
// A view with state: `body` is evaluated at every rebuild with the scope of the component's place.
[[nodiscard]] Element component(std::function<Element(Scope&)> body);
// A view of our own (an AppKit-style View subclass): made once per place by `make`, brought up to
// date by `update` at every rebuild, sized to what its parent proposes (or its intrinsic size),
// and handed to `dismantle` once when its place leaves the tree (or the tree is destroyed).
[[nodiscard]] Element hostedView(std::function<std::shared_ptr<View>()> make,
    std::function<void(View&)> update = {}, std::function<void(View&)> dismantle = {});
// The place of a surface drawn by something else (a web view); offscreen a placeholder.
[[nodiscard]] Element foreignSurface(std::string name);

// --- What the elements hold (read by HostedView). ---

struct PreferenceSetting {
    const void* key = nullptr;
    std::function<std::any(const View& view)> value;
};

struct PreferenceReader {
    const void* key = nullptr;
    std::function<std::any()> defaultValue;
    std::function<void(std::any& value, const std::any& next)> reduce;
    std::function<bool(const std::any&, const std::any&)> equal;
    std::function<void(const std::any&)> onChange; // onPreferenceChange
    std::function<Element(const std::any&, const GeometryProxy&)> overlay; // overlayPreferenceValue
};

struct Node {
    enum class Kind {
        empty,
        stack,
        layered,
        spacer,
        text,
        shape,
        color,
        material,
        bitmap,
        svg,
        scroll,
        geometry,
        component,
        button,
        hosted,
        foreign,
        padding,
        frame,
        flexibleFrame,
        fixedSize,
        offset,
        background,
        overlay,
        clip,
        preferenceOverlay,
    };

    Kind kind = Kind::empty;
    std::vector<Element> children;

    // Stacks and frames.
    Axis axis = Axis::vertical;
    double spacing = 8;
    Alignment alignment;
    EdgeInsets insets;
    std::optional<double> width;
    std::optional<double> height;
    Element::Flexible flexible;
    bool fixedHorizontal = true;
    bool fixedVertical = true;
    GraphicsPoint offset;
    double minLength = 8;

    // Leaves.
    std::string text;
    GraphicsFont font;
    GraphicsShape shape; // its rect is the view's bounds
    std::optional<GraphicsColor> fillColor;
    std::optional<GraphicsColor> strokeColor;
    double lineWidth = 1;
    GraphicsContext::Antialias antialias = GraphicsContext::Antialias::on;
    GraphicsColor color;
    Material material = Material::windowBackground;
    images::SharedImage bitmap;
    std::optional<SvgImage> svg;
    Rendering rendering = Rendering::original;
    bool resizable = false;
    std::string surfaceName;
    std::function<Element(const GeometryProxy&)> geometry;
    std::function<Element(Scope&)> body;
    std::function<std::shared_ptr<View>()> makeView;
    std::function<void(View&)> updateView;
    std::function<void(View&)> dismantleView;
    std::function<std::shared_ptr<Scroller>()> makeScroller;

    // Attributes of the view.
    std::optional<std::string> explicitId;
    double opacity = 1;
    double brightness = 0;
    double scale = 1;
    UnitPoint scaleAnchor;
    bool hidden = false;
    bool hitTesting = true;
    std::vector<std::function<void(Environment&)>> environment;
    std::optional<std::string> accessibilityLabel;
    std::optional<std::string> accessibilityValue;
    bool accessibilityHidden = false;
    bool accessibilityChildrenIgnored = false;
    bool accessibilityAdjustable = false;
    std::function<void(AccessibilityAdjustment)> accessibilityAdjust;
    std::function<void()> onTap;
    std::function<void(bool)> onHover;
    std::function<void(const DragValue&)> onDragChanged;
    std::function<void(const DragValue&)> onDragEnded;
    std::function<Element(const ButtonConfiguration&)> buttonLabel;
    std::function<std::vector<DragItem>()> dragItems;
    DragOperation dragOperations = DragOperation::none;
    std::function<void(DragOperation)> dragEnded;
    std::vector<KeyShortcut> keyShortcuts;
    std::vector<MenuItem> contextMenu;
    std::vector<MenuItem> menuItems; // a menu button's menu
    std::vector<PreferenceSetting> preferences;
    std::vector<PreferenceReader> preferenceReaders;
};

// The id that identifies the element among its siblings: its explicit id, else the one of the
// element a modifier wraps (so that modifiers keep an element's identity).
[[nodiscard]] std::optional<std::string> identityOf(const Node& node);

template <typename Value> PreferenceReader makePreferenceReader(const PreferenceKey<Value>& key)
{
    PreferenceReader reader;
    reader.key = &key;
    reader.defaultValue = [&key] { return std::any(key.defaultValue); };
    reader.reduce = [&key](std::any& value, const std::any& next) {
        key.reduce(*std::any_cast<Value>(&value), std::any_cast<const Value&>(next));
    };
    reader.equal = [](const std::any& a, const std::any& b) {
        if constexpr (requires(const Value& x) { x == x; })
            return std::any_cast<const Value&>(a) == std::any_cast<const Value&>(b);
        else
            return false;
    };
    return reader;
}

template <typename Value> Element Element::preference(const PreferenceKey<Value>& key, Value value) const
{
    return with([&key, value = std::move(value)](Node& node) {
        node.preferences.push_back({ &key, [value](const View&) { return std::any(value); } });
    });
}

template <typename Value>
Element Element::anchorPreference(
    const PreferenceKey<Value>& key, std::function<Value(Anchor)> transform) const
{
    return with([&key, transform = std::move(transform)](Node& node) {
        node.preferences.push_back(
            { &key, [transform](const View& view) {
                 return std::any(transform(Anchor { view.bounds(), view.weak_from_this() }));
             } });
    });
}

template <typename Value>
Element Element::onPreferenceChange(
    const PreferenceKey<Value>& key, std::function<void(const Value&)> action) const
{
    return with([&key, action = std::move(action)](Node& node) {
        auto reader = makePreferenceReader(key);
        reader.onChange = [action](const std::any& value) { action(std::any_cast<const Value&>(value)); };
        node.preferenceReaders.push_back(std::move(reader));
    });
}

template <typename Value>
Element Element::overlayPreferenceValue(
    const PreferenceKey<Value>& key, std::function<Element(const Value&, const GeometryProxy&)> make) const
{
    return wrap([&key, make = std::move(make)](Node& node) {
        node.kind = Node::Kind::preferenceOverlay;
        auto reader = makePreferenceReader(key);
        reader.overlay = [make](const std::any& value, const GeometryProxy& geometry) {
            return make(std::any_cast<const Value&>(value), geometry);
        };
        node.preferenceReaders.push_back(std::move(reader));
    });
}

} // namespace orvek::platform::ui

/*
 * Draws a row with an application tile and a name, and turns a press followed by a long enough
 * pointer move into a file drag of the application bundle. The live view and the still picture
 * share one drawing routine, so they look alike; the picture only adds a scale. The press handler
 * stores a point and the drag handler consumes it, so one press starts at most one drag. The
 * declarative wrappers at the end build these views, and the draggable one gets its callbacks
 * again at every update.
 */
#include "OrvekNative/Permissions/BundleDragView.h"

#include "OrvekNative/Design/Design.h"
#include "OrvekNative/Design/DesignSymbol.h"
#include "Platform/UI/Panel.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvek {

using platform::GraphicsColor;
using platform::GraphicsContext;
using platform::GraphicsPoint;
using platform::GraphicsRect;
using platform::GraphicsShape;
using platform::GraphicsSize;

namespace {

// The generic application tile in the icon's square: a rounded square in the accent colour with a
// lighter inner window frame, readable on the row's dark fill.
void drawBundleRowIcon(GraphicsContext& context, const GraphicsRect& rect)
{
    context.fillShape({ GraphicsShape::Kind::roundedRectangle, rect, rect.width * 0.225 }, Design::accent());
    // All parts are fractions of the given square, so the tile keeps its look at other sizes. For
    // the row's 24 × 24 square at (12, 8) the window is 14.4 × 12 at (16.8, 14).
    const GraphicsRect window { rect.x + rect.width * 0.2, rect.y + rect.height * 0.25, rect.width * 0.6,
        rect.height * 0.5 };
    context.fillShape({ GraphicsShape::Kind::roundedRectangle, window, rect.width * 0.08 }, { 1, 1, 1, 0.9 });
    // The bar goes on last because it lies on top of the white window; in the row's icon it is
    // 0.96 high and starts at y = 16.64.
    context.fillRect({ window.x, window.y + window.height * 0.22, window.width, window.height * 0.08 },
        Design::accent().withAlpha(0.8));
}

// The still row, drawn as the live one at its picture size and scaled to the view's bounds.
class BundleRowPictureView final : public platform::View {
public:
    explicit BundleRowPictureView(std::string displayName)
        : View({ 0, 0, BundleDragView::pictureSize.width, BundleDragView::pictureSize.height })
        , m_displayName(std::move(displayName))
    {
        setTakesNoHits(true);
    }

    bool isFlipped() const override { return true; }
    void draw(GraphicsContext* context, const GraphicsRect&) override
    {
        // Written as a negated "greater than" so that a NaN side is turned away along with zero
        // and negative ones.
        if (!context || !(bounds().width > 0) || !(bounds().height > 0))
            return;
        context->save();
        // The two axes scale separately, so the picture fills its bounds even when that distorts
        // it: bounds of 225 × 40 give factors 0.5 and 1. The save and restore around it keep the
        // scale from reaching later drawing in the same context.
        context->scale(bounds().width / BundleDragView::pictureSize.width,
            bounds().height / BundleDragView::pictureSize.height);
        BundleDragView::drawRow(*context, BundleDragView::pictureSize, m_displayName);
        context->restore();
    }

private:
    std::string m_displayName;
};

} // namespace

BundleDragView::BundleDragView(AppIdentity identity, GraphicsRect frame)
    : View(frame)
    , m_identity(std::move(identity))
{
}

bool BundleDragView::movedFarEnough(GraphicsPoint down, GraphicsPoint now)
{
    // The distance is the diagonal one, and reaching the limit exactly counts. With a minimum of
    // 3, a move of (3, 0) is enough, while (2, 2), about 2.83, is not.
    return std::hypot(now.x - down.x, now.y - down.y) >= platform::DragSource::minimumDistance;
}

bool BundleDragView::isDraggableBundle(const std::filesystem::path& bundle)
{
    // The comparison is case-sensitive, so ".APP" does not match. A path ending in a separator has
    // an empty file name and therefore no extension, and is refused too.
    return bundle.extension() == ".app";
}

void BundleDragView::drawRow(GraphicsContext& context, GraphicsSize size, std::string_view displayName)
{
    // The clamp keeps the rectangle from turning inside out: a width of 0, which a new row view
    // starts with, gives 0 and not -2. Only this background follows the size; icon and name stay
    // at fixed positions.
    const GraphicsRect inset { 1, 1, std::max(size.width - 2, 0.0), std::max(size.height - 2, 0.0) };
    context.fillShape({ GraphicsShape::Kind::roundedRectangle, inset, cornerRadius }, { 1, 1, 1, 0.09 });
    drawBundleRowIcon(context, iconRect);
    context.drawTextAt(std::string(displayName), Design::font(nameSize, platform::GraphicsFont::Weight::medium),
        { 1, 1, 1, 0.92 }, namePoint);
}

const platform::Cursor& BundleDragView::openHandCursor()
{
    // The symbol font's open hand, dark with a light rim so it reads on any background.
    static const platform::Cursor made = [] {
        platform::Cursor cursor { {}, { 12, 12 } };
        auto context = GraphicsContext::create(24, 24, GraphicsContext::Origin::topLeft);
        // The static is filled once, so a cursor returned here without an image is kept for the
        // rest of the process.
        if (!context)
            return cursor;
        const DesignSymbol symbol { "hand.point.up.left.fill", 20 };
        const auto appearance = symbol.appearance();
        constexpr GraphicsPoint rim[] { { -1, 0 }, { 1, 0 }, { 0, -1 }, { 0, 1 } };
        // Four white copies, each shifted by one unit, are drawn before the dark one; what sticks
        // out around it is the rim. In the other order the white would cover the symbol.
        for (const auto& shift : rim)
            context->drawText(appearance.text, appearance.font, { 1, 1, 1, 1 }, { 12 + shift.x, 12 + shift.y });
        context->drawText(appearance.text, appearance.font, { 0, 0, 0, 1 }, { 12, 12 });
        cursor.image = context->image();
        return cursor;
    }();
    return made;
}

void BundleDragView::resetCursorRects()
{
    addCursorRect(bounds(), openHandCursor());
}

void BundleDragView::draw(GraphicsContext* context, const GraphicsRect&)
{
    if (!context)
        return;
    drawRow(*context, { bounds().width, bounds().height }, m_identity.displayName);
}

void BundleDragView::mouseDown(const platform::MouseEvent& event)
{
    // A new press replaces the point of an earlier one that never became a drag.
    m_downPoint = event.locationInWindow;
}

void BundleDragView::mouseDragged(const platform::MouseEvent& event)
{
    // The test for a stored point must come before the distance check, which dereferences it.
    if (!canDrag || !m_downPoint || !movedFarEnough(*m_downPoint, event.locationInWindow))
        return;
    const auto bundle = m_identity.bundleURL;
    if (!isDraggableBundle(bundle))
        return;
    auto panel = window();
    if (!panel)
        return;
    const auto& source = panel->applicationWindows()->dragSource();
    if (!source)
        return;
    const GraphicsPoint start = *m_downPoint;
    // Cleared only after the last early return, so a refused attempt keeps its press, and before
    // onBegan, so a further move event arriving from there on cannot start a second drag.
    m_downPoint.reset();
    if (onBegan)
        onBegan();
    // Copy is the one operation offered; modifier keys are not consulted, so they cannot change it.
    platform::DragRequest request { { platform::DragItem { bundle } }, platform::DragOperation::copy, start,
        panel->windowNumber() };
    // The drag source gets only a weak reference, so a drag in progress does not keep the view
    // alive; if the view is gone at the end, the result is dropped. shared_from_this() requires
    // that a shared_ptr owns the view, as body() arranges.
    std::weak_ptr<BundleDragView> owner = std::static_pointer_cast<BundleDragView>(shared_from_this());
    source->beginDrag(std::move(request), [owner](platform::DragOperation operation) {
        // onEnded is read when the drag ends, so a callback replaced by an update in the meantime
        // is the one that runs.
        if (auto view = owner.lock(); view && view->onEnded)
            view->onEnded(operation);
    });
}

std::string AppBundleDragRow::accessibilityLabel(std::string_view displayName)
{
    return "Drag " + std::string(displayName) + " into the System Settings application list";
}

platform::ui::Element AppBundleDragRow::body() const
{
    // Both closures hold their own copy of the row, since they can run after this struct is gone.
    auto row = *this;
    return platform::ui::hostedView(
        [row] {
            auto view = std::make_shared<BundleDragView>(row.identity, GraphicsRect { 0, 0, 0, 40 });
            view->accessibility().label = accessibilityLabel(row.identity.displayName);
            view->accessibility().childrenIgnored = true;
            view->onBegan = row.onBegan;
            view->onEnded = row.onEnded;
            view->canDrag = row.canDrag;
            return view;
        },
        [row](platform::View& view) {
            // The cast relies on the closure above making nothing but a BundleDragView. Identity
            // and accessibility label are set only there, not on updates.
            auto& drag = static_cast<BundleDragView&>(view);
            drag.onBegan = row.onBegan;
            drag.onEnded = row.onEnded;
            drag.canDrag = row.canDrag;
        });
}

platform::ui::Element bundleRowPicture(const AppIdentity& identity)
{
    const std::string name = identity.displayName;
    return platform::ui::hostedView([name] { return std::make_shared<BundleRowPictureView>(name); })
        .allowsHitTesting(false);
}

} // namespace orvek

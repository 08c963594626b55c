/*
 * Builds the guide card from the controller's state and draws its dashed box outline by hand. The
 * host's builder locks a weak controller pointer and makes a new PermissionDragGuide for a
 * rebuild; body() reads the guide kind and drop state and chooses the heading, row, outline colour
 * and toggle demo from them. Drag events travel the other way, from the row's callbacks into the
 * controller, whose published changes ask the host to rebuild. Without a controller the card still
 * builds, with the drag instruction and callbacks that do nothing.
 */
#include "OrvekNative/Permissions/PermissionDragGuide.h"

#include "OrvekNative/Design/Design.h"
#include "OrvekNative/Design/DesignSymbol.h"
#include "OrvekNative/Permissions/BundleDragView.h"
#include "OrvekNative/Permissions/PermissionDemos.h"
#include "OrvekNative/Permissions/PermissionGuideText.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

namespace orvek {

namespace ui = platform::ui;
using platform::GraphicsColor;
using platform::GraphicsContext;
using platform::GraphicsRect;

namespace {

// The outline of a rounded rectangle (circular corners) as a closed polyline, clockwise where y
// points down, from the end of the top edge.
std::vector<platform::GraphicsPoint> guideOutlinePoints(const GraphicsRect& rect, double radius)
{
    // A radius above half the shorter side would make the arcs overlap: a 30 by 12 rectangle with
    // radius 10 gets 6. The outer bound keeps the result from going negative.
    const double corner = std::max(0.0, std::min({ radius, rect.width / 2, rect.height / 2 }));
    constexpr int steps = 8;
    constexpr double quarter = std::numbers::pi / 2;
    std::vector<platform::GraphicsPoint> points;
    // Adds nine points over a quarter turn, both ends included; the straight sides come from
    // joining the end of one arc to the start of the next.
    auto arc = [&](double centreX, double centreY, double from) {
        for (int step = 0; step <= steps; ++step) {
            const double angle = from + quarter * step / steps;
            points.push_back({ centreX + corner * std::cos(angle), centreY + corner * std::sin(angle) });
        }
    };
    const double right = rect.x + rect.width - corner;
    const double bottom = rect.y + rect.height - corner;
    arc(right, rect.y + corner, -quarter);
    arc(right, bottom, 0);
    arc(rect.x + corner, bottom, quarter);
    arc(rect.x + corner, rect.y + corner, 2 * quarter);
    // Without the repeated point the top edge would be missing: the last arc ends at that edge's
    // left end and the first starts at its right end.
    points.push_back(points.front());
    return points;
}

// Strokes `points` in dashes `on` long with gaps `off` long. The context's paths end in round caps,
// so each dash is drawn half a line width shorter at both ends: its ink spans `on` exactly.
void guideStrokeDashed(GraphicsContext& context, const std::vector<platform::GraphicsPoint>& points, double width,
    GraphicsColor color, double on, double off)
{
    if (points.size() < 2)
        return;
    std::vector<double> lengths(points.size(), 0);
    for (std::size_t index = 1; index < points.size(); ++index) {
        lengths[index] = lengths[index - 1]
            + std::hypot(points[index].x - points[index - 1].x, points[index].y - points[index - 1].y);
    }
    const double total = lengths.back();
    auto pointAt = [&](double distance) -> platform::GraphicsPoint {
        // The first point strictly beyond distance ends the segment that holds it. With lengths 0,
        // 10, 30 and distance 15, index is 2 and share is 5 / 20 = 0.25.
        auto after = std::upper_bound(lengths.begin(), lengths.end(), distance);
        if (after == lengths.end())
            return points.back();
        if (after == lengths.begin())
            return points.front();
        const auto index = static_cast<std::size_t>(after - lengths.begin());
        const double span = lengths[index] - lengths[index - 1];
        const double share = span > 0 ? (distance - lengths[index - 1]) / span : 0;
        return { points[index - 1].x + (points[index].x - points[index - 1].x) * share,
            points[index - 1].y + (points[index].y - points[index - 1].y) * share };
    };
    // on + off must be positive for the loop to advance. With 5, 3 and width 1.5, the first dash
    // is stroked from 0.75 to 4.25 and the next starts at 8.
    for (double start = 0; start < total; start += on + off) {
        const double from = start + width / 2;
        const double to = std::min(start + on, total) - width / 2;
        // The last dash is cut at total, and a remainder no longer than the line width is dropped:
        // a total of 81 gives from 80.75 and to 80.25.
        if (!(to > from))
            continue;
        std::vector<platform::GraphicsPoint> dash { pointAt(from) };
        // Points inside the dash are kept so that it bends round a corner; the strict comparisons
        // leave out points that coincide with its ends.
        for (std::size_t index = 0; index < points.size(); ++index) {
            if (lengths[index] > from && lengths[index] < to)
                dash.push_back(points[index]);
        }
        dash.push_back(pointAt(to));
        context.strokePath(dash, width, color);
    }
}

// The dashed outline of the guide's box, drawn inside the view's edge.
class GuideDashedOutlineView final : public platform::View {
public:
    explicit GuideDashedOutlineView(GraphicsColor color)
        : View({})
        , m_color(color)
    {
        setTakesNoHits(true);
    }

    bool isFlipped() const override { return true; }
    void setColor(GraphicsColor color)
    {
        if (color == m_color)
            return;
        m_color = color;
        setNeedsDisplay();
    }
    void draw(GraphicsContext* context, const GraphicsRect&) override
    {
        if (!context)
            return;
        // The line is centred half its width, 0.75, inside the bounds so that its outer edge meets
        // them without being cut off; the radius shrinks to 9.25 so that the outer edge keeps
        // radius 10.
        const double half = PermissionDragGuide::dashWidth / 2;
        const GraphicsRect inside { half, half, std::max(bounds().width - 2 * half, 0.0),
            std::max(bounds().height - 2 * half, 0.0) };
        guideStrokeDashed(*context, guideOutlinePoints(inside, PermissionDragGuide::boxCornerRadius - half),
            PermissionDragGuide::dashWidth, m_color, 5, 3);
    }

private:
    GraphicsColor m_color;
};
ui::Element guideDashedOutline(GraphicsColor color)
{
    return ui::hostedView([color] { return std::make_shared<GuideDashedOutlineView>(color); },
        [color](platform::View& view) { static_cast<GuideDashedOutlineView&>(view).setColor(color); });
}

// The guide panel's host: rebuilds after every change of the controller's published state.
class PermissionGuideHost final : public ui::ViewHost {
public:
    using ViewHost::ViewHost;
    ui::Subscription subscription;
};

} // namespace

const GraphicsColor PermissionDragGuide::cardFill { 31.0 / 255, 32.0 / 255, 33.0 / 255, 0.97 };

std::string PermissionDragGuide::instruction() const
{
    if (!controller)
        return PermissionGuideText::instruction(std::nullopt, false, identity.displayName);
    return PermissionGuideText::instruction(controller->guideKind(), controller->dragged(), identity.displayName);
}

bool PermissionDragGuide::canDrag(std::optional<PermissionKind> guideKind)
{
    // An empty kind compares unequal to microphone, so the row can be dragged when no kind is set.
    return guideKind != PermissionKind::microphone;
}

GraphicsColor PermissionDragGuide::outlineColor(bool dragged)
{
    return dragged ? GraphicsColor { 1, 1, 1, 0.14 } : Design::accentHover();
}

bool PermissionDragGuide::showsStillRow(const std::vector<std::string>& arguments)
{
    return std::find(arguments.begin(), arguments.end(), "--snapshot") != arguments.end();
}

ui::Element PermissionDragGuide::body() const
{
    const bool dragged = controller && controller->dragged();
    const auto guideKind = controller ? controller->guideKind() : std::nullopt;

    std::vector<ui::Element> heading;
    if (!dragged)
        heading.push_back(DesignSymbol { "arrow.up", 20 }.body().id("arrow"));
    heading.push_back(ui::text(instruction(), Design::font(12, platform::GraphicsFont::Weight::regular)));
    auto title = ui::hstack(std::move(heading), ui::VerticalAlignment::center, 6).foregroundColor(Design::accentHover());

    ui::Element row;
    if (stillRow) {
        row = bundleRowPicture(identity);
    } else {
        // The callbacks hold the controller weakly, so the row does not keep it alive; a drag that
        // outlasts it changes nothing.
        std::weak_ptr<PermissionController> weak = controller;
        AppBundleDragRow drag;
        drag.identity = identity;
        drag.canDrag = canDrag(guideKind);
        drag.onBegan = [weak] {
            auto owner = weak.lock();
            if (!owner)
                return;
            owner->setDragInProgress(true);
            if (const auto& demo = owner->demoPanel(); demo && demo->isVisible())
                demo->orderOut();
        };
        drag.onEnded = [weak](platform::DragOperation operation) {
            if (auto owner = weak.lock())
                owner->finishDrag(operation);
        };
        row = drag.body();
    }
    std::vector<ui::Element> boxItems { row.frame(ui::Element::Flexible { {}, ui::infinity, rowHeight, rowHeight }) };
    // A rebuild makes a new demo with a later start, but the view state keeps the first one while
    // the element keeps its place, so the loop does not jump back.
    if (dragged && controller)
        boxItems.push_back(PermissionToggleDemo(controller->clock()).body().id("toggle"));
    auto box = ui::hstack(std::move(boxItems), ui::VerticalAlignment::center, 8)
                   .padding(7)
                   .frame(ui::Element::Flexible { {}, ui::infinity, boxHeight, boxHeight })
                   .background(guideDashedOutline(outlineColor(dragged)));

    // The margin lies outside the fixed card height, so the whole is 132 high. The stroke overlay
    // covers the card and takes no hits, which leaves the row under it draggable.
    return ui::vstack({ title.padding(ui::EdgeInsets { 20, 0, 0, 0 }), ui::spacer(0),
                          box.padding(ui::EdgeInsets { 0, 16, 10, 16 }) },
        ui::HorizontalAlignment::center, 0)
        .frame(ui::Element::Flexible { {}, ui::infinity, cardHeight, cardHeight })
        .background(ui::roundedRectangle(cornerRadius).fill(cardFill))
        .overlay(ui::roundedRectangle(cornerRadius).stroke({ 1, 1, 1, 0.08 }, 1).allowsHitTesting(false))
        .padding(margin);
}

std::shared_ptr<ui::ViewHost> PermissionDragGuide::host(const std::shared_ptr<PermissionController>& controller,
    AppIdentity identity, bool stillRow, platform::GraphicsSize size)
{
    // controller must not be null here, unlike in body(), since observe() is called on it below.
    std::weak_ptr<PermissionController> weak = controller;
    auto host = std::make_shared<PermissionGuideHost>(
        GraphicsRect { 0, 0, size.width, size.height }, [weak, identity = std::move(identity), stillRow] {
            return PermissionDragGuide { weak.lock(), identity, stillRow }.body();
        });
    // A strong pointer in the callback could let the host's own subscription keep the host alive.
    std::weak_ptr<PermissionGuideHost> weakHost = host;
    host->subscription = controller->observe([weakHost] {
        if (auto view = weakHost.lock())
            view->setNeedsRebuild();
    });
    return host;
}

} // namespace orvek

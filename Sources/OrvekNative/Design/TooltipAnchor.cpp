/*
 * Shows a tooltip panel while the pointer is over an anchor view and takes it down again on exit,
 * click or key press. Entering the tracking area runs show(), which clears the previous tooltip,
 * measures the content, wraps it in a background view and panel, places the panel on the screen
 * and then starts watching events. hide() undoes the last steps and is shared by the exit, by the
 * event monitor and by the next anchor to show. A weak, process-wide reference links the anchors,
 * so one can close another's tooltip.
 */
#include "OrvekNative/Design/TooltipAnchor.h"

#include "OrvekNative/Design/Design.h"
#include "OrvekNative/Design/TooltipPlacement.h"
#include "OrvekNative/Shortcuts/CompactShortcutKeycaps.h"
#include "Platform/UI/Material.h"
#include "Platform/UI/ViewHost.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvek {

namespace ui = platform::ui;
using platform::GraphicsRect;
using platform::ScreenRect;

namespace {

// The anchor whose tooltip showed last; touched on the main loop only.
std::weak_ptr<TooltipAnchor>& tooltipCurrentAnchor()
{
    // Weak, so remembering the last anchor does not keep its view alive.
    static std::weak_ptr<TooltipAnchor> anchor;
    return anchor;
}

// Both sides are tested before multiplying, because two rectangles apart in both directions give
// two negative lengths, whose product would look like an overlap. Spans 0 to 100 and 80 to 200
// share 20; spans that only touch share 0.
double tooltipOverlapArea(const ScreenRect& a, const ScreenRect& b)
{
    const double width = std::min(a.maxX(), b.maxX()) - std::max(a.minX(), b.minX());
    const double height = std::min(a.maxY(), b.maxY()) - std::max(a.minY(), b.minY());
    return width > 0 && height > 0 ? width * height : 0;
}

// The visible frame of the screen a panel overlaps most; none when it lies on no screen.
std::optional<ScreenRect> tooltipVisibleFrame(const platform::Panel& panel)
{
    std::optional<ScreenRect> best;
    double bestArea = 0;
    for (const auto& screen : panel.applicationWindows()->layout()->screens()) {
        const double area = tooltipOverlapArea(panel.frame(), screen.frame);
        // Strictly greater: a screen without overlap is never chosen, and of two equal overlaps
        // the first screen listed stays.
        if (area > bestArea) {
            bestArea = area;
            best = screen.visibleFrame;
        }
    }
    return best;
}

} // namespace

TooltipPanel::TooltipPanel(std::shared_ptr<platform::ApplicationWindows> windows, ScreenRect frame)
    : Panel(std::move(windows), frame)
{
    setStyleMask(platform::PanelStyle::borderless);
    // A clear, non-opaque panel leaves the area outside the background view's rounded corners
    // see-through.
    setOpaque(false);
    setFillColor({ 0, 0, 0, 0 });
    setIgnoresMouseEvents(true);
    setHidesOnDeactivate(false);
    setHasShadow(false);
    setLevel(windowLevel);
    setCollectionBehavior(
        platform::PanelCollectionBehavior::canJoinAllSpaces | platform::PanelCollectionBehavior::fullScreenAuxiliary);
}

void TooltipBackgroundView::draw(platform::GraphicsContext* context, const GraphicsRect&)
{
    if (!context)
        return;
    const auto bounds = this->bounds();
    const bool composited = window() && window()->applicationWindows()->isComposited();
    // The material goes down first; the fill over it has alpha 0.95, so a little of the material
    // still shows.
    context->fillRoundedRect(
        bounds, cornerRadius, ui::materialColor(ui::Material::hudWindow, ui::ColorScheme::dark, composited));
    context->fillRoundedRect(bounds, cornerRadius, fill);
    // A layer's border lies inside its bounds.
    const double inset = borderWidth / 2;
    // The stroke is centred on its path, so the path moves in by half the border. With a 1-point
    // border a 100 by 30 view strokes a 99 by 29 rectangle at offset 0.5 with radius 3.5, and the
    // outer edge meets the bounds at radius 4.
    context->strokeShape({ platform::GraphicsShape::Kind::roundedRectangle,
                             { bounds.x + inset, bounds.y + inset, bounds.width - borderWidth,
                                 bounds.height - borderWidth },
                             cornerRadius - inset },
        borderWidth, border);
}

TooltipAnchor::TooltipAnchor(std::string text, std::optional<std::string> shortcut)
    : View({})
    , m_text(std::move(text))
    , m_shortcut(std::move(shortcut))
{
}

TooltipAnchor::~TooltipAnchor()
{
    // The monitor's handler refers to the anchor weakly, so it would not stop the anchor from
    // being freed and would stay registered afterwards.
    if (m_clickMonitor && m_monitors)
        m_monitors->removeMonitor(*m_clickMonitor);
}

std::shared_ptr<TooltipAnchor> TooltipAnchor::current()
{
    return tooltipCurrentAnchor().lock();
}

void TooltipAnchor::setContent(std::string text, std::optional<std::string> shortcut)
{
    m_text = std::move(text);
    m_shortcut = std::move(shortcut);
}

ui::Element TooltipAnchor::content(const std::string& text, const std::optional<std::string>& shortcut)
{
    constexpr platform::GraphicsColor white { 1, 1, 1, 1 };
    std::vector<ui::Element> items;
    items.push_back(ui::text(text, Design::font(fontSize, platform::GraphicsFont::Weight::light))
                        .foregroundColor(white)
                        .id("text"));
    if (shortcut)
        items.push_back(CompactShortcutKeycaps { *shortcut }.body().foregroundColor(white).id("keycaps"));
    return ui::hstack(std::move(items), ui::VerticalAlignment::center, spacing)
        .fixedSize()
        .padding(ui::EdgeInsets { verticalPadding, horizontalPadding, verticalPadding, horizontalPadding });
}

void TooltipAnchor::updateTrackingAreas()
{
    // Runs again whenever the areas need renewing; without the removal each run would add one more
    // area, and one pointer move would be reported several times.
    View::updateTrackingAreas();
    if (m_area)
        removeTrackingAreas(); // the anchor's one area
    m_area = platform::TrackingArea { {},
        platform::TrackingArea::mouseEnteredAndExited | platform::TrackingArea::activeAlways
            | platform::TrackingArea::inVisibleRect };
    addTrackingArea(*m_area);
}

void TooltipAnchor::mouseEntered(const platform::MouseEvent&)
{
    show();
}

void TooltipAnchor::mouseExited(const platform::MouseEvent&)
{
    hide();
}

void TooltipAnchor::hide()
{
    if (m_clickMonitor) {
        if (m_monitors)
            m_monitors->removeMonitor(*m_clickMonitor);
        m_clickMonitor.reset();
        m_monitors.reset();
    }
    // m_panel is emptied before the panel is ordered out, so a nested call to hide() finds nothing
    // left to do.
    if (auto panel = std::exchange(m_panel, nullptr))
        panel->orderOut();
}

void TooltipAnchor::show()
{
    // This check comes before any change, so an anchor that cannot show leaves the current tooltip
    // alone.
    auto window = this->window();
    if (!window || !window->isVisible())
        return;
    auto self = std::static_pointer_cast<TooltipAnchor>(shared_from_this());
    // The previous anchor may be this one; the second hide() then does nothing.
    if (auto previous = current())
        previous->hide();
    hide();
    tooltipCurrentAnchor() = self;

    // The builder captures copies of the text and shortcut, which is why a later setContent()
    // leaves the shown tooltip as it is.
    auto host = ui::ViewHost::create({}, [text = m_text, shortcut = m_shortcut] { return content(text, shortcut); });
    ui::Environment environment;
    environment.colorScheme = ui::ColorScheme::dark;
    host->setEnvironment(environment);
    // Measured without a proposed size; the result sizes the host, the background and the panel
    // alike.
    const auto size = host->sizeThatFits({});
    const GraphicsRect frame { 0, 0, size.width, size.height };

    const auto& windows = window->applicationWindows();
    auto panel = std::make_shared<TooltipPanel>(windows, ScreenRect { { 0, 0 }, { size.width, size.height } });
    auto background = std::make_shared<TooltipBackgroundView>(frame);
    host->setFrame(frame);
    background->addSubview(host);
    panel->setContentView(background);

    // The anchor's rectangle on the screen (y up), from its bounds' corners.
    const auto bounds = this->bounds();
    // Converting to the screen may turn the y axis over, so either corner can be the lower one.
    // Corners at (100, 500) and (140, 480) give an anchor at (100, 480), 40 wide and 20 high.
    const auto a = convertToScreen({ bounds.x, bounds.y });
    const auto b = convertToScreen({ bounds.x + bounds.width, bounds.y + bounds.height });
    const ScreenRect anchor { { std::min(a.x, b.x), std::min(a.y, b.y) },
        { std::abs(b.x - a.x), std::abs(b.y - a.y) } };
    const auto screen = tooltipVisibleFrame(*window).value_or(anchor);
    // For that anchor, a 60 by 24 tooltip on a 1000 by 800 screen at the origin goes to (146,
    // 506), since its top at 530 stays under 790.
    panel->setFrameOrigin(TooltipPlacement::origin(anchor, { size.width, size.height }, screen));
    m_panel = panel;
    panel->orderFront();

    if (const auto& monitors = windows->eventMonitors()) {
        // A strong reference here would close a ring: the anchor holds the monitors, they hold the
        // handler, and the handler would hold the anchor.
        std::weak_ptr<TooltipAnchor> weak = self;
        m_clickMonitor = monitors->addLocalMonitor(
            platform::EventMonitorMask::anyMouseDown | platform::eventMaskBit(platform::ApplicationEventType::keyDown),
            [weak](const platform::ApplicationEvent& event) -> std::optional<platform::ApplicationEvent> {
                if (auto anchor = weak.lock())
                    anchor->hide();
                return event;
            });
        m_monitors = monitors;
    }
}

} // namespace orvek

#include "Platform/UIGtk/GtkPresenterState.h"

#include "Platform/Async/Asio.h"
#include "Platform/Async/MainLoop.h"
#include "Platform/Async/Timer.h"
#include "Platform/UI/HostedView.h"
#include "Platform/UI/Material.h"
#include "Platform/UI/TitleBar.h"
#include "Platform/UI/ViewHost.h"
#include "Platform/UI/ViewRenderer.h"
#include "Platform/UIGtk/GLibMainContextDriver.h"
#include "Platform/UIGtk/GtkInputTables.h"
#include "Platform/UIGtk/GtkStartup.h"

#include <X11/extensions/shape.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>

namespace orvek::platform::gtk {

namespace {

std::string presenterErrorText(GtkPresenterError::Case errorCase, const std::string& display)
{
    switch (errorCase) {
    case GtkPresenterError::Case::gtkUnavailable:
        return "GTK could not be initialised";
    case GtkPresenterError::Case::displayUnavailable:
        return "The X display \"" + display + "\" could not be opened";
    }
    return "The presenter could not start";
}

} // namespace

} // namespace orvek::platform::gtk

// The container of a titled window's canvas and foreign surfaces: a GtkFixed that places its
// children like one, but asks for no minimum size of its own. GTK makes a top-level window's
// minimum size the larger of its geometry hints and its child's minimum; a plain GtkFixed's
// minimum is its children's extent, that is the window's current size, so the window manager could
// never make the window smaller. With this one the panel's minimum size alone limits a resize.
struct OrvekPresenterFixed {
    GtkFixed parent;
};
struct OrvekPresenterFixedClass {
    GtkFixedClass parentClass;
};
G_DEFINE_TYPE(OrvekPresenterFixed, orvek_presenter_fixed, GTK_TYPE_FIXED)

static void orvek_presenter_fixed_preferred_width(GtkWidget* widget, gint* minimum, gint* natural)
{
    GTK_WIDGET_CLASS(orvek_presenter_fixed_parent_class)->get_preferred_width(widget, minimum, natural);
    *minimum = 0;
}

static void orvek_presenter_fixed_preferred_height(GtkWidget* widget, gint* minimum, gint* natural)
{
    GTK_WIDGET_CLASS(orvek_presenter_fixed_parent_class)->get_preferred_height(widget, minimum, natural);
    *minimum = 0;
}

static void orvek_presenter_fixed_class_init(OrvekPresenterFixedClass* type)
{
    GTK_WIDGET_CLASS(type)->get_preferred_width = orvek_presenter_fixed_preferred_width;
    GTK_WIDGET_CLASS(type)->get_preferred_height = orvek_presenter_fixed_preferred_height;
}

static void orvek_presenter_fixed_init(OrvekPresenterFixed*) { }

namespace orvek::platform::gtk {

GtkPresenterError::GtkPresenterError(Case errorCase, std::string display)
    : std::runtime_error(presenterErrorText(errorCase, display))
    , m_case(errorCase)
    , m_display(std::move(display))
{
}

GtkPresenter::GtkPresenter(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

std::shared_ptr<GtkPresenter> GtkPresenter::create(
    std::shared_ptr<ApplicationWindows> windows, const std::string& display, std::shared_ptr<const Clock> clock)
{
    if (!startGtk())
        throw GtkPresenterError(GtkPresenterError::Case::gtkUnavailable, display);
    GdkDisplay* opened = gdk_display_open(display.c_str());
    if (!opened)
        throw GtkPresenterError(GtkPresenterError::Case::displayUnavailable, display);
    gdk_display_manager_set_default_display(gdk_display_manager_get(), opened);

    auto impl = std::make_unique<Impl>();
    impl->windows = std::move(windows);
    impl->clock = std::move(clock);
    impl->display = opened;
    impl->screen = gdk_display_get_default_screen(opened);
    auto presenter = std::make_shared<GtkPresenter>(std::move(impl));
    auto& state = *presenter->m_impl;
    state.self = presenter;
    state.driver = GLibMainContextDriver::start(MainLoop::shared().executor());
    if (!state.driver) {
        // Another thread iterates GLib's default context: GTK's callbacks could not run on ours.
        gdk_display_close(opened);
        presenter->m_impl->display = nullptr;
        throw GtkPresenterError(GtkPresenterError::Case::gtkUnavailable, display);
    }

    state.windows->setComposited(gdk_screen_is_composited(state.screen));
    state.compositedHandler = g_signal_connect(state.screen, "composited-changed",
        G_CALLBACK(+[](GdkScreen* screen, gpointer data) {
            auto* self = static_cast<GtkPresenter*>(data);
            self->m_impl->windows->setComposited(gdk_screen_is_composited(screen));
            // The hosts read the flag into their environment at a rebuild.
            for (const auto& panel : self->m_impl->windows->windows()) {
                if (auto* host = dynamic_cast<ui::ViewHost*>(panel->contentView().get()))
                    host->setNeedsRebuild();
                self->panelNeedsUpdate(*panel);
            }
        }),
        presenter.get());

    // Our windows' maps and restacks, and those of the window manager's frames around them, are
    // seen as the root window's substructure events.
    GdkWindow* root = gdk_screen_get_root_window(state.screen);
    gdk_window_set_events(root, GdkEventMask(gdk_window_get_events(root) | GDK_SUBSTRUCTURE_MASK));
    gdk_window_add_filter(root, presenterRootFilter, presenter.get());

    state.previousDragSource = state.windows->dragSource();
    state.windows->setDragSource(std::make_shared<PresenterDragSource>(presenter));
    state.windows->setPresenter(presenter.get());
    return presenter;
}

GtkPresenter::~GtkPresenter()
{
    auto& state = *m_impl;
    if (!state.display)
        return; // create() failed before anything was set up
    if (state.windows->presenter() == this)
        state.windows->setPresenter(nullptr);
    state.windows->setDragSource(state.previousDragSource);
    // Drags still under way end with nothing performed.
    for (auto& [context, drag] : state.drags) {
        if (drag.ended)
            MainLoop::shared().post([ended = std::move(drag.ended)] { ended(DragOperation::none); });
    }
    state.drags.clear();
    for (auto& [number, entry] : state.panels) {
        presenterReleaseForeign(*entry);
        gtk_widget_destroy(entry->window);
    }
    state.panels.clear();
    for (auto& [number, surfaces] : state.pendingForeign) {
        for (auto& [name, widget] : surfaces)
            g_object_unref(widget);
    }
    state.pendingForeign.clear();
    gdk_window_remove_filter(gdk_screen_get_root_window(state.screen), presenterRootFilter, this);
    g_signal_handler_disconnect(state.screen, state.compositedHandler);
    gdk_display_flush(state.display);
    // Lets GTK finish the destruction it queued before the connection closes (bounded: a source
    // that is always ready must not hold the teardown).
    for (int round = 0; round < 100 && g_main_context_iteration(nullptr, FALSE); ++round) {
    }
    if (state.driver)
        state.driver->stop();
    // GTK keeps one tooltip object per display (made once the pointer crosses a window). Left to
    // the display's close, its disposal asks for the display of a window that is already being torn
    // down and GLib warns about a NULL instance; dropped here, while the display is whole, it goes
    // quietly.
    g_object_set_qdata(G_OBJECT(state.display), g_quark_from_static_string("gdk-display-current-tooltip"), nullptr);
    gdk_display_close(state.display);
}

GdkDisplay* GtkPresenter::display() const
{
    return m_impl->display;
}

void GtkPresenter::panelNeedsUpdate(Panel& panel)
{
    auto& state = *m_impl;
    state.changed.insert(panel.windowNumber());
    if (state.syncPosted || state.synchronizing)
        return;
    state.syncPosted = true;
    MainLoop::shared().post([weak = state.self] {
        if (auto self = weak.lock()) {
            self->m_impl->syncPosted = false;
            self->synchronize(Redraw::changed);
        }
    });
}

GtkPresenter::PanelWindow* presenterEntryOf(std::map<std::uint32_t, std::unique_ptr<GtkPresenter::PanelWindow>>& panels, const Panel& panel)
{
    auto it = panels.find(panel.windowNumber());
    return it == panels.end() ? nullptr : it->second.get();
}

void presenterReleaseForeign(GtkPresenter::PanelWindow& entry, GtkWidget* widget)
{
    if (auto it = entry.foreignShapes.find(widget); it != entry.foreignShapes.end()) {
        cairo_region_destroy(it->second);
        entry.foreignShapes.erase(it);
    }
    g_object_set_data(G_OBJECT(widget), presenterEntryKey, nullptr);
    g_object_unref(widget);
}

void presenterReleaseForeign(GtkPresenter::PanelWindow& entry)
{
    for (auto& [name, widget] : entry.foreign)
        presenterReleaseForeign(entry, widget);
    entry.foreign.clear();
}

X11Monitor presenterMainMonitor(GdkDisplay* display)
{
    GdkMonitor* main = gdk_display_get_primary_monitor(display);
    if (!main)
        main = gdk_display_get_monitor(display, 0);
    GdkRectangle geometry { 0, 0, 0, 0 };
    if (main)
        gdk_monitor_get_geometry(main, &geometry);
    return { 0, { geometry.x, geometry.y, geometry.width, geometry.height } };
}

Window presenterXid(GtkWidget* widget)
{
    GdkWindow* window = gtk_widget_get_window(widget);
    return window ? gdk_x11_window_get_xid(window) : 0;
}

// The content's view of the foreign surface named `name` (null when none is shown).
ui::HostedView* presenterForeignView(View& view, const std::string& name)
{
    if (view.isHidden())
        return nullptr;
    if (auto* hosted = dynamic_cast<ui::HostedView*>(&view)) {
        if (hosted->node().kind == ui::Node::Kind::foreign && hosted->node().surfaceName == name)
            return hosted;
    }
    for (const auto& subview : view.subviews()) {
        if (auto* found = presenterForeignView(*subview, name))
            return found;
    }
    return nullptr;
}

// The names of the foreign surfaces under `view` that show, bottom to top as the tree draws them:
// a later view (an overlay) lies above an earlier one.
void presenterForeignOrder(View& view, std::vector<std::string>& names)
{
    if (view.isHidden())
        return;
    if (auto* hosted = dynamic_cast<ui::HostedView*>(&view); hosted && hosted->node().kind == ui::Node::Kind::foreign)
        names.push_back(hosted->node().surfaceName);
    for (const auto& subview : view.subviews())
        presenterForeignOrder(*subview, names);
}

// Whether the pointer passes through a view to what lies under it: the view, or one it lies in,
// takes no hits (an overlay that only shows, like the HUD's beam over its thumbnail).
bool presenterLetsPointerThrough(const View& view)
{
    for (const View* at = &view; at; at = at->superview()) {
        if (at->takesNoHits())
            return true;
    }
    return false;
}

// A foreign surface whose view takes no hits lets every press, release, motion and crossing
// through to what lies under it (the canvas): its window gets an empty input shape. A widget
// keeps the shape given to it across realizations; one without a window of its own takes no
// events of its own anyway.
void presenterPassPointer(GtkWidget* widget, bool through)
{
    if (!gtk_widget_get_has_window(widget))
        return;
    const bool shaped = g_object_get_data(G_OBJECT(widget), presenterPassesPointerKey) != nullptr;
    if (shaped == through)
        return;
    g_object_set_data(G_OBJECT(widget), presenterPassesPointerKey, through ? widget : nullptr);
    if (through) {
        cairo_region_t* empty = cairo_region_create();
        gtk_widget_input_shape_combine_region(widget, empty);
        cairo_region_destroy(empty);
    } else {
        gtk_widget_input_shape_combine_region(widget, nullptr);
    }
}

// A view's bounds in its window's coordinates (y upward from the bottom left of the content):
// the box around its corners taken up through every superview, nested hosts included.
GraphicsRect presenterWindowRect(const View& view)
{
    const auto bounds = view.bounds();
    const GraphicsPoint corners[] = { view.convertToWindow({ bounds.x, bounds.y }),
        view.convertToWindow({ bounds.x + bounds.width, bounds.y }),
        view.convertToWindow({ bounds.x, bounds.y + bounds.height }),
        view.convertToWindow({ bounds.x + bounds.width, bounds.y + bounds.height }) };
    double minX = corners[0].x, maxX = corners[0].x, minY = corners[0].y, maxY = corners[0].y;
    for (const auto& corner : corners) {
        minX = std::min(minX, corner.x);
        maxX = std::max(maxX, corner.x);
        minY = std::min(minY, corner.y);
        maxY = std::max(maxY, corner.y);
    }
    return { minX, minY, maxX - minX, maxY - minY };
}

MouseEvent presenterMouseEvent(const Panel& panel, double x, double y, unsigned state, double timestamp, int button)
{
    return MouseEvent { { x, panel.frame().size.height - y }, timestamp, GtkInputTables::modifierFlags(state), button };
}

double presenterContentInset(const Panel& panel)
{
    const auto style = panel.styleMask();
    if (!contains(style, PanelStyle::titled) || contains(style, PanelStyle::fullSizeContentView))
        return 0;
    return TitleBar::height;
}


bool presenterDrawsWindowButtons(const Panel& panel)
{
    if (!contains(panel.styleMask(), PanelStyle::titled))
        return false;
    return !panel.contentView() || !TitleBarView::firstIn(*panel.contentView());
}

bool presenterWindowButtonAvailable(PanelStyle style, TitleBarButton::Kind kind)
{
    switch (kind) {
    case TitleBarButton::Kind::close:
        return contains(style, PanelStyle::closable);
    case TitleBarButton::Kind::miniaturize:
        return contains(style, PanelStyle::miniaturizable);
    case TitleBarButton::Kind::zoom:
        return contains(style, PanelStyle::resizable);
    }
    return false;
}

std::optional<TitleBarButton::Kind> presenterWindowButtonAt(const Panel& panel, double x, double y)
{
    if (!presenterDrawsWindowButtons(panel))
        return std::nullopt;
    for (const auto& button : TitleBar::buttons()) {
        const auto& frame = button.frame;
        if (std::hypot(x - (frame.x + frame.width / 2), y - (frame.y + frame.height / 2)) <= frame.width / 2)
            return presenterWindowButtonAvailable(panel.styleMask(), button.kind) ? std::optional(button.kind) : std::nullopt;
    }
    return std::nullopt;
}

namespace {

// What the presenter draws across the top of a titled window in place of a system title bar: the
// title-bar material unless the title bar is transparent, the title, centred, unless hidden, and
// the window buttons unless the window's own tree draws them.
class PresenterTitleBand final : public View {
public:
    PresenterTitleBand(double width, std::optional<GraphicsColor> fill, std::string title, ui::ColorScheme scheme,
        std::optional<PanelStyle> buttons)
        : View({ 0, 0, width, TitleBar::height })
        , m_fill(fill)
        , m_title(std::move(title))
        , m_scheme(scheme)
        , m_buttons(buttons)
    {
    }
    bool isFlipped() const override { return true; }
    void draw(GraphicsContext* context, const GraphicsRect&) override
    {
        if (!context)
            return;
        if (m_fill)
            context->fillRect(bounds(), *m_fill);
        if (!m_title.empty()) {
            ui::Environment environment;
            environment.colorScheme = m_scheme;
            context->drawText(m_title, GraphicsFont { "Inter", 13, GraphicsFont::Weight::medium, false }, environment.foreground(),
                { bounds().width / 2, bounds().height / 2 });
        }
        if (m_buttons) {
            for (const auto& button : TitleBar::buttons()) {
                const bool available = presenterWindowButtonAvailable(*m_buttons, button.kind);
                context->fillEllipse(button.frame, available ? button.fill : GraphicsColor { 0.6, 0.6, 0.6, 1 });
            }
        }
    }

private:
    std::optional<GraphicsColor> m_fill;
    std::string m_title;
    ui::ColorScheme m_scheme;
    std::optional<PanelStyle> m_buttons;
};

// The band of a titled panel, or none when it would draw nothing.
cairo_surface_t* presenterSurface(const images::Image& image, int scale);

// What a window's title band shows, by which a drawn band is kept and found again.
struct PresenterTitleBandKey {
    double width = 0;
    std::optional<GraphicsColor> fill;
    std::string title;
    ui::ColorScheme scheme = ui::ColorScheme::light;
    std::optional<PanelStyle> buttons;
    int scale = 1;

    bool operator==(const PresenterTitleBandKey&) const = default;
};

// A drawn title band: its pixels, and the same as a surface (presenterSurface()).
struct PresenterTitleBandRendering {
    PresenterTitleBandKey key;
    images::Image image;
    cairo_surface_t* surface = nullptr;
};

std::optional<PresenterTitleBandKey> presenterTitleBandKey(const Panel& panel, bool composited, int scale)
{
    const auto style = panel.styleMask();
    if (!contains(style, PanelStyle::titled))
        return std::nullopt;
    const bool filled = !contains(style, PanelStyle::transparentTitlebar);
    const bool titled = !panel.titleHidden() && !panel.title().empty();
    const bool buttons = presenterDrawsWindowButtons(panel);
    if (!filled && !titled && !buttons)
        return std::nullopt;
    // The band takes the scheme of the window's content where it has one.
    auto scheme = ui::ColorScheme::light;
    if (const auto* host = dynamic_cast<const ui::ViewHost*>(panel.contentView().get()))
        scheme = host->environment().colorScheme;
    std::optional<GraphicsColor> fill;
    if (filled)
        fill = ui::materialColor(ui::Material::titlebar, scheme, composited);
    return PresenterTitleBandKey { panel.frame().size.width, fill, titled ? panel.title() : std::string(), scheme,
        buttons ? std::optional<PanelStyle>(style) : std::nullopt, scale };
}

// The window's title band, drawn or found among the last few drawn (main loop only). A window is
// drawn again whenever its page redraws (a recording's clock, every second), and drawing the band
// anew each time (a view tree, an image, its conversion) was most of what that cost. Null when the
// window has no band; the rendering stays valid until the next call.
const PresenterTitleBandRendering* presenterTitleBand(const Panel& panel, bool composited, int scale)
{
    static std::vector<std::unique_ptr<PresenterTitleBandRendering, void (*)(PresenterTitleBandRendering*)>> kept;
    constexpr std::size_t keptLimit = 4;
    auto key = presenterTitleBandKey(panel, composited, scale);
    if (!key)
        return nullptr;
    for (auto found = kept.begin(); found != kept.end(); ++found) {
        if ((*found)->key == *key) {
            // The most recent last.
            std::rotate(found, found + 1, kept.end());
            return kept.back().get();
        }
    }
    auto band = std::make_shared<PresenterTitleBand>(key->width, key->fill, key->title, key->scheme, key->buttons);
    auto image = ViewRenderer::render(*band, scale);
    if (!image)
        return nullptr;
    auto* rendering = new PresenterTitleBandRendering { *key, std::move(*image), nullptr };
    rendering->surface = presenterSurface(rendering->image, scale);
    if (kept.size() >= keptLimit)
        kept.erase(kept.begin());
    kept.emplace_back(rendering, [](PresenterTitleBandRendering* gone) {
        if (gone->surface)
            cairo_surface_destroy(gone->surface);
        delete gone;
    });
    return rendering;
}

// An image of straight RGBA rows as a Cairo surface of premultiplied native-endian ARGB words at
// `scale` pixels per point (null for an empty image).
cairo_surface_t* presenterSurface(const images::Image& image, int scale)
{
    if (image.width <= 0 || image.height <= 0)
        return nullptr;
    const int width = int(image.width);
    const int height = int(image.height);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_surface_flush(surface);
    unsigned char* data8 = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data8 + std::ptrdiff_t(y) * stride);
        const auto* source = &image.pixels[std::size_t(y) * std::size_t(image.width) * 4];
        for (int x = 0; x < width; ++x) {
            const unsigned r = source[x * 4], g = source[x * 4 + 1], b = source[x * 4 + 2], a = source[x * 4 + 3];
            row[x] = (a << 24) | (((r * a + 127) / 255) << 16) | (((g * a + 127) / 255) << 8) | ((b * a + 127) / 255);
        }
    }
    cairo_surface_mark_dirty(surface);
    cairo_surface_set_device_scale(surface, scale, scale);
    return surface;
}

// The content view drawn at `scale` into `kept` (the last rendering, or null), which is used again
// when it has the size the view needs: a panel's content (a display-sized one too) is redrawn
// without allocating, clearing and converting fresh image buffers each time. Otherwise `kept` is
// let go and a new surface made. Null for an empty or too large view.
cairo_surface_t* presenterRenderContent(View& content, int scale, cairo_surface_t* kept)
{
    if (kept && ViewRenderer::renderInto(content, scale, kept))
        return kept;
    if (kept)
        cairo_surface_destroy(kept);
    auto [width, height] = ViewRenderer::pixelSize(content, scale);
    if (width < 1 || height < 1)
        return nullptr;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS || !ViewRenderer::renderInto(content, scale, surface)) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    return surface;
}

// Paints a surface made by presenterSurface() with its top left at `top` points down the window,
// replacing what lies there (SOURCE) or over it (OVER).
void presenterPaintSurface(cairo_t* cr, cairo_surface_t* surface, double top, cairo_operator_t op)
{
    double scaleX = 1, scaleY = 1;
    cairo_surface_get_device_scale(surface, &scaleX, &scaleY);
    cairo_save(cr);
    cairo_set_operator(cr, op);
    cairo_rectangle(cr, 0, top, cairo_image_surface_get_width(surface) / scaleX,
        cairo_image_surface_get_height(surface) / scaleY);
    cairo_clip(cr);
    cairo_set_source_surface(cr, surface, 0, top);
    cairo_paint(cr);
    cairo_restore(cr);
}

// The window area, in points, where a block of pixels is at least a quarter opaque: runs of such
// pixels row by row, each pixel rounded outwards to the points it touches so that a scale above 1
// loses no edge pixel. The block is `width` × `height` pixels whose top left lies `left`, `top`
// pixels into the window at `scale` pixels per point; `alpha(x, y)` reads one pixel's alpha.
template <class Alpha>
cairo_region_t* presenterOpaqueRegion(int width, int height, int scale, int left, int top, Alpha alpha)
{
    cairo_region_t* region = cairo_region_create();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width;) {
            while (x < width && alpha(x, y) < 64)
                ++x;
            const int start = x;
            while (x < width && alpha(x, y) >= 64)
                ++x;
            if (x == start)
                continue;
            const int runLeft = (left + start) / scale;
            const int runRight = (left + x + scale - 1) / scale;
            const int rowTop = (top + y) / scale;
            const int rowBottom = (top + y + scale) / scale;
            const cairo_rectangle_int_t rect { runLeft, rowTop, runRight - runLeft, rowBottom - rowTop };
            cairo_region_union_rectangle(region, &rect);
        }
    }
    return region;
}

// The area where `image` (straight RGBA rows, drawn `top` points below the window's top at
// `scale`) is at least a quarter opaque, in window points.
cairo_region_t* presenterOpaqueRegion(const images::Image& image, int scale, double top)
{
    const int width = int(image.width);
    const auto* pixels = image.pixels.data();
    return presenterOpaqueRegion(width, int(image.height), scale, 0, int(std::lround(top * scale)),
        [&](int x, int y) { return pixels[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4 + 3]; });
}

// The same for a Cairo image surface of premultiplied native-endian ARGB words (the alpha is the
// top byte) drawn `left`, `top` pixels into the window.
cairo_region_t* presenterOpaqueRegion(cairo_surface_t* surface, int scale, int left, int top)
{
    cairo_surface_flush(surface);
    const unsigned char* data8 = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    return presenterOpaqueRegion(cairo_image_surface_get_width(surface),
        cairo_image_surface_get_height(surface), scale, left, top, [&](int x, int y) {
            return reinterpret_cast<const std::uint32_t*>(data8 + std::ptrdiff_t(y) * stride)[x] >> 24;
        });
}

// Without a compositor the X server shows a translucent window's transparent pixels black, so a
// translucent popup (the recording border, gesture feedback, the HUD's row of controls) would
// cover what lies beside its content with black. Such a window is cut to what its canvas and its
// foreign surfaces draw, unless it shows a still of the screen instead; with a compositor, or for
// any other window, it keeps its whole rectangle.
bool presenterCutsWindow(const GtkPresenter::PanelWindow& entry, const Panel& panel)
{
    return entry.popup && !panel.isOpaque() && !panel.applicationWindows()->isComposited()
        && panel.uncompositedBackdrop() == PanelUncompositedBackdrop::cut;
}

// The four rectangles, in window points, of a popup that shows only a band along its edges (the
// recording border): top, bottom, left and right.
std::optional<std::array<cairo_rectangle_int_t, 4>> presenterEdgeBand(const GtkPresenter::PanelWindow& entry, const Panel& panel)
{
    const auto band = panel.edgeBand();
    if (!band || !entry.popup)
        return std::nullopt;
    const int width = int(std::lround(panel.frame().size.width));
    const int height = int(std::lround(panel.frame().size.height));
    const int side = std::clamp(int(std::lround(*band)), 0, std::min(width, height) / 2);
    return std::array<cairo_rectangle_int_t, 4> { { { 0, 0, width, side }, { 0, height - side, width, side },
        { 0, side, side, height - 2 * side }, { width - side, side, side, height - 2 * side } } };
}

// Gives the window the shape of what it draws now (or back its whole rectangle), when that
// changed. Set on the X window itself, not through GDK: GDK also clips its own painting to a shape
// it knows of, and given one from inside a draw (where the drawn area becomes known) it dropped
// the frame being drawn and drew the window no more, which left the window black.
void presenterUpdateShape(GtkPresenter::PanelWindow& entry, const Panel& panel)
{
    GdkWindow* gdkWindow = gtk_widget_get_window(entry.window);
    if (!gdkWindow)
        return;
    cairo_region_t* shape = nullptr;
    if (presenterCutsWindow(entry, panel)) {
        shape = entry.canvasShape ? cairo_region_copy(entry.canvasShape) : cairo_region_create();
        for (const auto& [widget, drawn] : entry.foreignShapes) {
            if (!gtk_widget_get_visible(widget) || gtk_widget_get_parent(widget) != entry.fixed)
                continue;
            GtkAllocation allocation;
            gtk_widget_get_allocation(widget, &allocation);
            cairo_region_t* placed = cairo_region_copy(drawn);
            const cairo_rectangle_int_t own { 0, 0, allocation.width, allocation.height };
            cairo_region_intersect_rectangle(placed, &own);
            cairo_region_translate(placed, allocation.x, allocation.y);
            cairo_region_union(shape, placed);
            cairo_region_destroy(placed);
        }
    }
    // A panel that draws only along its edges: its window is that band (and, cut, what it draws
    // there).
    if (const auto parts = presenterEdgeBand(entry, panel)) {
        cairo_region_t* edges = cairo_region_create();
        for (const auto& part : *parts)
            cairo_region_union_rectangle(edges, &part);
        if (shape) {
            cairo_region_intersect(shape, edges);
            cairo_region_destroy(edges);
        } else {
            shape = edges;
        }
    }
    // A window shaped to nothing counts as fully obscured: the server exposes it no more, GDK then
    // paints neither its canvas nor its surfaces, and a web view in it stops rendering its page, so
    // nothing would ever draw to give it a shape again (the recording border, whose page has not
    // drawn yet, stayed empty for good). It keeps its top-left point instead.
    if (shape && cairo_region_is_empty(shape)) {
        const cairo_rectangle_int_t corner { 0, 0, 1, 1 };
        cairo_region_union_rectangle(shape, &corner);
    }
    const bool same = (shape == nullptr && entry.shape == nullptr)
        || (shape && entry.shape && cairo_region_equal(shape, entry.shape));
    if (same) {
        if (shape)
            cairo_region_destroy(shape);
        return;
    }
    Display* display = GDK_WINDOW_XDISPLAY(gdkWindow);
    const Window xid = GDK_WINDOW_XID(gdkWindow);
    if (shape) {
        const int scale = gdk_window_get_scale_factor(gdkWindow);
        std::vector<XRectangle> rects;
        for (int i = 0; i < cairo_region_num_rectangles(shape); ++i) {
            cairo_rectangle_int_t rect;
            cairo_region_get_rectangle(shape, i, &rect);
            rects.push_back({ short(rect.x * scale), short(rect.y * scale),
                static_cast<unsigned short>(rect.width * scale), static_cast<unsigned short>(rect.height * scale) });
        }
        XShapeCombineRectangles(
            display, xid, ShapeBounding, 0, 0, rects.data(), int(rects.size()), ShapeSet, Unsorted);
    } else {
        XShapeCombineMask(display, xid, ShapeBounding, 0, 0, None, ShapeSet);
    }
    if (entry.shape)
        cairo_region_destroy(entry.shape);
    entry.shape = shape;
}

// The still of the screen under a window about to show at `rect` (X's pixels), for a popup with
// the screen-still backdrop; the part of `rect` that lies off the screen stays black.
void presenterTakeStill(GtkPresenter::PanelWindow& entry, GdkScreen* screen, const PixelRect& rect)
{
    if (entry.still) {
        cairo_surface_destroy(entry.still);
        entry.still = nullptr;
    }
    GdkWindow* root = gdk_screen_get_root_window(screen);
    const int scale = gdk_window_get_scale_factor(root);
    cairo_surface_t* still = cairo_image_surface_create(
        CAIRO_FORMAT_RGB24, std::max(rect.width, 1) * scale, std::max(rect.height, 1) * scale);
    if (cairo_surface_status(still) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(still);
        return;
    }
    cairo_surface_set_device_scale(still, scale, scale);
    cairo_t* cr = cairo_create(still);
    gdk_cairo_set_source_window(cr, root, -rect.x, -rect.y);
    // GDK keeps one Cairo surface for the root window, and Cairo keeps the pixels it read from a
    // surface as a snapshot for the next paint: marked dirty, the screen is read anew.
    cairo_surface_t* screenSurface = nullptr;
    if (cairo_pattern_get_surface(cairo_get_source(cr), &screenSurface) == CAIRO_STATUS_SUCCESS)
        cairo_surface_mark_dirty(screenSurface);
    cairo_rectangle(cr, -rect.x, -rect.y, gdk_window_get_width(root), gdk_window_get_height(root));
    cairo_fill(cr);
    cairo_destroy(cr);
    entry.still = still;
}

void presenterDropStill(GtkPresenter::PanelWindow& entry)
{
    if (!entry.still)
        return;
    cairo_surface_destroy(entry.still);
    entry.still = nullptr;
    gtk_widget_queue_draw(entry.canvas);
}

gboolean presenterDraw(GtkWidget* widget, cairo_t* cr, gpointer data)
{
    auto* entry = static_cast<GtkPresenter::PanelWindow*>(data);
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    auto panel = entry->panel.lock();
    if (!panel)
        return TRUE;
    const int scale = gtk_widget_get_scale_factor(widget);
    panel->setBackingScaleFactor(scale);
    // Under the content, the still of the screen where the window shows one: the content's
    // transparent pixels then show the screen as it was, not black.
    const bool still = entry->still && panel->uncompositedBackdrop() == PanelUncompositedBackdrop::screenStill
        && !panel->applicationWindows()->isComposited();
    if (still) {
        cairo_save(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, entry->still, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    // The content is rendered again only when its panel reported a change since the last
    // rendering (or the scale changed); any other draw (an expose, a foreign surface's redraw
    // over it) paints the last rendering.
    const bool stale = entry->renderStale || entry->renderedScale != scale || !panel->contentView();
    if (stale) {
        if (entry->canvasShape)
            cairo_region_destroy(entry->canvasShape);
        entry->canvasShape = nullptr;
    }
    if (!panel->contentView()) {
        if (entry->rendered)
            cairo_surface_destroy(entry->rendered);
        entry->rendered = nullptr;
    } else if (stale || !entry->rendered) {
        entry->rendered = presenterRenderContent(*panel->contentView(), scale, entry->rendered);
        entry->renderedScale = scale;
    }
    entry->renderStale = false;
    const double top = presenterContentInset(*panel);
    if (entry->rendered)
        presenterPaintSurface(cr, entry->rendered, top, still ? CAIRO_OPERATOR_OVER : CAIRO_OPERATOR_SOURCE);
    if (!presenterCutsWindow(*entry, *panel)) {
        if (entry->canvasShape) {
            cairo_region_destroy(entry->canvasShape);
            entry->canvasShape = nullptr;
        }
    } else if (!entry->canvasShape) {
        entry->canvasShape = entry->rendered
            ? presenterOpaqueRegion(entry->rendered, scale, 0, int(std::lround(top * scale)))
            : cairo_region_create();
    }
    presenterUpdateShape(*entry, *panel);
    // The band lies over the content, as a system title bar lies over a full-size content view.
    if (const auto* band = presenterTitleBand(*panel, panel->applicationWindows()->isComposited(), scale); band && band->surface)
        presenterPaintSurface(cr, band->surface, 0, CAIRO_OPERATOR_OVER);
    return TRUE;
}

// The window buttons above the foreign surfaces: the title band's left end, cut to its drawn
// pixels (the buttons) once drawn and whenever they change.
gboolean presenterDrawButtons(GtkWidget* widget, cairo_t* cr, gpointer data)
{
    auto* entry = static_cast<GtkPresenter::PanelWindow*>(data);
    auto panel = entry->panel.lock();
    if (!panel)
        return TRUE;
    const int scale = gtk_widget_get_scale_factor(widget);
    const auto* band = presenterTitleBand(*panel, panel->applicationWindows()->isComposited(), scale);
    if (!band || !band->surface)
        return TRUE;
    presenterPaintSurface(cr, band->surface, 0, CAIRO_OPERATOR_OVER);
    cairo_region_t* shape = presenterOpaqueRegion(band->image, scale, 0);
    const cairo_rectangle_int_t own { 0, 0, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget) };
    cairo_region_intersect_rectangle(shape, &own);
    if (entry->buttonsShape && cairo_region_equal(shape, entry->buttonsShape)) {
        cairo_region_destroy(shape);
        return TRUE;
    }
    if (GdkWindow* gdkWindow = gtk_widget_get_window(widget))
        gdk_window_shape_combine_region(gdkWindow, shape, 0, 0);
    if (entry->buttonsShape)
        cairo_region_destroy(entry->buttonsShape);
    entry->buttonsShape = shape;
    return TRUE;
}

// The part `area` (widget points) of a foreign surface drawn over the window's content: through a
// group of its own, or, in a window cut to what it draws, through the window's kept scratch pixels,
// whose opaque part replaces what the surface was known to draw there.
void presenterDrawForeignPart(GtkWidget* widget, cairo_t* cr, GtkPresenter::PanelWindow* entry, bool cut,
    const cairo_rectangle_int_t& area)
{
    auto draw = GTK_WIDGET_GET_CLASS(widget)->draw;
    if (!cut) {
        cairo_save(cr);
        cairo_rectangle(cr, area.x, area.y, area.width, area.height);
        cairo_clip(cr);
        cairo_push_group(cr);
        draw(widget, cr);
        cairo_pop_group_to_source(cr);
        cairo_paint(cr);
        cairo_restore(cr);
        return;
    }
    const int scale = gtk_widget_get_scale_factor(widget);
    // The window's kept scratch pixels, cleared for this part: no fresh memory each redraw.
    const int pixelWidth = area.width * scale;
    const int pixelHeight = area.height * scale;
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, pixelWidth);
    if (stride <= 0)
        return;
    const std::size_t bytes = std::size_t(stride) * std::size_t(pixelHeight);
    if (entry->foreignScratch.size() < bytes)
        entry->foreignScratch.resize(bytes);
    std::memset(entry->foreignScratch.data(), 0, bytes);
    cairo_surface_t* pixels
        = cairo_image_surface_create_for_data(entry->foreignScratch.data(), CAIRO_FORMAT_ARGB32, pixelWidth, pixelHeight, stride);
    if (cairo_surface_status(pixels) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(pixels);
        return;
    }
    cairo_surface_set_device_scale(pixels, scale, scale);
    cairo_t* own = cairo_create(pixels);
    cairo_translate(own, -area.x, -area.y);
    draw(widget, own);
    cairo_destroy(own);
    cairo_surface_flush(pixels);
    cairo_save(cr);
    cairo_rectangle(cr, area.x, area.y, area.width, area.height);
    cairo_clip(cr);
    cairo_set_source_surface(cr, pixels, area.x, area.y);
    cairo_paint(cr);
    cairo_restore(cr);

    cairo_region_t* drawn = presenterOpaqueRegion(pixels, scale, area.x * scale, area.y * scale);
    cairo_surface_destroy(pixels);
    auto& kept = entry->foreignShapes[widget];
    if (!kept)
        kept = cairo_region_create();
    cairo_region_subtract_rectangle(kept, &area);
    cairo_region_union(kept, drawn);
    cairo_region_destroy(drawn);
}

// A foreign surface is drawn into its window's buffer over what the canvas drew there. A web view
// puts its page's pixels in place, transparent ones included, which would cut holes through the
// window: black without a compositor, the desktop under one. So the surface draws into a group of
// its own, laid over the window's content. In a window cut to what it draws, that group is a block
// of pixels of our own, read back for the part of the shape the surface draws (a page that is
// transparent but for a frame, like the recording border's glow, keeps only the frame); only the
// part being drawn is read, as a page redraws a small part at a time. A window that shows only a
// band along its edges draws the surface only there: the display-sized recording border would
// otherwise clear, draw and read the whole display for a 32-point frame.
gboolean presenterDrawForeign(GtkWidget* widget, cairo_t* cr, gpointer)
{
    if (!GTK_WIDGET_GET_CLASS(widget)->draw)
        return FALSE;
    auto* entry
        = static_cast<GtkPresenter::PanelWindow*>(g_object_get_data(G_OBJECT(widget), presenterEntryKey));
    auto panel = entry ? entry->panel.lock() : nullptr;
    const bool cut = panel && presenterCutsWindow(*entry, *panel);
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    const int left = std::max(0, int(std::floor(x1)));
    const int top = std::max(0, int(std::floor(y1)));
    const int right = std::min(gtk_widget_get_allocated_width(widget), int(std::ceil(x2)));
    const int bottom = std::min(gtk_widget_get_allocated_height(widget), int(std::ceil(y2)));
    if (right <= left || bottom <= top)
        return TRUE;
    const cairo_rectangle_int_t exposed { left, top, right - left, bottom - top };
    cairo_region_t* parts = cairo_region_create_rectangle(&exposed);
    if (const auto band = panel ? presenterEdgeBand(*entry, *panel) : std::nullopt) {
        // The band in the surface's own points.
        GtkAllocation allocation;
        gtk_widget_get_allocation(widget, &allocation);
        cairo_region_t* edges = cairo_region_create();
        for (const auto& part : *band)
            cairo_region_union_rectangle(edges, &part);
        cairo_region_translate(edges, -allocation.x, -allocation.y);
        cairo_region_intersect(parts, edges);
        cairo_region_destroy(edges);
    }
    for (int i = 0; i < cairo_region_num_rectangles(parts); ++i) {
        cairo_rectangle_int_t area;
        cairo_region_get_rectangle(parts, i, &area);
        presenterDrawForeignPart(widget, cr, entry, cut, area);
    }
    cairo_region_destroy(parts);
    if (cut)
        presenterUpdateShape(*entry, *panel);
    return TRUE;
}

} // namespace

void GtkPresenter::synchronize()
{
    synchronize(Redraw::all);
}

void GtkPresenter::synchronize(Redraw redraw)
{
    auto& state = *m_impl;
    if (state.synchronizing)
        return;
    state.synchronizing = true;
    auto keep = shared_from_this();
    Display* xdisplay = gdk_x11_display_get_xdisplay(state.display);
    const auto live = state.windows->windows();

    auto giveFocusBack = [&](PanelWindow& entry) {
        if (!entry.focused)
            return;
        entry.focused = false;
        if (entry.focusBefore) {
            gdk_x11_display_error_trap_push(state.display);
            XSetInputFocus(xdisplay, entry.focusBefore, RevertToPointerRoot, CurrentTime);
            gdk_x11_display_error_trap_pop_ignored(state.display);
        }
    };

    // A window about to go: no other window keeps it as the parent last applied (a later window
    // may be made at the same address).
    auto forgetParent = [&](GtkWidget* going) {
        for (auto& [number, other] : state.panels) {
            if (other && other->appliedParent == GTK_WINDOW(going))
                other->appliedParent.reset();
        }
    };

    // Windows of panels that closed or went away.
    for (auto it = state.panels.begin(); it != state.panels.end();) {
        auto panel = it->second->panel.lock();
        if (panel && !panel->isClosed()) {
            ++it;
            continue;
        }
        giveFocusBack(*it->second);
        presenterReleaseForeign(*it->second);
        forgetParent(it->second->window);
        gtk_widget_destroy(it->second->window);
        it = state.panels.erase(it);
    }

    // Surfaces still waiting for the window of a panel that closed.
    for (auto it = state.pendingForeign.begin(); it != state.pendingForeign.end();) {
        const bool open = std::ranges::any_of(live, [&](const auto& panel) { return panel->windowNumber() == it->first; });
        if (open) {
            ++it;
            continue;
        }
        for (auto& [name, widget] : it->second)
            g_object_unref(widget);
        it = state.pendingForeign.erase(it);
    }

    GdkVisual* rgba = gdk_screen_get_rgba_visual(state.screen);
    for (const auto& panel : live) {
        auto& slot = state.panels[panel->windowNumber()];
        const bool popup = !contains(panel->styleMask(), PanelStyle::titled);
        if (slot && slot->popup != popup) {
            // A panel that changed between titled and borderless gets a window of the other kind.
            giveFocusBack(*slot);
            presenterReleaseForeign(*slot);
            forgetParent(slot->window);
            gtk_widget_destroy(slot->window);
            slot.reset();
        }
        if (!slot) {
            slot = std::make_unique<PanelWindow>();
            auto* entry = slot.get();
            entry->presenter = this;
            entry->panel = panel;
            entry->windowNumber = panel->windowNumber();
            entry->popup = popup;
            entry->window = gtk_window_new(popup ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
            gtk_window_set_screen(GTK_WINDOW(entry->window), state.screen);
            if (rgba)
                gtk_widget_set_visual(entry->window, rgba);
            gtk_widget_set_app_paintable(entry->window, TRUE);
            gtk_window_set_decorated(GTK_WINDOW(entry->window), FALSE);
            entry->fixed = popup ? gtk_fixed_new() : GTK_WIDGET(g_object_new(orvek_presenter_fixed_get_type(), nullptr));
            entry->canvas = gtk_drawing_area_new();
            gtk_fixed_put(GTK_FIXED(entry->fixed), entry->canvas, 0, 0);
            gtk_container_add(GTK_CONTAINER(entry->window), entry->fixed);
            gtk_widget_add_events(entry->canvas,
                GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK | GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK
                    | GDK_LEAVE_NOTIFY_MASK);
            gtk_widget_add_events(entry->window, GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK | GDK_STRUCTURE_MASK | GDK_LEAVE_NOTIFY_MASK);
            g_signal_connect(entry->canvas, "draw", G_CALLBACK(presenterDraw), entry);
            g_signal_connect(entry->canvas, "button-press-event", G_CALLBACK(GtkPresenterEvents::buttonPress), entry);
            g_signal_connect(entry->canvas, "button-release-event", G_CALLBACK(GtkPresenterEvents::buttonRelease), entry);
            g_signal_connect(entry->canvas, "motion-notify-event", G_CALLBACK(GtkPresenterEvents::motion), entry);
            g_signal_connect(entry->canvas, "scroll-event", G_CALLBACK(GtkPresenterEvents::scroll), entry);
            g_signal_connect(entry->canvas, "leave-notify-event", G_CALLBACK(GtkPresenterEvents::crossing), entry);
            g_signal_connect(entry->window, "leave-notify-event", G_CALLBACK(GtkPresenterEvents::crossing), entry);
            g_signal_connect(entry->window, "key-press-event", G_CALLBACK(GtkPresenterEvents::key), entry);
            g_signal_connect(entry->window, "key-release-event", G_CALLBACK(GtkPresenterEvents::key), entry);
            g_signal_connect(entry->window, "configure-event", G_CALLBACK(GtkPresenterEvents::configure), entry);
            g_signal_connect(entry->window, "window-state-event", G_CALLBACK(GtkPresenterEvents::windowState), entry);
            g_signal_connect(entry->window, "delete-event", G_CALLBACK(GtkPresenterEvents::deleteEvent), entry);
            g_signal_connect(entry->window, "map", G_CALLBACK(GtkPresenterEvents::mapped), entry);
            g_signal_connect(entry->canvas, "drag-data-get", G_CALLBACK(GtkPresenterEvents::dragDataGet), entry);
            g_signal_connect(entry->canvas, "drag-failed", G_CALLBACK(GtkPresenterEvents::dragFailed), entry);
            g_signal_connect(entry->canvas, "drag-end", G_CALLBACK(GtkPresenterEvents::dragEnd), entry);
            if (!popup) {
                const auto& last = TitleBar::buttons().back().frame;
                entry->buttons = gtk_drawing_area_new();
                gtk_widget_set_size_request(entry->buttons, int(std::ceil(last.x + last.width)) + 8, int(TitleBar::height));
                gtk_fixed_put(GTK_FIXED(entry->fixed), entry->buttons, 0, 0);
                gtk_widget_add_events(entry->buttons, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
                g_signal_connect(entry->buttons, "draw", G_CALLBACK(presenterDrawButtons), entry);
                g_signal_connect(entry->buttons, "button-press-event", G_CALLBACK(GtkPresenterEvents::buttonPress), entry);
                g_signal_connect(entry->buttons, "button-release-event", G_CALLBACK(GtkPresenterEvents::buttonRelease), entry);
                g_signal_connect(entry->buttons, "motion-notify-event", G_CALLBACK(GtkPresenterEvents::motion), entry);
            }
            gtk_widget_show_all(entry->fixed);
            // The surfaces given to the panel before it had this window.
            if (auto pending = state.pendingForeign.find(entry->windowNumber); pending != state.pendingForeign.end()) {
                auto surfaces = std::move(pending->second);
                state.pendingForeign.erase(pending);
                for (auto& [name, widget] : surfaces) {
                    setForeignSurface(*panel, name, widget);
                    g_object_unref(widget);
                }
            }
        }
        auto& entry = *slot;
        auto* window = GTK_WINDOW(entry.window);

        // Size, place and chrome.
        const auto rect = toPixels(panel->frame(), presenterMainMonitor(state.display));
        if (auto content = panel->contentView()) {
            // The content fills the window, or (a titled panel without full-size content) the part
            // below the title band: window coordinates run upward, so the band stays free at the top.
            const auto size = panel->frame().size;
            const double height = std::max(size.height - presenterContentInset(*panel), 0.0);
            if (content->frame().width != size.width || content->frame().height != height || content->frame().y != 0)
                content->setFrame({ 0, 0, size.width, height });
        }
        gtk_widget_set_size_request(entry.canvas, rect.width, rect.height);
        if (!entry.placed || !(*entry.placed == rect)) {
            entry.placed = rect;
            gtk_window_move(window, rect.x, rect.y);
            gtk_window_resize(window, rect.width, rect.height);
        }
        if (!popup) {
            if (entry.appliedTitle != panel->title()) {
                entry.appliedTitle = panel->title();
                gtk_window_set_title(window, panel->title().c_str());
            }
            gtk_window_set_resizable(window, contains(panel->styleMask(), PanelStyle::resizable));
            const std::pair minimum { int(std::lround(panel->minSize().width)), int(std::lround(panel->minSize().height)) };
            if (entry.appliedMinimum != minimum) {
                entry.appliedMinimum = minimum;
                GdkGeometry hints {};
                hints.min_width = minimum.first;
                hints.min_height = minimum.second;
                gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
            }
            gtk_window_set_accept_focus(window, panel->canBecomeKey());
            GtkWindow* parent = nullptr;
            if (auto* parentPanel = panel->parentPanel()) {
                if (auto* parentEntry = presenterEntryOf(state.panels, *parentPanel))
                    parent = GTK_WINDOW(parentEntry->window);
            }
            if (entry.appliedParent != parent) {
                entry.appliedParent = parent;
                gtk_window_set_transient_for(window, parent);
            }
        } else {
            gtk_window_set_accept_focus(window, FALSE);
        }
        gtk_widget_set_opacity(entry.window, std::clamp(panel->alphaValue(), 0.0, 1.0));

        // The still under a popup with the screen-still backdrop, without a compositor: taken
        // before the window maps, so that it holds the screen without the window. It goes once a
        // compositor blends the window with the live screen, or the window hides.
        const bool stillWanted = popup && !panel->isOpaque() && !state.windows->isComposited()
            && panel->uncompositedBackdrop() == PanelUncompositedBackdrop::screenStill;
        if (!stillWanted || !panel->isVisible()) {
            presenterDropStill(entry);
            entry.stillTimer.cancel();
            entry.stillPending = false;
        } else if (!entry.still && entry.shown) {
            // The compositor went away while the window showed. What it composed goes with it:
            // the screen is black until every program has drawn its windows again on the exposures
            // the server sends. So the window goes out of the way, and its still is taken a moment
            // later (the focus the server gave back as it unmapped is taken again then).
            entry.shown = false;
            entry.focused = false;
            gtk_widget_hide(entry.window);
            entry.stillPending = true;
            entry.stillTimer = Timer::once(
                MainLoop::shared().executor(), stillRepaintDelay,
                [weak = state.self, number = entry.windowNumber] {
                    auto self = weak.lock();
                    if (!self)
                        return;
                    auto found = self->m_impl->panels.find(number);
                    if (found == self->m_impl->panels.end())
                        return;
                    found->second->stillPending = false;
                    if (auto waiting = found->second->panel.lock())
                        self->panelNeedsUpdate(*waiting);
                },
                state.clock);
        } else if (!entry.still && !entry.stillPending) {
            presenterTakeStill(entry, state.screen, rect);
        }

        // Visibility (a window waits hidden for its still).
        const bool visible = panel->isVisible() && !entry.stillPending;
        if (visible && !entry.shown) {
            entry.shown = true;
            gtk_widget_show(entry.window);
        } else if (!visible && entry.shown) {
            entry.shown = false;
            giveFocusBack(entry);
            gtk_widget_hide(entry.window);
        }
        // A titled window that shows and is ordered front again (the application brings it
        // back) is raised above other programs' windows and asks for the focus, as far as the
        // window manager allows.
        if (!popup) {
            if (entry.shown && entry.frontOrder && *entry.frontOrder != panel->frontOrder())
                gtk_window_present(window);
            entry.frontOrder = entry.shown ? std::optional(panel->frontOrder()) : std::nullopt;
        }
        // The shape follows the compositor, the band and the frame at once: a window that draws
        // nothing while it waits for one of them would not draw to take it up.
        if (entry.shown)
            presenterUpdateShape(entry, *panel);
        if (GdkWindow* gdkWindow = gtk_widget_get_window(entry.window)) {
            if (entry.appliedIgnoresMouse != panel->ignoresMouseEvents()) {
                entry.appliedIgnoresMouse = panel->ignoresMouseEvents();
                if (panel->ignoresMouseEvents()) {
                    cairo_region_t* empty = cairo_region_create();
                    gtk_widget_input_shape_combine_region(entry.window, empty);
                    cairo_region_destroy(empty);
                } else {
                    gtk_widget_input_shape_combine_region(entry.window, nullptr);
                }
            }
            entry.panel.lock()->setBackingScaleFactor(gdk_window_get_scale_factor(gdkWindow));
        }

        // The key popup takes the input focus; it gives it back when it stops being key.
        const bool key = popup && entry.shown && panel->isKeyWindow() && panel->canBecomeKey();
        if (key && !entry.focused) {
            Window before = 0;
            int revert = 0;
            XGetInputFocus(xdisplay, &before, &revert);
            entry.focusBefore = before > PointerRoot ? before : 0;
            entry.focused = true;
            gdk_x11_display_error_trap_push(state.display);
            XSetInputFocus(xdisplay, presenterXid(entry.window), RevertToParent, CurrentTime);
            gdk_x11_display_error_trap_pop_ignored(state.display);
        } else if (!key && entry.focused) {
            giveFocusBack(entry);
        }

        // Foreign surfaces over their views. Layout first: a pending rebuild may replace the very
        // views looked up here.
        if (!entry.foreign.empty() && panel->contentView())
            panel->contentView()->layoutSubtreeIfNeeded();
        bool addedForeign = false;
        for (auto& [name, widget] : entry.foreign) {
            auto* view = panel->contentView() ? presenterForeignView(*panel->contentView(), name) : nullptr;
            if (!view) {
                gtk_widget_hide(widget);
                continue;
            }
            const auto frame = presenterWindowRect(*view);
            const double top = panel->frame().size.height - (frame.y + frame.height);
            const int x = int(std::lround(frame.x));
            const int y = int(std::lround(top));
            if (gtk_widget_get_parent(widget) != entry.fixed) {
                gtk_fixed_put(GTK_FIXED(entry.fixed), widget, x, y);
                addedForeign = true;
            } else {
                // Moved only when its place changed: a move redraws the whole window, even to the
                // same place, and every panel passes here whenever any one of them changed (the
                // HUD's level meter, 30 times a second while recording).
                int placedX = 0;
                int placedY = 0;
                gtk_container_child_get(GTK_CONTAINER(entry.fixed), widget, "x", &placedX, "y", &placedY, nullptr);
                if (placedX != x || placedY != y)
                    gtk_fixed_move(GTK_FIXED(entry.fixed), widget, x, y);
            }
            gtk_widget_set_size_request(widget, int(std::lround(frame.width)), int(std::lround(frame.height)));
            presenterPassPointer(widget, presenterLetsPointerThrough(*view));
            gtk_widget_show(widget);
        }
        // The fixed container draws its children in the order they were put (here, by name); the
        // surfaces must lie as their views do in the tree, or the sidebar toggle would go under the
        // page of a pane that reaches beneath it. The first one out of place and all after it are
        // put again, in the tree's order.
        std::vector<std::string> order;
        if (panel->contentView())
            presenterForeignOrder(*panel->contentView(), order);
        std::erase_if(order, [&](const std::string& name) { return !entry.foreign.contains(name); });
        if (addedForeign || order != entry.foreignOrder) {
            entry.foreignOrder = order;
            std::vector<GtkWidget*> wanted;
            for (const auto& name : order)
                wanted.push_back(entry.foreign.at(name));
            std::vector<GtkWidget*> current;
            GList* children = gtk_container_get_children(GTK_CONTAINER(entry.fixed));
            for (GList* child = children; child; child = child->next) {
                if (std::ranges::find(wanted, GTK_WIDGET(child->data)) != wanted.end())
                    current.push_back(GTK_WIDGET(child->data));
            }
            g_list_free(children);
            std::size_t kept = 0;
            while (kept < wanted.size() && kept < current.size() && wanted[kept] == current[kept])
                ++kept;
            for (std::size_t i = kept; i < wanted.size(); ++i) {
                GtkWidget* widget = wanted[i];
                int x = 0;
                int y = 0;
                gtk_container_child_get(GTK_CONTAINER(entry.fixed), widget, "x", &x, "y", &y, nullptr);
                g_object_ref(widget);
                gtk_container_remove(GTK_CONTAINER(entry.fixed), widget);
                gtk_fixed_put(GTK_FIXED(entry.fixed), widget, x, y);
                g_object_unref(widget);
                addedForeign = true;
            }
        }
        if (entry.buttons) {
            // A fixed container draws its children in the order they were put: the buttons go last.
            if (addedForeign) {
                g_object_ref(entry.buttons);
                gtk_container_remove(GTK_CONTAINER(entry.fixed), entry.buttons);
                gtk_fixed_put(GTK_FIXED(entry.fixed), entry.buttons, 0, 0);
                g_object_unref(entry.buttons);
                if (entry.buttonsShape) {
                    cairo_region_destroy(entry.buttonsShape);
                    entry.buttonsShape = nullptr;
                }
            }
            gtk_widget_set_visible(entry.buttons, presenterDrawsWindowButtons(*panel));
        }
        // Drawn again when the panel changed (changes made above, like a new content size, count).
        if (redraw == Redraw::all || state.changed.contains(entry.windowNumber)) {
            state.changed.erase(entry.windowNumber);
            entry.renderStale = true;
            gtk_widget_queue_draw(entry.canvas);
            if (entry.buttons)
                gtk_widget_queue_draw(entry.buttons);
        }
    }
    // Changes reported meanwhile by panels drawn earlier in the loop, and by windows not made
    // (a panel that closed), wait for the next synchronisation.
    std::erase_if(state.changed, [&](std::uint32_t number) { return !state.panels.contains(number); });
    // A direct call stacks anew; the coalesced update only when our windows changed.
    if (redraw == Redraw::all)
        GtkPresenterEvents::restack(*this);
    else
        GtkPresenterEvents::restackIfChanged(*this);
    gdk_display_flush(state.display);
    // synchronize() runs outside GLib's dispatch, on the thread that owns the context: a source GTK
    // added meanwhile (the redraw a queue_draw schedules) wakes nothing, and the driver would wait
    // on the descriptors and time-out of its last cycle until some X event arrived. The wake-up
    // makes it prepare the sources again.
    g_main_context_wakeup(nullptr);
    state.synchronizing = false;
    if (!state.changed.empty()) {
        if (auto panel = state.panels.at(*state.changed.begin())->panel.lock())
            panelNeedsUpdate(*panel);
    }
}

unsigned long GtkPresenter::xWindow(const Panel& panel) const
{
    auto* entry = presenterEntryOf(m_impl->panels, panel);
    return entry ? presenterXid(entry->window) : 0;
}

std::optional<std::uint32_t> GtkPresenter::serverWindowID(const Panel& panel) const
{
    // X resource identifiers fit in 29 bits.
    return static_cast<std::uint32_t>(xWindow(panel));
}

GtkWidget* GtkPresenter::window(const Panel& panel) const
{
    auto* entry = presenterEntryOf(m_impl->panels, panel);
    return entry ? entry->window : nullptr;
}

void GtkPresenter::setForeignSurface(const Panel& panel, const std::string& name, GtkWidget* widget)
{
    auto* entry = presenterEntryOf(m_impl->panels, panel);
    if (!entry) {
        // No window yet: the surface waits for it.
        auto& waiting = m_impl->pendingForeign[panel.windowNumber()];
        if (auto it = waiting.find(name); it != waiting.end()) {
            g_object_unref(it->second);
            waiting.erase(it);
        }
        if (widget)
            waiting[name] = GTK_WIDGET(g_object_ref_sink(widget));
        for (const auto& shared : m_impl->windows->windows()) {
            if (shared.get() == &panel)
                panelNeedsUpdate(*shared);
        }
        return;
    }
    if (auto it = entry->foreign.find(name); it != entry->foreign.end()) {
        if (it->second == widget)
            return;
        if (gtk_widget_get_parent(it->second) == entry->fixed)
            gtk_container_remove(GTK_CONTAINER(entry->fixed), it->second);
        presenterReleaseForeign(*entry, it->second);
        entry->foreign.erase(it);
    }
    if (widget) {
        entry->foreign[name] = GTK_WIDGET(g_object_ref_sink(widget));
        g_object_set_data(G_OBJECT(widget), presenterEntryKey, entry);
        const auto handler = reinterpret_cast<gpointer>(presenterDrawForeign);
        if (!g_signal_handler_find(widget, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr, handler, nullptr)) {
            g_signal_connect(widget, "draw", G_CALLBACK(presenterDrawForeign), nullptr);
            // The native views under a web surface (a tooltip's anchor) follow the pointer over it.
            gtk_widget_add_events(widget, GDK_POINTER_MOTION_MASK | GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_BUTTON_PRESS_MASK);
            g_signal_connect(widget, "motion-notify-event", G_CALLBACK(GtkPresenterEvents::foreignMotion), nullptr);
            g_signal_connect(widget, "enter-notify-event", G_CALLBACK(GtkPresenterEvents::crossing), nullptr);
            g_signal_connect(widget, "leave-notify-event", G_CALLBACK(GtkPresenterEvents::crossing), nullptr);
            g_signal_connect(widget, "button-press-event", G_CALLBACK(GtkPresenterEvents::foreignPress), nullptr);
        }
    }
    if (auto shared = entry->panel.lock())
        panelNeedsUpdate(*shared);
}

void GtkPresenter::beginMoveDrag(Panel& panel, const MouseEvent&)
{
    auto* entry = presenterEntryOf(m_impl->panels, panel);
    if (!entry || entry->popup)
        return;
    gtk_window_begin_move_drag(GTK_WINDOW(entry->window), entry->pressButton, int(entry->pressRootX),
        int(entry->pressRootY), entry->pressTime);
}

void GtkPresenter::miniaturize(Panel& panel)
{
    if (auto* entry = presenterEntryOf(m_impl->panels, panel); entry && !entry->popup)
        gtk_window_iconify(GTK_WINDOW(entry->window));
}

void GtkPresenter::deminiaturize(Panel& panel)
{
    auto* entry = presenterEntryOf(m_impl->panels, panel);
    if (!entry || entry->popup)
        return;
    // GDK asks the window manager to drop the window's hidden state, which a window manager may
    // ignore (openbox does) or refuse as focus stealing. An iconic window mapped again is a
    // request to show it normally, which window managers follow.
    GdkWindow* gdkWindow = gtk_widget_get_window(entry->window);
    if (gdkWindow && (gdk_window_get_state(gdkWindow) & GDK_WINDOW_STATE_ICONIFIED))
        XMapWindow(GDK_WINDOW_XDISPLAY(gdkWindow), GDK_WINDOW_XID(gdkWindow));
    gtk_window_deiconify(GTK_WINDOW(entry->window));
}

void GtkPresenter::zoom(Panel& panel)
{
    auto* entry = presenterEntryOf(m_impl->panels, panel);
    if (!entry || entry->popup)
        return;
    if (gtk_window_is_maximized(GTK_WINDOW(entry->window)))
        gtk_window_unmaximize(GTK_WINDOW(entry->window));
    else
        gtk_window_maximize(GTK_WINDOW(entry->window));
}

} // namespace orvek::platform::gtk

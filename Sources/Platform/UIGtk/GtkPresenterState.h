#pragma once

// The GTK presenter's own state and event handlers, shared by its source files (GtkPresenter.cpp:
// making, synchronising and drawing windows; +Input: pointer, keys and window-manager events;
// +Stacking: raising the popups; +Drag: XDND drags). Not for use outside the presenter.

#include "Platform/Async/Timer.h"
#include "Platform/UI/TitleBar.h"
#include "Platform/UIGtk/GtkPresenter.h"
#include "Platform/X11/X11Geometry.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace orvek::platform::gtk {

class GLibMainContextDriver;

struct GtkPresenter::PanelWindow {
    GtkPresenter* presenter = nullptr;
    std::weak_ptr<Panel> panel;
    std::uint32_t windowNumber = 0;
    bool popup = false;
    GtkWidget* window = nullptr;
    GtkWidget* fixed = nullptr;
    GtkWidget* canvas = nullptr;
    // What was applied last, to change only what changed: each of these setters writes window
    // properties or a shape on the server again even when the value is the same, and every panel
    // is synchronised whenever any one of them changed (the HUD, 30 to 50 times a second while
    // recording).
    std::optional<PixelRect> placed;
    std::optional<std::string> appliedTitle;
    std::optional<std::pair<int, int>> appliedMinimum;
    std::optional<GtkWindow*> appliedParent;
    std::optional<bool> appliedIgnoresMouse;
    // The content view's last rendering (premultiplied ARGB at the window's scale; null: none
    // yet), drawn again until the panel reports a change (`renderStale`).
    cairo_surface_t* rendered = nullptr;
    int renderedScale = 1;
    bool renderStale = true;
    // The pixels a foreign surface of a cut window draws into before they are read back (see
    // presenterDrawForeign), kept from one draw to the next: a display-sized panel would otherwise
    // map and clear fresh memory on every redraw of its page.
    std::vector<unsigned char> foreignScratch;
    bool shown = false;
    // A titled window's panel's front order when last synchronised while it showed (none while
    // hidden): a later one raises the window.
    std::optional<std::uint64_t> frontOrder;
    bool focused = false; // took the input focus as the key popup
    Window focusBefore = 0; // the window that had the focus before
    std::map<std::string, GtkWidget*> foreign;
    // The foreign surfaces' names bottom to top as their windows were last stacked.
    std::vector<std::string> foreignOrder;
    // The last button press (for a window drag that starts from it).
    double pressRootX = 0;
    double pressRootY = 0;
    guint32 pressTime = 0;
    int pressButton = 1;
    // The window button of the presenter's title band that the last press went to.
    std::optional<TitleBarButton::Kind> pressedWindowButton;
    // Without a compositor, a translucent popup is cut (X Shape) to what it draws: the union of
    // what the canvas drew and what each foreign surface drew, in window points. `shape` is the one
    // last given to the window (none: the whole window).
    cairo_region_t* shape = nullptr;
    cairo_region_t* canvasShape = nullptr;
    // Per foreign surface, in the surface's own points: parts are redrawn one clip at a time.
    std::map<GtkWidget*, cairo_region_t*> foreignShapes;
    // The still of the screen under a popup with the screen-still backdrop, taken as it was
    // shown without a compositor (null otherwise). After the compositor went away while the
    // window showed, the window waits hidden (`stillPending`) until the programs below have drawn
    // their windows again.
    cairo_surface_t* still = nullptr;
    bool stillPending = false;
    Timer stillTimer;
    // A titled window's buttons, drawn again above the foreign surfaces (which would cover the
    // canvas's title band where a surface reaches the window's top), cut to the buttons' own pixels
    // so that the surface under them takes every other click.
    GtkWidget* buttons = nullptr;
    cairo_region_t* buttonsShape = nullptr;

    PanelWindow() = default;
    PanelWindow(const PanelWindow&) = delete;
    PanelWindow& operator=(const PanelWindow&) = delete;
    ~PanelWindow()
    {
        if (shape)
            cairo_region_destroy(shape);
        if (canvasShape)
            cairo_region_destroy(canvasShape);
        for (auto& [widget, region] : foreignShapes)
            cairo_region_destroy(region);
        if (still)
            cairo_surface_destroy(still);
        if (rendered)
            cairo_surface_destroy(rendered);
        if (buttonsShape)
            cairo_region_destroy(buttonsShape);
    }
};


// A drag of files out of a panel, from its start to its end.
struct PresenterDrag {
    std::vector<std::string> uris;
    std::function<void(DragOperation)> ended;
    bool failed = false;
};

// One of our visible windows as the popups' stacking depends on it: its X window, whether it is a
// popup, and its parent panel's X window (0 without one).
struct PresenterStackedWindow {
    Window window = 0;
    bool popup = false;
    Window parent = 0;
    bool operator==(const PresenterStackedWindow&) const = default;
};

struct GtkPresenter::Impl {
    std::shared_ptr<ApplicationWindows> windows;
    std::shared_ptr<DragSource> previousDragSource;
    std::map<GdkDragContext*, PresenterDrag> drags;
    std::shared_ptr<const Clock> clock;
    GdkDisplay* display = nullptr;
    GdkScreen* screen = nullptr;
    gulong compositedHandler = 0;
    std::shared_ptr<GLibMainContextDriver> driver;
    std::map<std::uint32_t, std::unique_ptr<PanelWindow>> panels;
    // Foreign surfaces given to panels that had no window yet (the recording border's page, set
    // as the panel is made), by window number and name; put in place once the window is made. The
    // presenter holds a reference to each.
    std::map<std::uint32_t, std::map<std::string, GtkWidget*>> pendingForeign;
    // The panels that reported a change since the last synchronisation (window numbers).
    std::set<std::uint32_t> changed;
    bool syncPosted = false;
    bool restackPosted = false;
    // Our visible windows back to front as the last restack found them (none before the first one,
    // or after one that could not read the stacking): a synchronisation that finds them the same
    // makes no X round trip, as the root window's events restack after any other change.
    std::optional<std::vector<PresenterStackedWindow>> restackedFor;
    bool synchronizing = false;
    std::weak_ptr<GtkPresenter> self;
};

// The application's drag source while the presenter runs: live XDND drags.
class PresenterDragSource final : public DragSource {
public:
    explicit PresenterDragSource(std::weak_ptr<GtkPresenter> presenter)
        : m_presenter(std::move(presenter))
    {
    }
    void beginDrag(DragRequest request, std::function<void(DragOperation)> ended) override;

private:
    std::weak_ptr<GtkPresenter> m_presenter;
};

// How long the programs on the screen are given to draw their windows again after the
// compositor went away, before the still under a screen-still popup is taken.
inline constexpr std::chrono::milliseconds stillRepaintDelay { 250 };
// The key under which a foreign surface's widget keeps the window entry it lies in, for its draw
// handler.
inline constexpr const char* presenterEntryKey = "orvek-presenter-entry";
// The key under which a foreign surface's widget is marked while it lets the pointer through.
inline constexpr const char* presenterPassesPointerKey = "orvek-presenter-passes-pointer";
// Lets go of one foreign surface's widget (its reference, shape and entry key), or of all of the
// entry's (the slots emptied).
void presenterReleaseForeign(GtkPresenter::PanelWindow& entry, GtkWidget* widget);
void presenterReleaseForeign(GtkPresenter::PanelWindow& entry);
// The window of a panel (null when it has none).
GtkPresenter::PanelWindow* presenterEntryOf(std::map<std::uint32_t, std::unique_ptr<GtkPresenter::PanelWindow>>& panels, const Panel& panel);
// The inverse of the flip from X's pixels into global points, and the flip.
// The main monitor as X11Geometry's flip wants it (origin of global coordinates at its bottom left).
X11Monitor presenterMainMonitor(GdkDisplay* display);
Window presenterXid(GtkWidget* widget);
MouseEvent presenterMouseEvent(const Panel& panel, double x, double y, unsigned state, double timestamp, int button);
// The height of the title band a titled panel's content lies below: TitleBar::height without the
// full-size-content style, 0 with it and for popups.
double presenterContentInset(const Panel& panel);
// Whether the presenter draws a titled panel's window buttons (close, minimise, zoom) in its title
// band, as a system title bar would: yes unless the panel's view tree draws them (a TitleBarView).
bool presenterDrawsWindowButtons(const Panel& panel);
// Whether the panel's style offers the button (closable, miniaturizable, resizable for zoom).
bool presenterWindowButtonAvailable(PanelStyle style, TitleBarButton::Kind kind);
// The available window button the presenter draws under a point of the window (points from its top
// left), if any.
std::optional<TitleBarButton::Kind> presenterWindowButtonAt(const Panel& panel, double x, double y);
// Restacks the popups after maps and restacks of the root window's children.
GdkFilterReturn presenterRootFilter(GdkXEvent* xevent, GdkEvent* event, gpointer data);

// The handlers of the presenter's GTK signals (they reach the presenter through the window).
struct GtkPresenterEvents {
    static GdkDragAction dragActions(DragOperation operations);
    static DragOperation dragOperation(GdkDragAction action);
    // Starts an XDND drag of the request's files as "text/uri-list" from the panel's window.
    static void beginDrag(GtkPresenter& presenter, DragRequest request, std::function<void(DragOperation)> ended);
    static void dragDataGet(GtkWidget*, GdkDragContext* context, GtkSelectionData* data, guint, guint, gpointer user);
    static gboolean dragFailed(GtkWidget*, GdkDragContext* context, GtkDragResult, gpointer user);
    static void dragEnd(GtkWidget*, GdkDragContext* context, gpointer user);
    static double uptime(GtkPresenter::PanelWindow* entry);
    static gboolean buttonPress(GtkWidget*, GdkEventButton* event, gpointer data);
    static gboolean buttonRelease(GtkWidget*, GdkEventButton* event, gpointer data);
    static gboolean motion(GtkWidget*, GdkEventMotion* event, gpointer data);
    static gboolean scroll(GtkWidget*, GdkEventScroll* event, gpointer data);
    // The pointer over a web surface, or leaving the canvas or a web surface: the panel hears a
    // move to where the pointer is now in the content (a point outside the content once the
    // pointer left the window), so tracking areas under a web surface see it enter and every
    // tracking area sees it leave, whichever way it goes. The web surface gets the event as well.
    static gboolean foreignMotion(GtkWidget* widget, GdkEventMotion* event, gpointer);
    static gboolean crossing(GtkWidget* widget, GdkEventCrossing* event, gpointer data);
    // A press on a web surface: the application's local monitors see it (Panel::sendForeignMouseDown);
    // the web surface gets it as well.
    static gboolean foreignPress(GtkWidget* widget, GdkEventButton* event, gpointer);
    // The pointer at (xRoot, yRoot) on the screen when the event happened (not where it is now:
    // events queue up while the loop is busy); `left` when it left the window itself.
    static void pointerMoved(GtkPresenter::PanelWindow* entry, double xRoot, double yRoot, bool left, unsigned state, double time);
    static gboolean key(GtkWidget*, GdkEventKey* event, gpointer data);
    static gboolean configure(GtkWidget*, GdkEventConfigure* event, gpointer data);
    static gboolean windowState(GtkWidget*, GdkEventWindowState* event, gpointer data);
    static gboolean deleteEvent(GtkWidget*, GdkEvent*, gpointer data);
    static void mapped(GtkWidget*, gpointer data);
    static void restackSoon(GtkPresenter& presenter);
    // The root window's child that holds `window` (the window itself, or a window manager's frame).
    static Window topAncestor(Display* display, Window window);
    // Raises the visible popups in level order (a child right above its parent) when they are not
    // already above our other windows in that order.
    static void restack(GtkPresenter& presenter);
    // restack() after a synchronisation: only when our visible windows, their order, or which of
    // them are popups and whose children changed since the last restack.
    static void restackIfChanged(GtkPresenter& presenter);
    // Our visible, shown windows back to front.
    static std::vector<PresenterStackedWindow> stackedWindows(GtkPresenter& presenter);
};

} // namespace orvek::platform::gtk

#pragma once

// Presents the application's panels (Panel.h) as GTK 3 windows on an X display.
//
// - One GTK window per panel not yet closed, drawn by our renderer (ViewRenderer) at the window's
//   scale factor, which becomes the panel's backing scale factor. Every window has the screen's
//   RGBA visual when it has one, so translucent materials blend where a compositor runs; the
//   screen's `composited-changed` signal sets ApplicationWindows::setComposited() (materials
//   draw opaque without a compositor) and rebuilds the view hosts.
// - Without a compositor the X server shows a window's transparent pixels black. So a translucent
//   popup (not opaque: the HUD, the recording border, gesture feedback, tooltips, notices) is cut
//   (X Shape) to what it draws, its canvas and its foreign surfaces (pixels at least a quarter
//   opaque); the screen shows beside it and clicks there reach what lies below. A popup with the
//   screen-still backdrop (Panel::uncompositedBackdrop(): the drawing overlay, which takes every
//   click) keeps its whole rectangle and shows, under its content, a still of the screen taken
//   just before it maps; should the compositor go away while it shows, it hides, and maps again
//   with a fresh still once the programs below have had a quarter of a second to draw their
//   windows again. With a compositor neither applies: every window keeps its rectangle and blends.
// - A panel without the titled style is a popup (override-redirect): X11 places it at exactly
//   its frame with or without a window manager. Frames are global points with the origin at the
//   bottom left of the main monitor; the one inverse flip gives X's top-left pixel position.
//   Popups are raised in level order (a child panel right above its parent) whenever one of our
//   windows maps or rises, so raising the main window leaves them above it.
// - The key panel among the popups (one that can become key, made key) takes the X input focus
//   explicitly and gives it back to the window that had it when it stops being key or closes;
//   other popups never take focus.
// - A titled panel is an undecorated top-level window with the panel's title (the window
//   manager's name for it), minimum size, resizability and parent (transient for). The presenter
//   stands in for a system title bar across its top TitleBar::height points, as the style flags
//   ask: without fullSizeContentView the content view is laid out below that band and a press in
//   the band moves the window; without transparentTitlebar the band is filled with the title-bar
//   material of the content's colour scheme; unless the title is hidden (Panel::titleHidden()) the
//   title is drawn centred in it. The window buttons (close, minimise, zoom: TitleBar.h's table,
//   grey where the style leaves one out) are drawn in the band and act on a release over the
//   pressed button, unless the panel's view tree draws its own (a TitleBarView). They are drawn
//   once more in a small widget above the foreign surfaces, cut to the buttons' pixels, so that a
//   surface reaching the window's top (the main window with its sidebar hidden) never covers them. The main window
//   asks for full-size content, a transparent title bar and a hidden title: over its content,
//   which fills the window, the presenter draws only the buttons; its view tree draws the drag
//   areas.
//   Panel::performWindowDrag() becomes gtk_window_begin_move_drag: the window manager's move
//   (_NET_WM_MOVERESIZE) where one supports it, else GDK's own, which grabs the pointer and moves
//   the window with it until the button is released (so a drag works without a window manager).
//   Minimise and zoom are the window manager's. Moves and resizes come back through
//   Panel::setFrame(); leaving full screen through Panel::fullScreenExited().
// - Input goes through GtkInputTables into the panel's send*() functions, so the application's
//   local monitors, key equivalents and responders see it as in the model.
// - The application's drag source (ApplicationWindows::dragSource()) while the presenter runs:
//   drags of files leave over XDND as "text/uri-list" with the allowed operations, and end with
//   the operation the destination performed (none when refused or cancelled). The previous drag
//   source comes back when the presenter ends.
// - A foreign-surface slot places a child GTK widget (a web view) over the view of the
//   foreignSurface() element with the same name, kept at that view's frame at every update.
//   The widget takes the pointer itself; the panel still hears where the pointer is over it (a
//   move, so tracking areas under it see it enter, as a tooltip's anchor), a move outside the
//   content once the pointer leaves the window from the canvas or a widget, and its presses
//   through the application's local monitors only (Panel::sendForeignMouseDown()).
//
// GLib's default main context runs inside our main loop (GLibMainContextDriver), so GTK's
// callbacks run on the main loop's thread. Changes of the model (PanelPresenter) are coalesced
// into one synchronisation posted to the main loop, which draws again only the windows whose
// panels changed (a view's setNeedsDisplay() reaches its panel's presenter), so a meter that
// redraws the HUD 30 times a second leaves a full-screen overlay alone; a window drawn for any
// other reason (an expose, a foreign surface's redraw) reuses its content's last rendering.
// synchronize() may also be called directly.
//
// create() throws GtkPresenterError when GTK or the display cannot be opened. The presenter opens
// its own connection to the display and makes it GDK's default; destroying the presenter
// destroys its windows and closes the connection (before the display's server ends). One
// presenter at a time per process. Main loop only.

#include "Platform/Time/Clock.h"
#include "Platform/UI/Panel.h"

#include <memory>
#include <stdexcept>
#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkDisplay GdkDisplay;

namespace orvek::platform::gtk {

class GtkPresenterError : public std::runtime_error {
public:
    enum class Case { gtkUnavailable, displayUnavailable };

    GtkPresenterError(Case errorCase, std::string display);
    Case errorCase() const { return m_case; }
    const std::string& display() const { return m_display; }

private:
    Case m_case;
    std::string m_display;
};

struct GtkPresenterEvents;

class GtkPresenter : public PanelPresenter, public std::enable_shared_from_this<GtkPresenter> {
public:
    [[nodiscard]] static std::shared_ptr<GtkPresenter> create(std::shared_ptr<ApplicationWindows> windows,
        const std::string& display, std::shared_ptr<const Clock> clock = SystemClock::shared());
    ~GtkPresenter() override;
    GtkPresenter(const GtkPresenter&) = delete;
    GtkPresenter& operator=(const GtkPresenter&) = delete;

    // Brings every window up to its panel now (made, shown, placed, stacked, focused) and draws
    // every one again.
    void synchronize();

    // The X window of a panel's GTK window (0 when the panel has none yet).
    [[nodiscard]] unsigned long xWindow(const Panel& panel) const;
    // The GTK window of a panel (null when the panel has none yet); dialogs are made transient
    // for it.
    [[nodiscard]] GtkWidget* window(const Panel& panel) const;
    GdkDisplay* display() const;

    // Places `widget` over the view of the panel's foreignSurface(`name`) element from the next
    // update on (hidden while no such view is shown); a null widget empties the slot. The
    // presenter holds a reference to the widget while it is in the slot.
    void setForeignSurface(const Panel& panel, const std::string& name, GtkWidget* widget);

    // PanelPresenter.
    void panelNeedsUpdate(Panel& panel) override;
    void beginMoveDrag(Panel& panel, const MouseEvent& event) override;
    void miniaturize(Panel& panel) override;
    void zoom(Panel& panel) override;

    struct Impl;
    struct PanelWindow;
    explicit GtkPresenter(std::unique_ptr<Impl> impl);

private:
    friend struct GtkPresenterEvents;
    // Which windows a synchronisation draws again: those whose panels reported a change since the
    // last one (the coalesced update), or all (a direct call).
    enum class Redraw { changed, all };
    void synchronize(Redraw redraw);
    std::unique_ptr<Impl> m_impl;
};

} // namespace orvek::platform::gtk

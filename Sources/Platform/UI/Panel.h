#pragma once

// The application's own panels (floating windows), as an in-process model.
//
// Our panels are not windows of a real window server here: they live in this model, which keeps
// what the product relies on: a frame in global coordinates, a level, an identifier and a title,
// visibility, a window number above 0 from creation on, alpha, click-through, whether the panel
// can become key or main, the frame constraint, ordering front and out, and closing; and the
// window attributes a presenter honours (opaque, shadow, hiding when the application is no longer
// active, the workspaces it shows on, the backdrop without a compositor), kept as set and read by
// nothing in the model. The screen capture model draws visible panels (a fill colour or an
// image), so capture filters can be tested on them; the X11 back end never sees them.
//
// ApplicationWindows is the application's list of panels (what a window server calls the
// application's windows). A Panel registers itself there when made and leaves when destroyed;
// windows() hands out shared pointers, so make panels with std::make_shared.
//
// Frame constraint: a frame set on a panel passes through constrainFrameRect(). The default rule
// (there is no system rule on Linux to follow): a frame that lies inside the union of the screens'
// visible frames stays; any other is moved onto the visible frame of the screen it overlaps most
// (the main screen when it overlaps none), keeping its size; a frame larger than that visible
// frame keeps its top-left corner on the visible frame's top-left corner. Subclasses may accept
// frames unchanged instead.
//
// Content and events: a panel may hold a content view (View.h), the root of its view tree, and a
// first responder. The send*() functions inject events the way the window server would deliver
// them: a mouse down goes to the view the click hits (View::hitTest(); not when the panel ignores
// mouse events; a click on a panel that is not key makes it key when it can be, and reaches the
// view only when that view accepts the first mouse), drags and the mouse up go to the view that
// took the mouse down, scrolls to the view under the pointer; moves go to the tracking areas of
// every visible view of the tree that contain the pointer, with enter and exit, and the cursor of
// the cursor rectangle of the hit view (or its nearest ancestor with one) there; a key goes first
// as a key equivalent to the content view, then to the panel's performKeyEquivalent(), then to
// the first responder's keyDown(). Mouse-button downs, other-button ups and keys pass the
// application's local event monitors first (ApplicationWindows::eventMonitors()), which may change
// or swallow them; the events they see name this panel's window number and the button. The
// application's key panel, its current cursor, the
// reduce-motion accessibility setting and whether a compositor runs live in ApplicationWindows.
//
// Drawing: display() draws the tree at the panel's backing scale factor (1 by default; any
// positive scale) into the content image (where a live presenter shows the panel, it asks the
// presenter to draw it instead); screen and panel positions are global points with the
// origin at the bottom left, turned into the content's points by convertFromScreen() alone.
//
// Presenting: a live presenter (PanelPresenter, set on ApplicationWindows) hears of every change it
// shows; the style flags, the minimum size, the hidden title and the parent panel are kept for it.
//
// Threading: main loop only, like every window.

#include "Platform/Events/EventMonitors.h"
#include "Platform/Images/SharedImage.h"
#include "Platform/Screen/ScreenCapture.h"
#include "Platform/UI/DragSource.h"
#include "Platform/UI/View.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvek::platform {

class Panel;

// What a live presenter (the GTK presenter) does for the application's panels; offscreen there is
// none. Called on the main loop.
class PanelPresenter {
public:
    virtual ~PanelPresenter() = default;
    // Something the presenter shows of `panel` changed: frame, order, visibility, level, style,
    // parent, alpha, title, content or a view's drawing. Presenters coalesce these.
    virtual void panelNeedsUpdate(Panel& panel) = 0;
    // The title bar's requests: a window drag that follows the pointer from `event` on, and the
    // window manager's minimise and zoom.
    virtual void beginMoveDrag(Panel& panel, const MouseEvent& event) = 0;
    virtual void miniaturize(Panel& panel) = 0;
    // Brings a minimised window back (nothing by default).
    virtual void deminiaturize(Panel&) { }
    virtual void zoom(Panel& panel) = 0;
    // The window server's identifier of the panel's window (an X window; 0 while it has none), for
    // a presenter that shows panels as windows of a real server; none for one that does not.
    virtual std::optional<std::uint32_t> serverWindowID(const Panel&) const { return std::nullopt; }
};

class ApplicationWindows {
public:
    explicit ApplicationWindows(std::shared_ptr<const ScreenLayout> layout);
    ApplicationWindows(const ApplicationWindows&) = delete;
    ApplicationWindows& operator=(const ApplicationWindows&) = delete;

    const std::shared_ptr<const ScreenLayout>& layout() const { return m_layout; }

    // Every panel not yet closed, in order of creation.
    [[nodiscard]] std::vector<std::shared_ptr<Panel>> windows() const;
    // The visible panels back to front: by level, then in the order they were brought front.
    [[nodiscard]] std::vector<std::shared_ptr<Panel>> visibleBackToFront() const;

    // The panel that takes keys (null when none).
    Panel* keyWindow() const { return m_keyWindow; }
    // The panel the application runs modally (null when none; no panel of the product is modal
    // yet). A closed panel stops being it.
    Panel* modalWindow() const { return m_modalWindow; }
    void setModalWindow(Panel* panel) { m_modalWindow = panel; }
    // The pointer image now shown (null: the system's arrow).
    const Cursor* currentCursor() const { return m_currentCursor; }
    void setCurrentCursor(const Cursor* cursor) { m_currentCursor = cursor; }
    // The system asks to reduce motion (an accessibility setting; off by default).
    bool reducesMotion() const { return m_reducesMotion; }
    void setReducesMotion(bool reduces) { m_reducesMotion = reduces; }
    // A compositor blends translucent windows (off by default: translucent materials draw opaque).
    bool isComposited() const { return m_composited; }
    void setComposited(bool composited) { m_composited = composited; }
    // The application's event monitors (none by default; the system's for the process's windows,
    // systemApplicationWindows()): their local monitors see every mouse-button down, other-button
    // up and key event of every panel first, and may change or swallow it.
    const std::shared_ptr<EventMonitors>& eventMonitors() const { return m_eventMonitors; }
    void setEventMonitors(std::shared_ptr<EventMonitors> monitors) { m_eventMonitors = std::move(monitors); }
    // Where views hand the drags they begin (a DragSourceModel until a presenter sets its own).
    const std::shared_ptr<DragSource>& dragSource() const { return m_dragSource; }
    void setDragSource(std::shared_ptr<DragSource> source) { m_dragSource = std::move(source); }
    // The live presenter of the panels (null when none; it clears itself when it ends).
    PanelPresenter* presenter() const { return m_presenter; }
    void setPresenter(PanelPresenter* presenter) { m_presenter = presenter; }
    // The identifier under which the window server lists the panel's window (ShareableContent's
    // windowID): the presenter's real window where one shows the panels, else the panel's window
    // number, which the in-process window-server model lists.
    [[nodiscard]] std::uint32_t serverWindowID(const Panel& panel) const;
    // Tells the presenter that something it shows of `panel` changed.
    void panelNeedsUpdate(Panel& panel)
    {
        if (m_presenter)
            m_presenter->panelNeedsUpdate(panel);
    }

private:
    friend class Panel;
    void add(Panel* panel);
    void remove(Panel* panel);

    std::shared_ptr<const ScreenLayout> m_layout;
    std::vector<Panel*> m_panels;
    std::uint32_t m_nextWindowNumber = 1;
    std::uint64_t m_nextOrder = 1;
    Panel* m_keyWindow = nullptr;
    Panel* m_modalWindow = nullptr;
    const Cursor* m_currentCursor = nullptr;
    std::shared_ptr<EventMonitors> m_eventMonitors;
    std::shared_ptr<DragSource> m_dragSource = std::make_shared<DragSourceModel>();
    PanelPresenter* m_presenter = nullptr;
    bool m_reducesMotion = false;
    bool m_composited = false;
};

// The screens of this process's display: the X11 capture back end when the display ($DISPLAY)
// opens, else an empty window-server model. Made on first use; main loop only.
[[nodiscard]] std::shared_ptr<ScreenCapture> systemScreenCapture();

// The application's windows in this process, over systemScreenCapture()'s screens. Made on first
// use; main loop only.
[[nodiscard]] std::shared_ptr<ApplicationWindows> systemApplicationWindows();

// An 8-bit RGBA colour (what the capture model fills a panel with when it has no image).
struct PanelColor {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 255;

    bool operator==(const PanelColor&) const = default;
};

// The workspaces (virtual desktops) a panel shows on, as flags.
enum class PanelCollectionBehavior : unsigned {
    none = 0,
    // On every workspace rather than the one it was opened on.
    canJoinAllSpaces = 1U << 0,
    // Also beside an application that fills the screen.
    fullScreenAuxiliary = 1U << 1,
};

constexpr PanelCollectionBehavior operator|(PanelCollectionBehavior a, PanelCollectionBehavior b)
{
    return static_cast<PanelCollectionBehavior>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

// The window chrome a panel asks for, as flags. A panel without `titled` is borderless: the GTK
// presenter shows it as a popup at its exact frame.
enum class PanelStyle : unsigned {
    borderless = 0,
    titled = 1U << 0,
    closable = 1U << 1,
    miniaturizable = 1U << 2,
    resizable = 1U << 3,
    // The content fills the whole window, under the title bar the view tree draws.
    fullSizeContentView = 1U << 4,
    // The title bar draws nothing of its own: what lies under it (the content) shows through.
    transparentTitlebar = 1U << 5,
};

constexpr PanelStyle operator|(PanelStyle a, PanelStyle b)
{
    return static_cast<PanelStyle>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

constexpr bool contains(PanelStyle style, PanelStyle flag)
{
    return (static_cast<unsigned>(style) & static_cast<unsigned>(flag)) == static_cast<unsigned>(flag);
}

// What a translucent borderless panel shows where its content is transparent when no compositor
// blends it with the screen (an X server shows such pixels black). `cut`: nothing there; the
// presenter cuts the window to what it draws, so the screen shows beside it and clicks there reach
// what lies below. `screenStill`: a still of the screen under the panel, taken as the panel is
// shown, under the content; for a panel that must take every click on its whole frame (the drawing
// overlay). With a compositor both blend with the live screen.
enum class PanelUncompositedBackdrop { cut, screenStill };

class Panel : public std::enable_shared_from_this<Panel> {
public:
    // Notifications of the default NotificationCenter, posted with the panel as their object:
    // the content size changed (setFrame), a live resize by the user ended, and the panel left
    // full screen (both reported by the presenter through the functions below).
    static constexpr const char* didResizeNotification = "PanelDidResize";
    static constexpr const char* didEndLiveResizeNotification = "PanelDidEndLiveResize";
    static constexpr const char* didExitFullScreenNotification = "PanelDidExitFullScreen";

    // Levels above the windows of other applications, in rising order.
    static constexpr int floatingLevel = 3;
    static constexpr int statusBarLevel = 25;
    static constexpr int screenSaverLevel = 1000;

    // A hidden panel at the given frame (taken as it is; orderFront() applies the constraint),
    // registered with `windows`.
    Panel(std::shared_ptr<ApplicationWindows> windows, ScreenRect frame);
    virtual ~Panel();
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;

    std::uint32_t windowNumber() const { return m_windowNumber; }

    ScreenRect frame() const { return m_frame; }
    // Sets the frame after constrainFrameRect(); a new size posts didResizeNotification.
    void setFrame(ScreenRect frame);
    // The presenter's reports of what the user did to the window.
    void liveResizeEnded();
    void fullScreenExited();
    void setFrameOrigin(ScreenPoint origin);
    // A global point (origin at the bottom left of the main screen) in the panel's content, and
    // back: the one place where the two spaces meet.
    GraphicsPoint convertFromScreen(GraphicsPoint point) const;
    GraphicsPoint convertToScreen(GraphicsPoint point) const;
    virtual ScreenRect constrainFrameRect(ScreenRect proposed) const;

    int level() const { return m_level; }
    void setLevel(int level)
    {
        m_level = level;
        m_windows->panelNeedsUpdate(*this);
    }
    const std::optional<std::string>& identifier() const { return m_identifier; }
    void setIdentifier(std::optional<std::string> identifier) { m_identifier = std::move(identifier); }
    const std::string& title() const { return m_title; }
    void setTitle(std::string title)
    {
        m_title = std::move(title);
        m_windows->panelNeedsUpdate(*this);
    }
    double alphaValue() const { return m_alpha; }
    void setAlphaValue(double alpha)
    {
        m_alpha = alpha;
        m_windows->panelNeedsUpdate(*this);
    }
    bool ignoresMouseEvents() const { return m_ignoresMouseEvents; }
    void setIgnoresMouseEvents(bool ignores)
    {
        m_ignoresMouseEvents = ignores;
        m_windows->panelNeedsUpdate(*this);
    }
    // Window attributes for the presenter (see the header comment).
    bool isOpaque() const { return m_opaque; }
    void setOpaque(bool opaque) { m_opaque = opaque; }
    bool hasShadow() const { return m_hasShadow; }
    void setHasShadow(bool hasShadow) { m_hasShadow = hasShadow; }
    bool hidesOnDeactivate() const { return m_hidesOnDeactivate; }
    void setHidesOnDeactivate(bool hides) { m_hidesOnDeactivate = hides; }
    PanelCollectionBehavior collectionBehavior() const { return m_collectionBehavior; }
    void setCollectionBehavior(PanelCollectionBehavior behavior) { m_collectionBehavior = behavior; }
    PanelUncompositedBackdrop uncompositedBackdrop() const { return m_uncompositedBackdrop; }
    void setUncompositedBackdrop(PanelUncompositedBackdrop backdrop)
    {
        m_uncompositedBackdrop = backdrop;
        m_windows->panelNeedsUpdate(*this);
    }
    // A borderless panel that draws only along its edges (the recording border around a display):
    // its window is only a band this many points wide inside its frame, with or without a
    // compositor, so the screen inside the band is no part of it. None (the default): the whole
    // frame.
    std::optional<double> edgeBand() const { return m_edgeBand; }
    void setEdgeBand(std::optional<double> width)
    {
        m_edgeBand = width;
        m_windows->panelNeedsUpdate(*this);
    }

    // The chrome (borderless by default), the smallest content size a user may resize to, and
    // whether the title is hidden (the tree draws what the title bar shows).
    PanelStyle styleMask() const { return m_style; }
    void setStyleMask(PanelStyle style);
    ScreenSize minSize() const { return m_minSize; }
    void setMinSize(ScreenSize size);
    bool titleHidden() const { return m_titleHidden; }
    void setTitleHidden(bool hidden);
    // The panel this one belongs to (null when none): a child stays above its parent.
    Panel* parentPanel() const { return m_parent.lock().get(); }
    void setParentPanel(Panel* parent);
    // The sheet attached to this panel: null when none, or once it closed. beginSheet() makes
    // `sheet` a child of this panel and shows it (an earlier sheet is ended first); endSheet()
    // detaches and hides it. The key panel stays as it was: the caller makes the sheet key.
    Panel* attachedSheet() const;
    void beginSheet(const std::shared_ptr<Panel>& sheet);
    void endSheet(Panel& sheet);

    // The title bar's buttons and drag area: closing, and what the presenter does (nothing
    // without one).
    void performClose() { close(); }
    void miniaturize();
    // Brings the window back from the window manager's minimised state (nothing without a
    // presenter, or when it is not minimised).
    void deminiaturize();
    void zoom();
    // Moves the window with the pointer from a mouse down in the title bar on.
    void performWindowDrag(const MouseEvent& event);

    virtual bool canBecomeKey() const { return true; }
    // A menu (MenuPanel.h): closed by a mouse-button down on any other panel.
    virtual bool isMenu() const { return false; }
    virtual bool canBecomeMain() const { return true; }

    bool isVisible() const { return m_visible; }
    bool isClosed() const { return m_closed; }
    // When the panel was last brought front: larger is later among the application's panels.
    std::uint64_t frontOrder() const { return m_order; }
    // Shows the panel above the others of its level (a closed panel stays closed).
    virtual void orderFront();
    // Hides the panel.
    virtual void orderOut();
    // Hides the panel and takes it out of the application's windows for good.
    virtual void close();

    // What the capture model draws: the image scaled to the frame, else the fill colour.
    PanelColor fillColor() const { return m_fill; }
    void setFillColor(PanelColor color) { m_fill = color; }
    const images::SharedImage& contentImage() const { return m_content; }
    void setContentImage(images::SharedImage image) { m_content = std::move(image); }

    const std::shared_ptr<ApplicationWindows>& applicationWindows() const { return m_windows; }

    const std::shared_ptr<View>& contentView() const { return m_contentView; }
    void setContentView(std::shared_ptr<View> view);
    // Device pixels per point of the content image (1 by default).
    double backingScaleFactor() const { return m_backingScale; }
    void setBackingScaleFactor(double scale);
    // Draws the content view's tree at the backing scale factor into the content image; with a
    // live presenter, asks it to draw the panel instead.
    void display();

    View* firstResponder() const { return m_firstResponder.lock().get(); }
    // False when the view does not accept first responder. The view that loses keyboard focus and
    // the one that gains it hear of it.
    bool makeFirstResponder(View* view);
    // Moves keyboard focus to the next (previous) visible view of the content's tree that accepts
    // first responder, in depth-first order, wrapping around; from none, to the first (last).
    void selectNextKeyView();
    void selectPreviousKeyView();

    bool isKeyWindow() const { return m_windows->keyWindow() == this; }
    // Orders the panel front and makes it key when it can become key.
    void makeKeyAndOrderFront();
    // Called when the panel became key.
    virtual void becomeKey() { }
    // True when the panel consumed the key as a key equivalent.
    virtual bool performKeyEquivalent(const KeyEvent&) { return false; }

    // Asks the content view for its cursor rectangles again.
    void invalidateCursorRects(View& view);

    void sendMouseDown(const MouseEvent& event);
    void sendMouseDragged(const MouseEvent& event);
    void sendMouseUp(const MouseEvent& event);
    void sendMouseMoved(const MouseEvent& event);
    void sendScrollWheel(const ScrollEvent& event);
    void sendKeyDown(const KeyEvent& event);
    // The right button (buttonNumber 1) and the others (2 and up): to the hit view, the up to the
    // view that took the down. A right click does not make the panel key.
    void sendRightMouseDown(const MouseEvent& event);
    void sendRightMouseUp(const MouseEvent& event);
    void sendOtherMouseDown(const MouseEvent& event);
    void sendOtherMouseUp(const MouseEvent& event);
    // A press that a foreign surface over the panel (a web view) took itself: it passes the
    // application's local monitors, which may look at it (a tooltip hides) but reaches no view.
    void sendForeignMouseDown(const MouseEvent& event);
    // To the first responder.
    void sendKeyUp(const KeyEvent& event);
    void sendFlagsChanged(const KeyEvent& event);
    // Keys that no responder handled. Tab and Shift+Tab move keyboard focus instead.
    const std::vector<KeyEvent>& unhandledKeys() const { return m_unhandledKeys; }
    void noResponderFor(const KeyEvent& event);

private:
    friend class ApplicationWindows;
    View* hitView(GraphicsPoint locationInWindow) const;
    // The event after the application's local monitors (nothing when one swallowed it).
    std::optional<MouseEvent> monitored(ApplicationEventType type, const MouseEvent& event) const;
    std::optional<KeyEvent> monitored(ApplicationEventType type, const KeyEvent& event) const;
    void sendButtonDown(ApplicationEventType type, const MouseEvent& event);
    // Closes the open menus unless this panel is one.
    void closeOtherMenus();
    // Focus by `step` (1 forward, -1 back) among the key views.
    void selectKeyView(int step);

    std::shared_ptr<ApplicationWindows> m_windows;
    std::uint32_t m_windowNumber = 0;
    std::uint64_t m_order = 0;
    ScreenRect m_frame;
    int m_level = floatingLevel;
    std::optional<std::string> m_identifier;
    std::string m_title;
    double m_alpha = 1;
    bool m_ignoresMouseEvents = false;
    bool m_opaque = true;
    bool m_hasShadow = true;
    bool m_hidesOnDeactivate = false;
    PanelCollectionBehavior m_collectionBehavior = PanelCollectionBehavior::none;
    PanelUncompositedBackdrop m_uncompositedBackdrop = PanelUncompositedBackdrop::cut;
    std::optional<double> m_edgeBand;
    PanelStyle m_style = PanelStyle::borderless;
    ScreenSize m_minSize;
    bool m_titleHidden = false;
    std::weak_ptr<Panel> m_parent;
    std::weak_ptr<Panel> m_sheet;
    bool m_visible = false;
    bool m_closed = false;
    PanelColor m_fill;
    images::SharedImage m_content;
    std::shared_ptr<View> m_contentView;
    std::weak_ptr<View> m_firstResponder;
    double m_backingScale = 1;
    std::weak_ptr<View> m_mouseDownView;
    std::weak_ptr<View> m_otherMouseDownView; // right and other buttons
    std::weak_ptr<View> m_hoverView; // the hit view at the last move
    std::vector<std::weak_ptr<View>> m_pointerInside; // views whose tracking areas hold the pointer
    std::vector<KeyEvent> m_unhandledKeys;
};

} // namespace orvek::platform

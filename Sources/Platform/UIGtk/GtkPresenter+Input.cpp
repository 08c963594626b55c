#include "Platform/UIGtk/GtkPresenterState.h"

#include "Platform/Async/MainLoop.h"
#include "Platform/UIGtk/GtkInputTables.h"

#include <algorithm>

namespace orvek::platform::gtk {

double GtkPresenterEvents::uptime(GtkPresenter::PanelWindow* entry)
{
    return entry->presenter->m_impl->clock->seconds(ClockKind::uptime);
}

gboolean GtkPresenterEvents::buttonPress(GtkWidget*, GdkEventButton* event, gpointer data)
{
    auto* entry = static_cast<GtkPresenter::PanelWindow*>(data);
    auto panel = entry->panel.lock();
    if (!panel || event->type != GDK_BUTTON_PRESS)
        return TRUE;
    const auto number = GtkInputTables::buttonNumber(event->button);
    if (!number)
        return FALSE;
    entry->pressRootX = event->x_root;
    entry->pressRootY = event->y_root;
    entry->pressTime = event->time;
    entry->pressButton = int(event->button);
    const auto mouse = presenterMouseEvent(*panel, event->x, event->y, event->state, uptime(entry), *number);
    // The window buttons of the presenter's title band act on a release over the pressed button.
    entry->pressedWindowButton.reset();
    if (*number == 0) {
        if (auto button = presenterWindowButtonAt(*panel, event->x, event->y)) {
            entry->pressedWindowButton = button;
            return TRUE;
        }
    }
    // The title band above the content is the presenter's own: a press there moves the window.
    if (*number == 0 && event->y < presenterContentInset(*panel)) {
        panel->performWindowDrag(mouse);
        return TRUE;
    }
    if (*number == 0)
        panel->sendMouseDown(mouse);
    else if (*number == 1)
        panel->sendRightMouseDown(mouse);
    else
        panel->sendOtherMouseDown(mouse);
    return TRUE;
}

gboolean GtkPresenterEvents::buttonRelease(GtkWidget*, GdkEventButton* event, gpointer data)
{
    auto* entry = static_cast<GtkPresenter::PanelWindow*>(data);
    auto panel = entry->panel.lock();
    const auto number = GtkInputTables::buttonNumber(event->button);
    if (!panel || !number)
        return FALSE;
    if (*number == 0 && entry->pressedWindowButton) {
        const auto pressed = *entry->pressedWindowButton;
        entry->pressedWindowButton.reset();
        if (presenterWindowButtonAt(*panel, event->x, event->y) != pressed)
            return TRUE;
        TitleBar::perform(pressed, *panel);
        return TRUE;
    }
    const auto mouse = presenterMouseEvent(*panel, event->x, event->y, event->state, uptime(entry), *number);
    if (*number == 0)
        panel->sendMouseUp(mouse);
    else if (*number == 1)
        panel->sendRightMouseUp(mouse);
    else
        panel->sendOtherMouseUp(mouse);
    return TRUE;
}

gboolean GtkPresenterEvents::motion(GtkWidget*, GdkEventMotion* event, gpointer data)
{
    auto* entry = static_cast<GtkPresenter::PanelWindow*>(data);
    auto panel = entry->panel.lock();
    if (!panel)
        return FALSE;
    const auto mouse = presenterMouseEvent(*panel, event->x, event->y, event->state, uptime(entry), 0);
    if (event->state & GDK_BUTTON1_MASK)
        panel->sendMouseDragged(mouse);
    else
        panel->sendMouseMoved(mouse);
    return TRUE;
}

void GtkPresenterEvents::pointerMoved(
    GtkPresenter::PanelWindow* entry, double xRoot, double yRoot, bool left, unsigned state, double time)
{
    auto panel = entry ? entry->panel.lock() : nullptr;
    if (!panel)
        return;
    // While a button is down the pointer belongs to the view or surface that took the press.
    if (state & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK))
        return;
    GdkWindow* canvas = gtk_widget_get_window(entry->canvas);
    if (!canvas)
        return;
    int originX = 0;
    int originY = 0;
    gdk_window_get_origin(canvas, &originX, &originY);
    const double x = xRoot - originX;
    const double y = yRoot - originY;
    const bool inside = !left && x >= 0 && y >= 0 && x < gtk_widget_get_allocated_width(entry->canvas)
        && y < gtk_widget_get_allocated_height(entry->canvas);
    auto mouse = presenterMouseEvent(*panel, x, y, state, time, 0);
    if (!inside)
        mouse.locationInWindow = { -1e6, -1e6 }; // far outside every view
    panel->sendMouseMoved(mouse);
}

gboolean GtkPresenterEvents::foreignMotion(GtkWidget* widget, GdkEventMotion* event, gpointer)
{
    auto* entry = static_cast<GtkPresenter::PanelWindow*>(g_object_get_data(G_OBJECT(widget), presenterEntryKey));
    if (entry)
        pointerMoved(entry, event->x_root, event->y_root, false, event->state, uptime(entry));
    return FALSE;
}

gboolean GtkPresenterEvents::foreignPress(GtkWidget* widget, GdkEventButton* event, gpointer)
{
    auto* entry = static_cast<GtkPresenter::PanelWindow*>(g_object_get_data(G_OBJECT(widget), presenterEntryKey));
    auto panel = entry ? entry->panel.lock() : nullptr;
    const auto number = GtkInputTables::buttonNumber(event->button);
    if (!panel || event->type != GDK_BUTTON_PRESS || !number)
        return FALSE;
    int x = 0;
    int y = 0;
    gtk_widget_translate_coordinates(widget, entry->canvas, int(event->x), int(event->y), &x, &y);
    panel->sendForeignMouseDown(presenterMouseEvent(*panel, x, y, event->state, uptime(entry), *number));
    return FALSE;
}

gboolean GtkPresenterEvents::crossing(GtkWidget* widget, GdkEventCrossing* event, gpointer data)
{
    // The canvas passes its entry; a web surface finds it on the widget (gone once released).
    auto* entry = data ? static_cast<GtkPresenter::PanelWindow*>(data)
                       : static_cast<GtkPresenter::PanelWindow*>(g_object_get_data(G_OBJECT(widget), presenterEntryKey));
    // Crossings into and out of the widget's own child windows move nothing. The window itself
    // is left only when the pointer goes to another window; the canvas and the web surfaces are
    // left for one another too, where the pointer still is over the content.
    if (entry && event->detail != GDK_NOTIFY_INFERIOR)
        pointerMoved(entry, event->x_root, event->y_root, widget == entry->window && event->type == GDK_LEAVE_NOTIFY,
            event->state, uptime(entry));
    return FALSE;
}

gboolean GtkPresenterEvents::scroll(GtkWidget*, GdkEventScroll* event, gpointer data)
{
    auto* entry = static_cast<GtkPresenter::PanelWindow*>(data);
    auto panel = entry->panel.lock();
    if (!panel)
        return FALSE;
    ScrollEvent scroll { { event->x, panel->frame().size.height - event->y }, 0, 0, uptime(entry) };
    // A wheel notch is 10 points; y upward, as the model's scrolls run.
    switch (event->direction) {
    case GDK_SCROLL_UP:
        scroll.deltaY = 10;
        break;
    case GDK_SCROLL_DOWN:
        scroll.deltaY = -10;
        break;
    case GDK_SCROLL_LEFT:
        scroll.deltaX = 10;
        break;
    case GDK_SCROLL_RIGHT:
        scroll.deltaX = -10;
        break;
    case GDK_SCROLL_SMOOTH:
        scroll.deltaX = -event->delta_x * 10;
        scroll.deltaY = -event->delta_y * 10;
        break;
    }
    panel->sendScrollWheel(scroll);
    return TRUE;
}

gboolean GtkPresenterEvents::key(GtkWidget*, GdkEventKey* event, gpointer data)
{
    auto* entry = static_cast<GtkPresenter::PanelWindow*>(data);
    auto panel = entry->panel.lock();
    if (!panel)
        return FALSE;
    // A foreign surface that has the focus (a web page the user clicked into) has the key first,
    // as the first responder would; what it leaves (a web view hands an unhandled key back to the
    // window) goes on to the panel's views.
    if (GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(entry->window))) {
        const bool foreignFocus = std::ranges::any_of(entry->foreign, [focus](const auto& surface) {
            return focus == surface.second || gtk_widget_is_ancestor(focus, surface.second);
        });
        if (foreignFocus && gtk_window_propagate_key_event(GTK_WINDOW(entry->window), event))
            return TRUE;
    }
    const bool press = event->type == GDK_KEY_PRESS;
    // The key's first level: the key without its modifiers.
    guint keyval = event->keyval;
    gdk_keymap_translate_keyboard_state(gdk_keymap_get_for_display(entry->presenter->m_impl->display),
        event->hardware_keycode, GdkModifierType(0), event->group, &keyval, nullptr, nullptr, nullptr);
    std::uint32_t flags = GtkInputTables::modifierFlags(event->state);
    if (const auto flag = GtkInputTables::modifierFlagOfKey(keyval)) {
        // The state is the one before the event: the flags after it are what flagsChanged says.
        flags = press ? (flags | flag) : (flags & ~flag);
        const auto code = GtkInputTables::keyCode(keyval);
        panel->sendFlagsChanged({ code.value_or(0), "", flags });
        return TRUE;
    }
    const auto code = GtkInputTables::keyCode(keyval);
    if (!code)
        return FALSE;
    std::string characters;
    if (const gunichar character = gdk_keyval_to_unicode(keyval)) {
        gchar utf8[8] = {};
        characters.assign(utf8, std::size_t(g_unichar_to_utf8(character, utf8)));
    }
    const KeyEvent key { *code, characters, flags };
    if (press)
        panel->sendKeyDown(key);
    else
        panel->sendKeyUp(key);
    return TRUE;
}

gboolean GtkPresenterEvents::configure(GtkWidget*, GdkEventConfigure* event, gpointer data)
{
    auto* entry = static_cast<GtkPresenter::PanelWindow*>(data);
    auto panel = entry->panel.lock();
    if (!panel || entry->popup)
        return FALSE;
    // Where the window manager or the user put the window: the panel follows.
    const PixelRect rect { event->x, event->y, event->width, event->height };
    if (entry->placed && *entry->placed == rect)
        return FALSE;
    entry->placed = rect;
    panel->setFrame(toGlobal(rect, presenterMainMonitor(entry->presenter->m_impl->display)));
    return FALSE;
}

gboolean GtkPresenterEvents::windowState(GtkWidget*, GdkEventWindowState* event, gpointer data)
{
    auto* entry = static_cast<GtkPresenter::PanelWindow*>(data);
    if (auto panel = entry->panel.lock();
        panel && (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) && !(event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN))
        panel->fullScreenExited();
    return FALSE;
}

gboolean GtkPresenterEvents::deleteEvent(GtkWidget*, GdkEvent*, gpointer data)
{
    auto* entry = static_cast<GtkPresenter::PanelWindow*>(data);
    if (auto panel = entry->panel.lock())
        panel->performClose();
    return TRUE;
}

} // namespace orvek::platform::gtk

#include "Platform/UIGtk/GtkPresenterState.h"

#include "Platform/Async/MainLoop.h"

#include <algorithm>

namespace orvek::platform::gtk {

void GtkPresenterEvents::mapped(GtkWidget*, gpointer data)
{
    auto* entry = static_cast<GtkPresenter::PanelWindow*>(data);
    entry->presenter->m_impl->restackPosted = false;
    restackSoon(*entry->presenter);
}

void GtkPresenterEvents::restackSoon(GtkPresenter& presenter)
{
    auto& state = *presenter.m_impl;
    if (state.restackPosted)
        return;
    state.restackPosted = true;
    MainLoop::shared().post([weak = state.self] {
        if (auto self = weak.lock()) {
            self->m_impl->restackPosted = false;
            restack(*self);
        }
    });
}

// The root window's child that holds `window` (the window itself, or a window manager's frame).
// The frame is the window manager's and goes away when it lets go of our window (an unmap, the
// manager ending): the walk runs under GDK's error trap, and a window that vanished meanwhile
// ends it with none instead of ending the process through GDK's handler of untrapped errors.
Window GtkPresenterEvents::topAncestor(Display* display, Window window)
{
    GdkDisplay* owner = gdk_x11_lookup_xdisplay(display);
    if (owner)
        gdk_x11_display_error_trap_push(owner);
    Window found = 0;
    Window current = window;
    for (int depth = 0; depth < 16 && current; ++depth) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, current, &root, &parent, &children, &count))
            break;
        if (children)
            XFree(children);
        if (parent == root) {
            found = current;
            break;
        }
        current = parent;
    }
    if (owner && gdk_x11_display_error_trap_pop(owner) != 0)
        return 0;
    return found;
}

std::vector<PresenterStackedWindow> GtkPresenterEvents::stackedWindows(GtkPresenter& presenter)
{
    auto& state = *presenter.m_impl;
    std::vector<PresenterStackedWindow> windows;
    for (const auto& panel : state.windows->visibleBackToFront()) {
        auto* entry = presenterEntryOf(state.panels, *panel);
        if (!entry || !entry->shown)
            continue;
        Window parent = 0;
        if (const auto* parentPanel = panel->parentPanel()) {
            if (auto* parentEntry = presenterEntryOf(state.panels, *parentPanel))
                parent = presenterXid(parentEntry->window);
        }
        windows.push_back({ presenterXid(entry->window), entry->popup, parent });
    }
    return windows;
}

// The X round trips of a restack (one or more per titled window, one on the root) are not repeated
// on every synchronisation (the HUD's meter makes 30 a second while recording): a change of the
// stacking that is not ours reaches restackSoon() through the root window's events.
void GtkPresenterEvents::restackIfChanged(GtkPresenter& presenter)
{
    const auto& last = presenter.m_impl->restackedFor;
    if (last && *last == stackedWindows(presenter))
        return;
    restack(presenter);
}

// Raises the visible popups in level order (a child right above its parent) when they are not
// already above our other windows in that order.
void GtkPresenterEvents::restack(GtkPresenter& presenter)
{
    auto& state = *presenter.m_impl;
    Display* display = gdk_x11_display_get_xdisplay(state.display);
    state.restackedFor = stackedWindows(presenter);
    // Our visible windows back to front by level and the order they were brought front.
    std::vector<std::shared_ptr<Panel>> popups;
    std::vector<Window> others;
    for (const auto& panel : state.windows->visibleBackToFront()) {
        auto* entry = presenterEntryOf(state.panels, *panel);
        if (!entry || !entry->shown)
            continue;
        if (entry->popup)
            popups.push_back(panel);
        else if (Window top = topAncestor(display, presenterXid(entry->window)))
            others.push_back(top);
    }
    if (popups.empty())
        return;
    // Each child right after its parent.
    std::vector<std::shared_ptr<Panel>> ordered;
    std::function<void(const std::shared_ptr<Panel>&)> emit = [&](const std::shared_ptr<Panel>& panel) {
        ordered.push_back(panel);
        for (const auto& child : popups) {
            if (child->parentPanel() == panel.get())
                emit(child);
        }
    };
    for (const auto& panel : popups) {
        auto* parent = panel->parentPanel();
        const bool parentIsPopup = std::any_of(popups.begin(), popups.end(), [&](const auto& p) { return p.get() == parent; });
        if (!parentIsPopup)
            emit(panel);
    }
    std::vector<Window> wanted;
    for (const auto& panel : ordered) {
        if (auto* entry = presenterEntryOf(state.panels, *panel))
            wanted.push_back(presenterXid(entry->window));
    }
    // The stacking now, bottom to top.
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        state.restackedFor.reset();
        return;
    }
    std::vector<Window> stack(children, children + count);
    if (children)
        XFree(children);
    auto position = [&](Window window) {
        return std::find(stack.begin(), stack.end(), window) - stack.begin();
    };
    bool inOrder = true;
    std::ptrdiff_t highestOther = -1;
    for (Window other : others)
        highestOther = std::max(highestOther, position(other));
    std::ptrdiff_t previous = highestOther;
    for (Window window : wanted) {
        const auto at = position(window);
        if (at <= previous) {
            inOrder = false;
            break;
        }
        previous = at;
    }
    if (inOrder)
        return;
    for (Window window : wanted)
        XRaiseWindow(display, window);
    XFlush(display);
}

GdkFilterReturn presenterRootFilter(GdkXEvent* xevent, GdkEvent*, gpointer data)
{
    const auto* event = static_cast<XEvent*>(xevent);
    // A reparenting counts too: a window the window manager let go of comes back to the root on top.
    if (event->type == ConfigureNotify || event->type == MapNotify || event->type == CirculateNotify
        || event->type == ReparentNotify)
        GtkPresenterEvents::restackSoon(*static_cast<GtkPresenter*>(data));
    return GDK_FILTER_CONTINUE;
}

} // namespace orvek::platform::gtk

/*
 * Carries files out of a panel's window by drag and drop. beginDrag() starts the GTK drag and
 * files its record in the presenter's drags map under the drag context, by which the canvas's
 * signal handlers find it again. dragDataGet() serves the URIs, dragFailed() only marks the
 * record, and dragEnd() removes it and reports the outcome; GTK emits drag-failed before drag-end,
 * so the mark is there in time. A drag that cannot start is answered with none through the main
 * loop, not from inside the call.
 */
#include "Platform/UIGtk/GtkPresenterState.h"

#include "Platform/Async/MainLoop.h"

#include <cmath>

namespace orvek::platform::gtk {

GdkDragAction GtkPresenterEvents::dragActions(DragOperation operations)
{
    // Copy and generic share one GDK action, so a request for both sets a single bit. A result of
    // 0 makes beginDrag() refuse the drag.
    int actions = 0;
    if (includes(operations, DragOperation::copy) || includes(operations, DragOperation::generic))
        actions |= GDK_ACTION_COPY;
    if (includes(operations, DragOperation::move))
        actions |= GDK_ACTION_MOVE;
    if (includes(operations, DragOperation::link))
        actions |= GDK_ACTION_LINK;
    if (includes(operations, DragOperation::private_))
        actions |= GDK_ACTION_PRIVATE;
    return GdkDragAction(actions);
}

DragOperation GtkPresenterEvents::dragOperation(GdkDragAction action)
{
    // Matches one exact action: 0 (nothing selected) or several bits at once give none. A generic
    // drag comes back as copy.
    switch (action) {
    case GDK_ACTION_COPY:
    case GDK_ACTION_DEFAULT:
        return DragOperation::copy;
    case GDK_ACTION_MOVE:
        return DragOperation::move;
    case GDK_ACTION_LINK:
        return DragOperation::link;
    case GDK_ACTION_PRIVATE:
        return DragOperation::private_;
    default:
        return DragOperation::none;
    }
}

// Starts an XDND drag of the request's files as "text/uri-list" from the panel's window.
void GtkPresenterEvents::beginDrag(GtkPresenter& presenter, DragRequest request, std::function<void(DragOperation)> ended)
{
    auto& state = *presenter.m_impl;
    auto it = state.panels.find(request.windowNumber);
    auto panel = it == state.panels.end() ? nullptr : it->second->panel.lock();
    const GdkDragAction actions = dragActions(request.allowedOperations);
    if (!panel || !actions) {
        MainLoop::shared().post([ended] { ended(DragOperation::none); });
        return;
    }
    PresenterDrag drag;
    for (const auto& item : request.items) {
        // An empty item has no URI: a destination sees only the files.
        if (!item.file)
            continue;
        // A path that is not absolute gives null here, and its item is left out.
        if (gchar* uri = g_filename_to_uri(item.file->c_str(), nullptr, nullptr)) {
            drag.uris.emplace_back(uri);
            g_free(uri);
        }
    }
    drag.ended = std::move(ended);
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_uri_targets(targets, 0);
    // This is a copy that must be freed below, or null when no event is being handled.
    GdkEvent* current = gtk_get_current_event();
    // GTK counts y downward from the top: in a panel 600 high, a start at y 580 becomes 20. The
    // button is the one buttonPress() last stored.
    GdkDragContext* context = gtk_drag_begin_with_coordinates(it->second->canvas, targets, actions,
        it->second->pressButton, current, int(std::lround(request.startInWindow.x)),
        int(std::lround(panel->frame().size.height - request.startInWindow.y)));
    if (current)
        gdk_event_free(current);
    gtk_target_list_unref(targets);
    if (!context) {
        // The callback already moved into the record, so it is answered from there.
        MainLoop::shared().post([ended = std::move(drag.ended)] { ended(DragOperation::none); });
        return;
    }
    state.drags[context] = std::move(drag);
}

void GtkPresenterEvents::dragDataGet(GtkWidget*, GdkDragContext* context, GtkSelectionData* data, guint, guint, gpointer user)
{
    auto& state = *static_cast<GtkPresenter::PanelWindow*>(user)->presenter->m_impl;
    auto it = state.drags.find(context);
    if (it == state.drags.end())
        return;
    std::vector<gchar*> uris;
    for (auto& uri : it->second.uris)
        uris.push_back(uri.data());
    // GTK expects a null-terminated array; the pointers borrow the record's strings, which outlive
    // the call.
    uris.push_back(nullptr);
    gtk_selection_data_set_uris(data, uris.data());
}

gboolean GtkPresenterEvents::dragFailed(GtkWidget*, GdkDragContext* context, GtkDragResult, gpointer user)
{
    auto& state = *static_cast<GtkPresenter::PanelWindow*>(user)->presenter->m_impl;
    if (auto it = state.drags.find(context); it != state.drags.end())
        it->second.failed = true;
    // No animation of the icon flying back: the drag is over.
    return TRUE;
}

void GtkPresenterEvents::dragEnd(GtkWidget*, GdkDragContext* context, gpointer user)
{
    auto& state = *static_cast<GtkPresenter::PanelWindow*>(user)->presenter->m_impl;
    auto it = state.drags.find(context);
    if (it == state.drags.end())
        return;
    // A failed drag reports none whatever action was last selected.
    const auto operation = it->second.failed ? DragOperation::none : dragOperation(gdk_drag_context_get_selected_action(context));
    // The record goes before the callback runs, so the callback may start another drag without
    // disturbing this iterator.
    auto ended = std::move(it->second.ended);
    state.drags.erase(it);
    if (ended)
        ended(operation);
}

void PresenterDragSource::beginDrag(DragRequest request, std::function<void(DragOperation)> ended)
{
    // The lock keeps the presenter alive through the call.
    if (auto presenter = m_presenter.lock()) {
        GtkPresenterEvents::beginDrag(*presenter, std::move(request), std::move(ended));
        return;
    }
    MainLoop::shared().post([ended = std::move(ended)] { ended(DragOperation::none); });
}

} // namespace orvek::platform::gtk

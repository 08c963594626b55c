/*
 * Shows alerts as GTK message dialogs and reports the index of the button that ended each one.
 * present() files an entry under a new token and posts gtkAlertShow(), which builds the dialog;
 * its "response" or "destroy" handler then goes through gtkAlertFinish(), which posts the step
 * that removes the entry and runs the completion. The entry in the shared map is what keeps an
 * alert alive: once it is erased, steps still queued for its token find nothing and do nothing.
 * Posted steps and signal handlers hold the state weakly, so they also stop working once the
 * presenter is gone.
 */
#include "Platform/UIGtk/GtkAlertPresenter.h"

#include "Platform/Async/MainLoop.h"
#include "Platform/UI/Panel.h"
#include "Platform/UIGtk/GtkPresenter.h"

#include <gtk/gtk.h>

#include <map>

namespace orvek::platform::gtk {

struct GtkAlertPresenter::State {
    struct Entry {
        std::weak_ptr<Panel> panel;
        Alert alert;
        Completion completion;
        // The dialog while it shows; null before it is made and once it ended (completion posted).
        GtkWidget* dialog = nullptr;
    };
    std::weak_ptr<GtkPresenter> presenter;
    std::map<Token, Entry> alerts;
    // Starts at 1, so the 0 a GtkAlertLink defaults to matches no alert.
    Token next = 1;
};

namespace {

// What a dialog's signal handlers reach the presenter's state through.
struct GtkAlertLink {
    std::weak_ptr<GtkAlertPresenter::State> state;
    AlertPresenter::Token token = 0;
};

// GLib calls this when the signal's closure is finalised. Every connection therefore needs a link
// of its own; one shared by two signals would be deleted twice.
void gtkAlertFreeLink(gpointer data, GClosure*)
{
    delete static_cast<GtkAlertLink*>(data);
}

// Runs the alert's completion on a later turn of the main loop, unless it was closed meanwhile.
void gtkAlertFinish(const std::shared_ptr<GtkAlertPresenter::State>& state, AlertPresenter::Token token,
    std::optional<std::size_t> button)
{
    MainLoop::shared().post([weak = std::weak_ptr(state), token, button] {
        auto state = weak.lock();
        if (!state)
            return;
        auto found = state->alerts.find(token);
        if (found == state->alerts.end())
            return;
        // The completion is moved out and its entry erased before the call, so it may itself
        // present or close alerts without touching an entry that is still in use.
        auto completion = std::move(found->second.completion);
        state->alerts.erase(found);
        if (completion)
            completion(button);
    });
}

void gtkAlertResponded(GtkDialog* dialog, int response, gpointer data)
{
    const auto* link = static_cast<const GtkAlertLink*>(data);
    auto state = link->state.lock();
    if (!state)
        return;
    auto found = state->alerts.find(link->token);
    if (found == state->alerts.end() || found->second.dialog != GTK_WIDGET(dialog))
        return;
    // Response ids of the buttons are their indexes, while GTK's own ids are negative. With two
    // buttons, 1 answers index 1, and GTK_RESPONSE_DELETE_EVENT (-4) leaves this empty, which
    // means dismissed.
    std::optional<std::size_t> button;
    if (response >= 0 && std::size_t(response) < found->second.alert.buttons.size())
        button = std::size_t(response);
    // Cleared before the destroy, which emits "destroy" synchronously: gtkAlertDestroyed() then
    // sees another dialog value and returns. Otherwise it would post a dismissal ahead of the real
    // answer.
    found->second.dialog = nullptr;
    gtk_widget_destroy(GTK_WIDGET(dialog));
    gtkAlertFinish(state, link->token, button);
}

// A dialog destroyed by someone else (its parent window went away) ends its alert dismissed.
void gtkAlertDestroyed(GtkWidget* dialog, gpointer data)
{
    const auto* link = static_cast<const GtkAlertLink*>(data);
    auto state = link->state.lock();
    if (!state)
        return;
    auto found = state->alerts.find(link->token);
    if (found == state->alerts.end() || found->second.dialog != dialog)
        return;
    found->second.dialog = nullptr;
    gtkAlertFinish(state, link->token, std::nullopt);
}

void gtkAlertShow(const std::shared_ptr<GtkAlertPresenter::State>& state, AlertPresenter::Token token)
{
    auto found = state->alerts.find(token);
    if (found == state->alerts.end() || found->second.dialog)
        return;
    auto presenter = state->presenter.lock();
    if (!presenter) {
        // The entry is still there, so the completion runs with no button rather than being lost.
        gtkAlertFinish(state, token, std::nullopt);
        return;
    }
    GtkWidget* parent = nullptr;
    if (auto panel = found->second.panel.lock()) {
        parent = presenter->window(*panel);
        if (!parent) {
            // The panel may have no GTK window yet; synchronising gives the presenter a chance to
            // make it. If there is still none, the dialog shows without a parent.
            presenter->synchronize();
            parent = presenter->window(*panel);
        }
    }
    // synchronize() may have run code that closed the alert.
    found = state->alerts.find(token);
    if (found == state->alerts.end())
        return;
    auto& entry = found->second;

    // The title goes through "%s" because this parameter is a printf format: a title such as "50%
    // done" must not be parsed as one.
    GtkWidget* dialog = gtk_message_dialog_new(parent ? GTK_WINDOW(parent) : nullptr,
        GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_OTHER,
        GTK_BUTTONS_NONE, "%s", entry.alert.title.c_str());
    // With no parent to take the screen from, the dialog would open on the default display, which
    // need not be the presenter's.
    if (!parent)
        gtk_window_set_screen(GTK_WINDOW(dialog), gdk_display_get_default_screen(presenter->display()));
    gtk_window_set_title(GTK_WINDOW(dialog), entry.alert.title.c_str());
    if (!entry.alert.message.empty())
        gtk_message_dialog_format_secondary_text(
            GTK_MESSAGE_DIALOG(dialog), "%s", entry.alert.message.c_str());
    for (std::size_t index = 0; index < entry.alert.buttons.size(); ++index) {
        GtkWidget* button
            = gtk_dialog_add_button(GTK_DIALOG(dialog), entry.alert.buttons[index].c_str(), int(index));
        // gtk_dialog_add_button() reads underscores as mnemonics; with that off, the label is set
        // again so that "a_b" shows as written.
        gtk_button_set_use_underline(GTK_BUTTON(button), FALSE);
        gtk_button_set_label(GTK_BUTTON(button), entry.alert.buttons[index].c_str());
    }
    if (!entry.alert.buttons.empty())
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    // A modal dialog takes the input of every window of its window group. In a group of its own
    // with its parent, it blocks that window only: the application's other windows and panels (the
    // recording HUD, a completion notice) keep working while it shows.
    GtkWindowGroup* group = nullptr;
    if (parent && gtk_window_has_group(GTK_WINDOW(parent))) {
        // The parent may already have a group, for instance from an earlier alert on the same
        // panel. The extra reference makes both branches own one, which the unref below gives up;
        // the group then lives on through its member windows.
        group = GTK_WINDOW_GROUP(g_object_ref(gtk_window_get_group(GTK_WINDOW(parent))));
    } else {
        group = gtk_window_group_new();
        if (parent)
            gtk_window_group_add_window(group, GTK_WINDOW(parent));
    }
    gtk_window_group_add_window(group, GTK_WINDOW(dialog));
    g_object_unref(group);
    // Recorded before the handlers are connected, since both ignore a dialog that is not the
    // entry's current one.
    entry.dialog = dialog;
    g_signal_connect_data(dialog, "response", G_CALLBACK(gtkAlertResponded),
        new GtkAlertLink { state, token }, gtkAlertFreeLink, GConnectFlags(0));
    g_signal_connect_data(dialog, "destroy", G_CALLBACK(gtkAlertDestroyed), new GtkAlertLink { state, token },
        gtkAlertFreeLink, GConnectFlags(0));
    gtk_window_present(GTK_WINDOW(dialog));
}

} // namespace

GtkAlertPresenter::GtkAlertPresenter(std::weak_ptr<GtkPresenter> presenter)
    : m_state(std::make_shared<State>())
{
    m_state->presenter = std::move(presenter);
}

GtkAlertPresenter::~GtkAlertPresenter()
{
    // The entries are moved out first, so the "destroy" handlers run below find an empty map and
    // post no completion. The clear() makes sure of that, as a moved-from map is not guaranteed to
    // be empty.
    auto alerts = std::move(m_state->alerts);
    m_state->alerts.clear();
    for (auto& [token, entry] : alerts) {
        if (entry.dialog)
            gtk_widget_destroy(entry.dialog);
    }
}

AlertPresenter::Token GtkAlertPresenter::present(
    const std::shared_ptr<Panel>& panel, const Alert& alert, Completion completion)
{
    const Token token = m_state->next++;
    m_state->alerts.emplace(token, State::Entry { panel, alert, std::move(completion) });
    // The token is returned before any dialog exists. A close() before this runs erases the entry,
    // and gtkAlertShow() then makes nothing.
    MainLoop::shared().post([weak = std::weak_ptr(m_state), token] {
        if (auto state = weak.lock())
            gtkAlertShow(state, token);
    });
    return token;
}

// Drops the alert without running its completion, even when a button was already pressed and the
// finishing step is still queued. An unknown or finished token is ignored.
void GtkAlertPresenter::close(Token token)
{
    auto found = m_state->alerts.find(token);
    if (found == m_state->alerts.end())
        return;
    GtkWidget* dialog = found->second.dialog;
    // Erased before the dialog is destroyed, so gtkAlertDestroyed() finds no entry and does not
    // report a dismissal.
    m_state->alerts.erase(found);
    if (dialog)
        gtk_widget_destroy(dialog);
}

} // namespace orvek::platform::gtk

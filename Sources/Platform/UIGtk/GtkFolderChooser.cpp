/*
 * Asks the user for a folder with a GTK file chooser dialog and posts the answer to the main loop.
 * A chooser either borrows a display that is already driven, or comes from open(), which connects
 * to a display, drives GLib on the main loop and takes both down again in the destructor. Each
 * open dialog has a heap-allocated Pending, listed in a shared map and freed either by the
 * response handler or by the destructor of an owning chooser. DisplayFolderChooser puts off open()
 * until the first question.
 */
#include "Platform/UIGtk/GtkFolderChooser.h"

#include "Platform/Async/Asio.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/MainLoop.h"
#include "Platform/UIGtk/GLibMainContextDriver.h"
#include "Platform/UIGtk/GtkStartup.h"

#include <gtk/gtk.h>

#include <clocale>

namespace orvek::platform::gtk {

// What a dialog's response handler owns until the answer is sent.
struct GtkFolderChooser::Pending {
    FolderChooser::Completion completion;
    // Weak, so a dialog that outlives its chooser can still answer; it just has no map left to
    // leave.
    std::weak_ptr<std::map<GtkWidget*, Pending*>> open;
};

namespace {

void folderChooserResponded(GtkDialog* dialog, int response, gpointer data)
{
    // Takes over the Pending, which is freed when the handler returns. That can happen only once,
    // because the handler also destroys the dialog that could respond again.
    std::unique_ptr<GtkFolderChooser::Pending> pending(static_cast<GtkFolderChooser::Pending*>(data));
    if (auto open = pending->open.lock()) {
        // Delisted before it is freed, or the chooser's destructor would delete it a second time.
        open->erase(GTK_WIDGET(dialog));
    }
    std::optional<std::filesystem::path> folder;
    if (response == GTK_RESPONSE_ACCEPT) {
        // Null when the selection has no local file name; the answer is then empty even though the
        // user accepted.
        if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            folder = std::filesystem::path(name);
            g_free(name);
        }
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
    // Posted so that the completion runs outside GTK's signal emission, after the dialog is
    // destroyed. It carries all it needs and does not depend on the chooser.
    asio::post(mainExecutor(), [completion = std::move(pending->completion), folder = std::move(folder)] {
        if (completion) {
            completion(folder);
        }
    });
}

} // namespace

GtkFolderChooser::GtkFolderChooser(GdkDisplay* display)
    : m_display(display)
    , m_open(std::make_shared<std::map<GtkWidget*, Pending*>>())
{
}

// Answers null when the name is empty, GTK does not start, the display does not open or the GLib
// context cannot be acquired.
std::shared_ptr<GtkFolderChooser> GtkFolderChooser::open(const std::string& display)
{
    if (display.empty()) {
        return nullptr;
    }
    // Starting GTK sets the process's locale from the environment; a process that only asks this
    // question keeps the C locale it writes its numbers in.
    const std::string locale = std::setlocale(LC_ALL, nullptr);
    const bool started = startGtk();
    // Restored before the result is looked at, so a failed start leaves the locale unchanged too.
    // The name was copied into a string because later setlocale() calls may overwrite the one
    // returned.
    std::setlocale(LC_ALL, locale.c_str());
    if (!started) {
        return nullptr;
    }
    GdkDisplay* opened = gdk_display_open(display.c_str());
    if (!opened) {
        return nullptr;
    }
    // GTK reads its settings from the default display; the dialogs are put on this one.
    if (!gdk_display_manager_get_default_display(gdk_display_manager_get())) {
        gdk_display_manager_set_default_display(gdk_display_manager_get(), opened);
    }
    auto driver = GLibMainContextDriver::start(MainLoop::shared().executor());
    if (!driver) {
        // No chooser owns the connection yet, so it has to be closed here.
        gdk_display_close(opened);
        return nullptr;
    }
    auto chooser = std::make_shared<GtkFolderChooser>(opened);
    // From here on the destructor closes the display and stops the driver.
    chooser->m_ownsDisplay = true;
    chooser->m_driver = std::move(driver);
    return chooser;
}

GtkFolderChooser::~GtkFolderChooser()
{
    if (!m_ownsDisplay) {
        // The presenter's connection: its dialogs answer on their own, through what they hold.
        return;
    }
    for (auto [dialog, pending] : *m_open) {
        // Disconnected before the Pending is deleted, so no handler can reach freed memory.
        // Questions still open at this point end without their completions being called.
        g_signal_handlers_disconnect_by_data(dialog, pending);
        delete pending;
        gtk_widget_destroy(dialog);
    }
    m_open->clear();
    gdk_display_flush(m_display);
    // Lets GTK finish the destruction it queued before the connection closes (bounded: a source
    // that is always ready must not hold the teardown).
    for (int round = 0; round < 100 && g_main_context_iteration(nullptr, FALSE); ++round) {
    }
    // Stopped before the display closes, so the driver no longer waits on the connection's
    // descriptor when it goes away.
    m_driver->stop();
    gdk_display_close(m_display);
}

void GtkFolderChooser::choose(const FolderQuestion& question, Completion completion)
{
    GtkWidget* dialog = gtk_file_chooser_dialog_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
        "_Cancel", GTK_RESPONSE_CANCEL, question.prompt.c_str(), GTK_RESPONSE_ACCEPT, nullptr);
    if (m_display) {
        gtk_window_set_screen(GTK_WINDOW(dialog), gdk_display_get_default_screen(m_display));
    }
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
    gtk_file_chooser_set_create_folders(chooser, question.canCreateDirectories ? TRUE : FALSE);
    // Limits the choice to local files, since the answer is read back as a file name.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (!question.directory.empty()) {
        gtk_file_chooser_set_current_folder(chooser, question.directory.c_str());
    }
    if (!question.message.empty()) {
        GtkWidget* label = gtk_label_new(question.message.c_str());
        gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
        gtk_box_pack_start(GTK_BOX(content), label, FALSE, FALSE, 6);
        // Packing puts the label after the chooser widget; position 0 moves it above.
        gtk_box_reorder_child(GTK_BOX(content), label, 0);
        // Shown explicitly, because presenting the window does not show children added to it.
        gtk_widget_show(label);
    }
    auto* pending = new Pending { std::move(completion), m_open };
    // Listed before the dialog is presented, so the destructor can find and free it if no response
    // ever comes.
    m_open->emplace(dialog, pending);
    g_signal_connect(dialog, "response", G_CALLBACK(folderChooserResponded), pending);
    gtk_window_present(GTK_WINDOW(dialog));
}

DisplayFolderChooser::DisplayFolderChooser(std::string display)
    : m_display(std::move(display))
{
}

void DisplayFolderChooser::choose(const FolderQuestion& question, Completion completion)
{
    // The chooser is kept for later questions. A failed open leaves it null, so the next question
    // tries the display again.
    if (!m_chooser) {
        m_chooser = GtkFolderChooser::open(m_display);
    }
    if (m_chooser) {
        m_chooser->choose(question, std::move(completion));
    } else {
        cancellingFolderChooser()->choose(question, std::move(completion));
    }
}

// Only stores the name: no connection is made, and no failure shows, until a question is asked.
std::shared_ptr<FolderChooser> folderChooserForDisplay(const std::string& display)
{
    return std::make_shared<DisplayFolderChooser>(display);
}

} // namespace orvek::platform::gtk

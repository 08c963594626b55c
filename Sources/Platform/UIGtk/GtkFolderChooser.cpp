#include "Platform/UIGtk/GtkFolderChooser.h"

#include "Platform/Async/Asio.h"
#include "Platform/Async/Executors.h"

#include <gtk/gtk.h>

namespace orvek::platform::gtk {

namespace {

// What the dialog's response handler owns until the answer is sent.
struct FolderChooserPending {
    FolderChooser::Completion completion;
};

void folderChooserResponded(GtkDialog* dialog, int response, gpointer data)
{
    std::unique_ptr<FolderChooserPending> pending(static_cast<FolderChooserPending*>(data));
    std::optional<std::filesystem::path> folder;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            folder = std::filesystem::path(name);
            g_free(name);
        }
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
    asio::post(mainExecutor(), [completion = std::move(pending->completion), folder = std::move(folder)] {
        if (completion) {
            completion(folder);
        }
    });
}

} // namespace

GtkFolderChooser::GtkFolderChooser(GdkDisplay* display)
    : m_display(display)
{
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
        gtk_box_reorder_child(GTK_BOX(content), label, 0);
        gtk_widget_show(label);
    }
    auto* pending = new FolderChooserPending { std::move(completion) };
    g_signal_connect(dialog, "response", G_CALLBACK(folderChooserResponded), pending);
    gtk_window_present(GTK_WINDOW(dialog));
}

} // namespace orvek::platform::gtk

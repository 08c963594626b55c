#pragma once

// The folder chooser of a process with a display: a GTK folder dialog on the display the
// presenter opened. The question's prompt labels the accept button, its message stands above the
// file list, the dialog starts in the question's folder and may make new folders when the
// question allows it. The dialog is not modal to the main loop: choose() returns at once and the
// answer is posted to the main loop when the user accepts, cancels or closes the dialog.
//
// Executors: main loop (which drives GLib's main context, GLibMainContextDriver).

#include "Platform/UI/FolderChooser.h"

typedef struct _GdkDisplay GdkDisplay;

namespace orvek::platform::gtk {

class GtkFolderChooser final : public FolderChooser {
public:
    // `display`: the presenter's, open for as long as the chooser is used.
    explicit GtkFolderChooser(GdkDisplay* display);
    void choose(const FolderQuestion& question, Completion completion) override;

private:
    GdkDisplay* m_display;
};

} // namespace orvek::platform::gtk

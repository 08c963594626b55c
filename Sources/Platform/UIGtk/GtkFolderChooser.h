#pragma once

// The folder chooser of a process with a display: a GTK folder dialog. The question's prompt
// labels the accept button, its message stands above the file list, the dialog starts in the
// question's folder and may make new folders when the question allows it. The dialog is not modal
// to the main loop: choose() returns at once and the answer is posted to the main loop when the
// user accepts, cancels or closes the dialog.
//
// Two ways to have one:
//   - On the display a presenter opened (the window application): the presenter's connection and
//     its GLib driver serve the dialogs.
//   - open(display): a connection of the chooser's own, for a process that shows no GTK window
//     otherwise (the Electron back end). It starts GTK (keeping the process's locale), opens the
//     display and drives GLib's main context on the main loop for as long as the chooser lives;
//     destroying the chooser closes the dialogs still open (their answers never come) and then
//     the connection.
// folderChooserForDisplay() makes the choice for a process without a presenter: GTK's chooser
// when a display is named and opens, else the cancelling chooser (FolderChooser.h). It starts GTK
// and opens the display only when the first question comes: starting GTK on a display loads the
// X server's GL stack (tens of megabytes) into a process that may never ask.
//
// Executors: main loop (which drives GLib's main context, GLibMainContextDriver).

#include "Platform/UI/FolderChooser.h"

#include <map>
#include <memory>
#include <string>

typedef struct _GdkDisplay GdkDisplay;
typedef struct _GtkWidget GtkWidget;

namespace orvek::platform::gtk {

class GLibMainContextDriver;

class GtkFolderChooser final : public FolderChooser {
public:
    // `display`: the presenter's, open for as long as the chooser is used.
    explicit GtkFolderChooser(GdkDisplay* display);
    // A chooser with its own connection to the X display `display`; nullptr when GTK cannot start,
    // the display does not open, or GLib's main context is already run by another thread.
    [[nodiscard]] static std::shared_ptr<GtkFolderChooser> open(const std::string& display);
    ~GtkFolderChooser() override;
    GtkFolderChooser(const GtkFolderChooser&) = delete;
    GtkFolderChooser& operator=(const GtkFolderChooser&) = delete;

    void choose(const FolderQuestion& question, Completion completion) override;

    struct Pending;

private:
    GdkDisplay* m_display;
    // Only for a connection of the chooser's own.
    bool m_ownsDisplay = false;
    std::shared_ptr<GLibMainContextDriver> m_driver;
    // The dialogs still open and what their response handlers own; shared with those handlers,
    // which take their dialog out when it answers.
    std::shared_ptr<std::map<GtkWidget*, Pending*>> m_open;
};

// GTK's chooser on `display` (an X display name such as ":1"), opened at the first question, or the
// cancelling chooser's answer when the name is empty or the chooser cannot be opened there (tried
// again at the next question).
class DisplayFolderChooser final : public FolderChooser {
public:
    explicit DisplayFolderChooser(std::string display);

    void choose(const FolderQuestion& question, Completion completion) override;

    // Whether GTK's chooser is open on the display (its connection made).
    [[nodiscard]] bool isOpen() const { return m_chooser != nullptr; }

private:
    const std::string m_display;
    std::shared_ptr<GtkFolderChooser> m_chooser;
};

[[nodiscard]] std::shared_ptr<FolderChooser> folderChooserForDisplay(const std::string& display);

} // namespace orvek::platform::gtk

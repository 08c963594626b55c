#pragma once

// The alerts of a process with a display: a GTK message dialog, modal and transient for the GTK
// window of the alert's panel (GtkPresenter::window()) and modal to that window only (the two share
// a window group of their own, so the application's other windows keep taking input), titled with the alert's title (as the
// window's title and its bold primary text), the message below it, one button per label (the
// first is the default, answering Return; labels are taken as written, without mnemonics).
//
// present() returns at once; the dialog is made on the next turn of the main loop, when the panel's
// window exists (the presenter is synchronised first when it does not yet). A button ends the
// alert with its index; Escape, the window manager's close and the dialog going away with its
// parent end it dismissed. The dialog is destroyed when it ends and by close(); its completion is
// then posted to the main loop. Destroying the alert presenter destroys its open dialogs without
// completions. It keeps the GTK presenter weakly: without it, alerts end dismissed.
//
// Executors: main loop (which drives GLib's main context, GLibMainContextDriver).

#include "Platform/UI/AlertPresenter.h"

#include <memory>

namespace orvek::platform::gtk {

class GtkPresenter;

class GtkAlertPresenter final : public AlertPresenter {
public:
    explicit GtkAlertPresenter(std::weak_ptr<GtkPresenter> presenter);
    ~GtkAlertPresenter() override;
    GtkAlertPresenter(const GtkAlertPresenter&) = delete;
    GtkAlertPresenter& operator=(const GtkAlertPresenter&) = delete;

    Token present(const std::shared_ptr<Panel>& panel, const Alert& alert, Completion completion) override;
    void close(Token token) override;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace orvek::platform::gtk

#pragma once

// A panel presenter for tests of window drags on a real X server: it forwards every request to the
// GTK presenter and counts the window drags that began (once one did, GDK holds the pointer and
// the pointer's moves drag the window).

#include "Platform/UI/Panel.h"
#include "Platform/UIGtk/GtkPresenter.h"

namespace orvek::testing {

class GtkPresenterDragWatch final : public platform::PanelPresenter {
public:
    explicit GtkPresenterDragWatch(platform::gtk::GtkPresenter& presenter)
        : m_presenter(presenter)
    {
    }
    void panelNeedsUpdate(platform::Panel& panel) override { m_presenter.panelNeedsUpdate(panel); }
    void beginMoveDrag(platform::Panel& panel, const platform::MouseEvent& event) override
    {
        m_presenter.beginMoveDrag(panel, event);
        ++drags;
    }
    void miniaturize(platform::Panel& panel) override { m_presenter.miniaturize(panel); }
    void zoom(platform::Panel& panel) override { m_presenter.zoom(panel); }

    int drags = 0;

private:
    platform::gtk::GtkPresenter& m_presenter;
};

} // namespace orvek::testing

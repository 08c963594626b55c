#pragma once

// An area of the main window's top band that drags the window: MainPaneDragView accepts the
// first click even while its window is inactive, and a mouse-down in it hands the event to the
// panel's window drag (Panel::performWindowDrag(), the presenter's move).
//
// Main loop only.

#include "Platform/UI/Element.h"
#include "Platform/UI/View.h"

namespace orvek {

class MainPaneDragView final : public platform::View {
public:
    MainPaneDragView();

    bool acceptsFirstMouse() const override { return true; }
    // A mouse-down here can move the window.
    [[nodiscard]] bool mouseDownCanMoveWindow() const { return true; }
    void mouseDown(const platform::MouseEvent& event) override;
};

struct MainPaneDragRegion {
    [[nodiscard]] platform::ui::Element body() const;
};

} // namespace orvek

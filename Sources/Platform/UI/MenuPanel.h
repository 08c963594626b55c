#pragma once

// A menu in a panel of its own, placed at exact coordinates above the application's windows: a
// column of items (a title with an action, enabled or not, normal or destructive) and dividers.
//
// A click on an enabled item performs it and closes the menu; a click on a disabled item or a
// divider does nothing; Escape, or a mouse-button down on any other panel of the application,
// closes it without an action. The menu takes keys while open and gives them back when it closes.
// Views open menus through Element::contextMenu() (a right click, at the pointer) and menu()
// (a button that opens its menu below itself).
//
// Main loop only.

#include "Platform/UI/MenuItem.h"
#include "Platform/UI/Panel.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvek::platform {

class MenuPanel final : public Panel {
public:
    // Above every other level of the application's panels.
    static constexpr int menuLevel = 2000;
    static constexpr double rowHeight = 22;
    static constexpr double dividerHeight = 9;
    static constexpr double minimumWidth = 120;
    static constexpr const char* panelIdentifier = "menu";

    // Opens a menu whose top-left corner is at `topLeft` (global points, origin at the bottom
    // left), closing any other open menu first. The caller owns the panel (like every panel); it
    // stays listed among the application's windows until it closes or goes.
    static std::shared_ptr<MenuPanel> open(
        const std::shared_ptr<ApplicationWindows>& windows, std::vector<MenuItem> items, ScreenPoint topLeft);
    // Closes every open menu of `windows` without an action.
    static void closeAll(const ApplicationWindows& windows);

    MenuPanel(std::shared_ptr<ApplicationWindows> windows, ScreenRect frame, std::vector<MenuItem> items);

    const std::vector<MenuItem>& items() const { return m_items; }
    // Performs the item at `index` and closes the menu; false (and nothing done) for a divider, a
    // disabled item or an index past the end.
    bool choose(std::size_t index);

    bool canBecomeKey() const override { return true; }
    bool canBecomeMain() const override { return false; }
    bool isMenu() const override { return true; }
    bool performKeyEquivalent(const KeyEvent& event) override;
    void close() override;

private:
    std::vector<MenuItem> m_items;
    std::weak_ptr<Panel> m_previousKey; // the key panel when the menu opened
};

} // namespace orvek::platform

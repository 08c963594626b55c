/*
 * Builds a menu as a small panel sized from its items, with its rows as buttons in a ViewHost.
 * open() closes earlier menus, measures, creates the panel, installs the rows and takes the keys.
 * A click on a row leads to choose(), which closes the panel before running the item's action,
 * while Escape comes through performKeyEquivalent() and only closes. Both end in close(), which
 * hands the keys back to the panel that open() remembered.
 */
#include "Platform/UI/MenuPanel.h"

#include "Platform/Graphics/TextMeasurer.h"
#include "Platform/UI/KeyShortcut.h"
#include "Platform/UI/ViewHost.h"

#include <algorithm>
#include <cmath>

namespace orvek::platform {

namespace {

const GraphicsFont menuFont { "Inter", 13, GraphicsFont::Weight::regular, false, "" };
constexpr GraphicsColor menuBackground { 0.17, 0.17, 0.17, 0.98 };
constexpr GraphicsColor menuText { 1, 1, 1, 0.9 };
constexpr GraphicsColor menuDestructive { 1, 0.27, 0.23, 1 };
constexpr GraphicsColor menuHighlight { 1, 1, 1, 0.1 };
constexpr GraphicsColor menuDividerColor { 1, 1, 1, 0.12 };
constexpr double menuPadding = 12;
constexpr double menuInset = 4; // above the first and below the last row

// Must add up the same heights the rows are built with in open(). Two items around a divider give
// 2 * 4 + 22 + 9 + 22 = 61 points.
double menuHeight(const std::vector<MenuItem>& items)
{
    double height = 2 * menuInset;
    for (const auto& item : items)
        height += item.isDivider ? MenuPanel::dividerHeight : MenuPanel::rowHeight;
    return height;
}

// The widest title plus its padding decides, with 120 as the floor: a title 150.3 points wide
// gives 174.3, rounded up to 175.
double menuWidth(const std::vector<MenuItem>& items)
{
    double width = MenuPanel::minimumWidth;
    for (const auto& item : items) {
        if (!item.isDivider)
            width = std::max(width, TextMeasurer::shared().measure(item.title, menuFont, {}).width + 2 * menuPadding);
    }
    return std::ceil(width);
}

} // namespace

std::shared_ptr<MenuPanel> MenuPanel::open(
    const std::shared_ptr<ApplicationWindows>& windows, std::vector<MenuItem> items, ScreenPoint topLeft)
{
    closeAll(*windows);
    const double width = menuWidth(items);
    const double height = menuHeight(items);
    // Screen y grows upwards, so the origin is the bottom edge: a top at 500 and a height of 61
    // put it at 439.
    auto panel = std::make_shared<MenuPanel>(
        windows, ScreenRect { { topLeft.x, topLeft.y - height }, { width, height } }, std::move(items));
    // The panel holds the host and the host its closures, so a strong pointer in them would be a
    // cycle that keeps the menu alive.
    std::weak_ptr<MenuPanel> weak = panel;
    auto host = ui::ViewHost::create({ 0, 0, width, height }, [weak, width] {
        auto menu = weak.lock();
        if (!menu)
            return ui::Element();
        std::vector<ui::Element> rows;
        for (std::size_t index = 0; index < menu->items().size(); ++index) {
            const auto& item = menu->items()[index];
            if (item.isDivider) {
                rows.push_back(ui::color(menuDividerColor).frame(width - 2 * menuInset, 1).frame(width, dividerHeight));
                continue;
            }
            const auto textColor = item.role == MenuItem::Role::destructive ? menuDestructive : menuText;
            const bool enabled = item.enabled;
            const auto title = item.title;
            rows.push_back(ui::button(
                [title, textColor, enabled, width](const ui::ButtonConfiguration& state) {
                    return ui::text(title, menuFont)
                        .foregroundColor(enabled ? textColor : textColor.opacity(0.35))
                        .padding({ 0, menuPadding, 0, menuPadding })
                        .frame(width - 2 * menuInset, rowHeight, ui::alignment::leading)
                        .background(ui::roundedRectangle(4).fill(
                            state.hovered && state.enabled ? menuHighlight : GraphicsColor { 0, 0, 0, 0 }))
                        .frame(width, rowHeight);
                },
                [weak, index] {
                    if (auto owner = weak.lock())
                        (void)owner->choose(index);
                })
                               .disabled(!enabled)
                               .accessibilityLabel(title));
        }
        return ui::vstack(std::move(rows), ui::HorizontalAlignment::center, 0)
            .padding({ menuInset, 0, menuInset, 0 })
            .background(ui::roundedRectangle(6).fill(menuBackground));
    });
    panel->setContentView(host);
    panel->setIdentifier(panelIdentifier);
    panel->setLevel(menuLevel);
    panel->setOpaque(false);
    // Must come before makeKeyAndOrderFront(), which replaces the key window with this menu.
    for (const auto& candidate : windows->windows()) {
        if (candidate.get() == windows->keyWindow())
            panel->m_previousKey = candidate;
    }
    panel->makeKeyAndOrderFront();
    return panel;
}

void MenuPanel::closeAll(const ApplicationWindows& windows)
{
    // windows() returns a list of its own, so close() may take panels out of the registry during
    // the loop.
    for (const auto& panel : windows.windows()) {
        if (auto menu = std::dynamic_pointer_cast<MenuPanel>(panel))
            menu->close();
    }
}

MenuPanel::MenuPanel(std::shared_ptr<ApplicationWindows> windows, ScreenRect frame, std::vector<MenuItem> items)
    : Panel(std::move(windows), frame)
    , m_items(std::move(items))
{
}

bool MenuPanel::choose(std::size_t index)
{
    if (index >= m_items.size() || m_items[index].isDivider || !m_items[index].enabled)
        return false;
    // Closing may drop the last outside reference, so the panel is held until the end. The action
    // runs after close(), once the keys have gone back, so it can open another menu without this
    // one closing it.
    auto keep = shared_from_this();
    auto action = m_items[index].action;
    close();
    if (action)
        action();
    return true;
}

bool MenuPanel::performKeyEquivalent(const KeyEvent& event)
{
    if (event.keyCode == ui::KeyShortcut::escapeKeyCode) {
        close();
        return true;
    }
    return false;
}

void MenuPanel::close()
{
    if (isClosed())
        return;
    // Read first, because Panel::close() clears the key window. A menu that no longer has the keys
    // must not move them.
    const bool wasKey = isKeyWindow();
    Panel::close();
    // The keys go back where they were.
    if (auto previous = m_previousKey.lock(); wasKey && previous && previous->isVisible() && !previous->isClosed())
        previous->makeKeyAndOrderFront();
}

} // namespace orvek::platform

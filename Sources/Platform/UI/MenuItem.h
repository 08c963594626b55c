#pragma once

// One entry of a menu (MenuPanel.h): a titled item with its action, or a divider. Plain values.

#include <functional>
#include <string>

namespace orvek::platform {

struct MenuItem {
    enum class Role { normal, destructive };

    std::string title;
    std::function<void()> action;
    bool enabled = true;
    Role role = Role::normal;
    bool isDivider = false;

    [[nodiscard]] static MenuItem divider()
    {
        MenuItem item;
        item.isDivider = true;
        return item;
    }
};

} // namespace orvek::platform

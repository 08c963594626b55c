#pragma once

// The menu-bar item of the window application on X11: a status icon in the system tray
// (XEmbed, through GTK's status icon) with the display name as its tooltip, the scene's symbol as
// its image and the scene's menu (WindowScene::menuBarMenu()) on a click.
//
// It is shown only when the X server has a tray manager (an owner of "_NET_SYSTEM_TRAY_S<n>" for
// the default screen); otherwise create() writes one line on standard error and returns null. The
// menu is built afresh from `menu()` at every click, so its labels and enabled states follow the
// model; update() redraws the image when the symbol changed. Menu actions run on a later turn of
// the main loop, outside GTK's signal handling.
//
// Main loop only; the GTK presenter's display must stay open while the item lives.

#include "Platform/Images/ImageFile.h"
#include "Platform/UI/MenuItem.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GdkDisplay GdkDisplay;
typedef struct _GtkStatusIcon GtkStatusIcon;
typedef struct _GtkWidget GtkWidget;

namespace orvek {

class MenuBarItem {
public:
    struct Content {
        std::string title;
        std::function<std::string()> symbol;
        std::function<std::vector<platform::MenuItem>()> menu;
    };

    static constexpr int iconSize = 22;

    [[nodiscard]] static std::unique_ptr<MenuBarItem> create(GdkDisplay* display, Content content);
    [[nodiscard]] static bool hasTrayManager(GdkDisplay* display);
    // The image of a symbol at `pixels` square: "record.circle.fill" a filled disc in a ring,
    // any other name its design symbol glyph, white on transparent.
    [[nodiscard]] static std::optional<platform::images::Image> symbolImage(std::string_view symbol, int pixels);

    ~MenuBarItem();
    MenuBarItem(const MenuBarItem&) = delete;
    MenuBarItem& operator=(const MenuBarItem&) = delete;

    void update();

    explicit MenuBarItem(Content content);

private:
    void popUp();

    Content m_content;
    GtkStatusIcon* m_icon = nullptr;
    GtkWidget* m_menu = nullptr;
    std::string m_shownSymbol;
};

} // namespace orvek

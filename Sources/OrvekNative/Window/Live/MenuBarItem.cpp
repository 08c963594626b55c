/*
 * Puts an icon in the X11 system tray and opens a menu from it. create() checks for a tray
 * manager, connects the icon's signals and draws the first image. After that, update() redraws
 * when the symbol's name changes, and popUp() rebuilds the menu on each activation. A chosen entry
 * does not run inside GTK's handler: its action is posted to the main loop.
 */
#include "OrvekNative/Window/Live/MenuBarItem.h"

#include "OrvekNative/Design/DesignSymbol.h"
#include "Platform/Async/MainLoop.h"
#include "Platform/UI/ViewHost.h"
#include "Platform/UI/ViewRenderer.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>

#include <iostream>

// GTK's status icon is deprecated in GTK 3 but remains its XEmbed system-tray client; nothing
// newer speaks that protocol.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace orvek {

namespace {

// A menu entry's action, owned by its GTK item.
struct MenuBarAction {
    std::function<void()> action;
};

void menuBarActionFree(gpointer data)
{
    delete static_cast<MenuBarAction*>(data);
}

void menuBarActivated(GtkMenuItem*, gpointer data)
{
    // Copies the action rather than moving it out, because the GTK item still owns the original.
    // The posted copy therefore survives if the menu is destroyed before it runs.
    auto action = static_cast<MenuBarAction*>(data)->action;
    if (action) {
        platform::MainLoop::shared().post(std::move(action));
    }
}

// Returns a pixbuf the caller must unref. g_bytes_new copies the pixels, so the image may go away
// afterwards. Rows are tightly packed RGBA: a 22-pixel-wide image has a stride of 88 bytes.
GdkPixbuf* menuBarPixbuf(const platform::images::Image& image)
{
    auto* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
    auto* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
        static_cast<int>(image.height), static_cast<int>(image.width * 4));
    g_bytes_unref(bytes);
    return pixbuf;
}

} // namespace

bool MenuBarItem::hasTrayManager(GdkDisplay* display)
{
    if (!display || !GDK_IS_X11_DISPLAY(display)) {
        return false;
    }
    Display* x = gdk_x11_display_get_xdisplay(display);
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
    // False creates the atom if it does not exist yet, so the selection's owner alone decides the
    // result. On default screen 0 the name is "_NET_SYSTEM_TRAY_S0".
    Atom selection = XInternAtom(x, name.c_str(), False);
    return XGetSelectionOwner(x, selection) != None;
}

std::optional<platform::images::Image> MenuBarItem::symbolImage(std::string_view symbol, int pixels)
{
    namespace ui = platform::ui;
    const double side = pixels;
    const platform::GraphicsColor white { 1, 1, 1, 1 };
    std::string name(symbol);
    auto host = ui::ViewHost::create({ 0, 0, side, side }, [name, side, white] {
        if (name == "record.circle.fill") {
            // At side 22 the disc is inset by 5.5 on each edge, leaving it 11 across inside the
            // ring.
            return ui::zstack({ ui::circle().stroke(white, 2).padding(2), ui::circle().fill(white).padding(side / 4) })
                .frame(side, side);
        }
        return DesignSymbol { name, side }.body().foregroundColor(white).frame(side, side);
    });
    return platform::ViewRenderer::render(*host, 1);
}

std::unique_ptr<MenuBarItem> MenuBarItem::create(GdkDisplay* display, Content content)
{
    if (!hasTrayManager(display)) {
        std::cerr << "Orvek: the X server has no system tray; the menu-bar item is not shown.\n";
        return nullptr;
    }
    auto item = std::make_unique<MenuBarItem>(std::move(content));
    item->m_icon = gtk_status_icon_new();
    gtk_status_icon_set_title(item->m_icon, item->m_content.title.c_str());
    gtk_status_icon_set_tooltip_text(item->m_icon, item->m_content.title.c_str());
    // The handlers hold this raw pointer. It stays valid when the unique_ptr is moved, and the
    // destructor disconnects them.
    auto* self = item.get();
    const auto popUp = +[](GtkStatusIcon*, gpointer data) { static_cast<MenuBarItem*>(data)->popUp(); };
    const auto popUpMenu = +[](GtkStatusIcon*, guint, guint, gpointer data) { static_cast<MenuBarItem*>(data)->popUp(); };
    g_signal_connect(item->m_icon, "activate", G_CALLBACK(popUp), self);
    g_signal_connect(item->m_icon, "popup-menu", G_CALLBACK(popUpMenu), self);
    item->update();
    gtk_status_icon_set_visible(item->m_icon, TRUE);
    return item;
}

MenuBarItem::MenuBarItem(Content content)
    : m_content(std::move(content))
{
}

MenuBarItem::~MenuBarItem()
{
    if (m_menu) {
        gtk_widget_destroy(m_menu);
        g_object_unref(m_menu);
    }
    if (m_icon) {
        // Another holder of a reference could keep the icon alive past the unref, and its signals
        // would then reach a destroyed object.
        g_signal_handlers_disconnect_by_data(m_icon, this);
        g_object_unref(m_icon);
    }
}

void MenuBarItem::update()
{
    if (!m_icon || !m_content.symbol) {
        return;
    }
    auto symbol = m_content.symbol();
    if (symbol == m_shownSymbol) {
        return;
    }
    // Recorded before rendering, so a symbol that yields no image keeps the previous icon and is
    // not tried again until the name changes.
    m_shownSymbol = symbol;
    if (auto image = symbolImage(symbol, iconSize)) {
        auto* pixbuf = menuBarPixbuf(*image);
        gtk_status_icon_set_from_pixbuf(m_icon, pixbuf);
        g_object_unref(pixbuf);
    }
}

void MenuBarItem::popUp()
{
    if (m_menu) {
        // The last menu is kept until the next click or the destructor; destroying it also frees
        // its entries' actions.
        gtk_widget_destroy(m_menu);
        g_object_unref(m_menu);
    }
    m_menu = gtk_menu_new();
    // Takes a reference of its own, matched by the unref that follows each destroy.
    g_object_ref_sink(m_menu);
    for (auto& entry : m_content.menu ? m_content.menu() : std::vector<platform::MenuItem> {}) {
        GtkWidget* widget = entry.isDivider ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(entry.title.c_str());
        if (!entry.isDivider) {
            gtk_widget_set_sensitive(widget, entry.enabled);
            // The closure's destroy notify deletes the MenuBarAction along with the handler.
            g_signal_connect_data(widget, "activate", G_CALLBACK(menuBarActivated),
                new MenuBarAction { std::move(entry.action) }, [](gpointer data, GClosure*) { menuBarActionFree(data); },
                GConnectFlags(0));
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(m_menu), widget);
    }
    gtk_widget_show_all(m_menu);
    gtk_menu_popup_at_pointer(GTK_MENU(m_menu), nullptr);
}

} // namespace orvek

#pragma GCC diagnostic pop

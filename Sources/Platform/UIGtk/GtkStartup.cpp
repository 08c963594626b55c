#include "Platform/UIGtk/GtkStartup.h"

#include <gtk/gtk.h>

namespace orvek::platform::gtk {

bool startGtk()
{
    static const bool ready = [] {
        gdk_set_allowed_backends("x11");
        return gtk_parse_args(nullptr, nullptr) != FALSE;
    }();
    return ready;
}

} // namespace orvek::platform::gtk

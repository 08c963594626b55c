#include "Platform/UIGtk/GtkStartup.h"

#include <cstdlib>
#include <gtk/gtk.h>

namespace orvek::platform::gtk {

namespace {

// Nothing here draws with OpenGL: views draw with Cairo and web views run without hardware
// acceleration. GDK would still load the system's GL driver when it opens a display, only to pick
// GL-capable visuals, and Mesa's software driver leaves allocations behind that LeakSanitizer
// reports from a module already unloaded at exit (so no suppression can name it). GDK reads this
// variable when GTK starts; a value the user set stays. Set before main(), while no other thread
// can read the environment.
[[maybe_unused]] const bool glLeftOff = setenv("GDK_GL", "disable", 0) == 0;

} // namespace

bool startGtk()
{
    static const bool ready = [] {
        gdk_set_allowed_backends("x11");
        return gtk_parse_args(nullptr, nullptr) != FALSE;
    }();
    return ready;
}

} // namespace orvek::platform::gtk

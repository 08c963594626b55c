#pragma once

// GTK's one-time start for this process: the X11 back end only, and GTK initialised without
// opening the environment's display (each user of GTK opens the display it is given). Whether GTK
// could be started; the answer of the first call holds for the process. Main thread.

namespace orvek::platform::gtk {

[[nodiscard]] bool startGtk();

} // namespace orvek::platform::gtk

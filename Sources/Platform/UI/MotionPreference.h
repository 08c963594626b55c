#pragma once

// The desktop's reduce-motion accessibility setting.
//
// GNOME keeps it as the GSettings key "enable-animations" of the schema
// "org.gnome.desktop.interface": animations switched off means motion is to be reduced. Where that
// schema or key is not installed the answer is false (animate). The value is read anew at every
// call, so a change in the desktop settings shows at the next read; the application stores it in
// ApplicationWindows::setReducesMotion(), where views read it. Any thread.

namespace orvek::platform {

[[nodiscard]] bool systemReducesMotion();

} // namespace orvek::platform

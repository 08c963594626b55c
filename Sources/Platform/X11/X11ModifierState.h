#pragma once

// The modifier flags (ModifierFlags.h) of an X event's modifier state: Shift, Control, Mod1 as
// option, Mod4 (Super) as command and Lock as caps lock. Num Lock (Mod2) has no flag; fn has no
// key on X11.

#include <cstdint>

namespace orvek::platform {

[[nodiscard]] std::uint64_t modifierFlagsOfX11State(unsigned state);

} // namespace orvek::platform

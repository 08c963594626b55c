/*
 * Tests each modifier bit of an X state mask on its own, so ShiftMask | ControlMask yields both
 * flags, and bits without a test here, such as the button bits, are dropped.
 */
#include "Platform/X11/X11ModifierState.h"

#include "Platform/Events/ModifierFlags.h"

#include <X11/X.h>

namespace orvek::platform {

std::uint64_t modifierFlagsOfX11State(unsigned state)
{
    std::uint64_t flags = 0;
    if (state & ShiftMask)
        flags |= ModifierFlags::shift;
    if (state & ControlMask)
        flags |= ModifierFlags::control;
    if (state & Mod1Mask)
        flags |= ModifierFlags::option;
    if (state & Mod4Mask)
        flags |= ModifierFlags::command;
    if (state & LockMask)
        flags |= ModifierFlags::capsLock;
    return flags;
}

} // namespace orvek::platform

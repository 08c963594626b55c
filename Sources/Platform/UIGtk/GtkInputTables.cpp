/*
 * Stateless lookups from X11 input values to the view tree's. A key or button without a
 * counterpart gives nullopt, which keeps "no button" apart from button 0, while the modifier
 * functions give 0.
 */
#include "Platform/UIGtk/GtkInputTables.h"

#include "Platform/Events/KeyCodeTable.h"
#include "Platform/Events/ModifierFlags.h"

#include <X11/keysym.h>

namespace orvek::platform::gtk {

std::optional<std::uint16_t> GtkInputTables::keyCode(std::uint32_t keysym)
{
    // Upper-case letters share the key of their lower case (the table names the key's first level).
    if (keysym >= XK_A && keysym <= XK_Z)
        keysym = keysym - XK_A + XK_a;
    // XK_Z (0x5a) arrives here as XK_z (0x7a); a keysym outside A to Z is looked up unchanged.
    return KeyCodeTable::keyCode(keysym);
}

std::optional<int> GtkInputTables::buttonNumber(unsigned x11Button)
{
    switch (x11Button) {
    case 1:
        return 0;
    case 3:
        return 1;
    case 2:
        return 2;
    case 8:
        return 3;
    case 9:
        return 4;
    default:
        return std::nullopt;
    }
}

std::uint32_t GtkInputTables::modifierFlags(unsigned x11State)
{
    // Bits are tested one by one: a state of 5 gives shift and control together, and bits not
    // tested here are dropped.
    std::uint32_t flags = 0;
    if (x11State & shiftMask)
        flags |= ModifierFlags::shift;
    if (x11State & controlMask)
        flags |= ModifierFlags::control;
    if (x11State & mod1Mask)
        flags |= ModifierFlags::option;
    if (x11State & lockMask)
        flags |= ModifierFlags::capsLock;
    return flags;
}

std::uint32_t GtkInputTables::modifierFlagOfKey(std::uint32_t keysym)
{
    switch (keysym) {
    case XK_Shift_L:
    case XK_Shift_R:
        return ModifierFlags::shift;
    case XK_Control_L:
    case XK_Control_R:
        return ModifierFlags::control;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
        return ModifierFlags::option;
    case XK_Caps_Lock:
        return ModifierFlags::capsLock;
    // GtkPresenterEvents::key() takes 0 to mean an ordinary key and goes on to send key down or up
    // instead of a flags change.
    default:
        return 0;
    }
}

} // namespace orvek::platform::gtk

#pragma once

// The GTK presenter's input tables: from X11's terms (keysyms, button numbers, modifier state
// bits) to the view tree's (virtual key codes of KeyCodeTable.h, button numbers of MouseEvent,
// ModifierFlags.h).
//
// - Keys: the keysym of the key's first level (the key without modifiers) through KeyCodeTable,
//   so Control+Z is key code 6 with Control whatever the layout's level for z.
// - Buttons: X11's 1 (left) → 0, 3 (right) → 1, 2 (middle) → 2, 8 (back) → 3, 9 (forward) → 4;
//   4 to 7 are the scroll wheel, no button.
// - Modifiers: Shift → shift, Control → control, Mod1 → option, Lock → caps lock. Super is left
//   out: inside our windows Command is Control, and Super belongs to the global hot keys.
//
// Pure functions; any thread.

#include <cstdint>
#include <optional>

namespace orvek::platform::gtk {

struct GtkInputTables {
    // X11 state bits (ShiftMask 1, LockMask 2, ControlMask 4, Mod1Mask 8).
    static constexpr unsigned shiftMask = 1U << 0;
    static constexpr unsigned lockMask = 1U << 1;
    static constexpr unsigned controlMask = 1U << 2;
    static constexpr unsigned mod1Mask = 1U << 3;

    [[nodiscard]] static std::optional<std::uint16_t> keyCode(std::uint32_t keysym);
    [[nodiscard]] static std::optional<int> buttonNumber(unsigned x11Button);
    [[nodiscard]] static std::uint32_t modifierFlags(unsigned x11State);
    // The flag a modifier key's keysym holds (Shift_L → shift, …), 0 for other keys.
    [[nodiscard]] static std::uint32_t modifierFlagOfKey(std::uint32_t keysym);
};

} // namespace orvek::platform::gtk

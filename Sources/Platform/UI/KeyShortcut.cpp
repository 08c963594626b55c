/*
 * Compares a key event with a shortcut, the key code first and then the four modifier bits that
 * count.
 */
#include "Platform/UI/KeyShortcut.h"

namespace orvek::platform::ui {

bool KeyShortcut::matches(const KeyEvent& event) const
{
    if (event.keyCode != keyCode)
        return false;
    constexpr auto relevant = ModifierFlags::shift | ModifierFlags::control | ModifierFlags::option | ModifierFlags::command;
    const auto held = event.modifierFlags & relevant;
    const auto wanted = modifiers & relevant;
    if (held == wanted)
        return true;
    // Command+Shift becomes Control+Shift here, and the held keys must equal that exactly.
    if (wanted & ModifierFlags::command)
        return held == ((wanted & ~ModifierFlags::command) | ModifierFlags::control);
    return false;
}

} // namespace orvek::platform::ui

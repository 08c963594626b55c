#pragma once

// A keyboard shortcut of a control: a key (a virtual key code of KeyCodeTable.h) and the modifier
// keys held with it (ModifierFlags.h).
//
// One rule matches shortcuts everywhere in the view tree: the event's modifier keys (caps lock and
// fn left out) must be exactly the shortcut's, except that a shortcut naming Command also answers
// Control in its place, as Linux desktops write ⌘ shortcuts with Control (⌘Z answers Control+Z).
// Events keep their real flags: only the matching is lenient.

#include "Platform/UI/View.h"

#include <cstdint>

namespace orvek::platform::ui {

struct KeyShortcut {
    std::uint16_t keyCode = 0;
    std::uint32_t modifiers = 0;

    static constexpr std::uint16_t returnKeyCode = 36;
    static constexpr std::uint16_t escapeKeyCode = 53;
    static constexpr std::uint16_t spaceKeyCode = 49;

    // Return (the default action), Escape (cancel) and Space, without modifiers.
    [[nodiscard]] static KeyShortcut defaultAction() { return { returnKeyCode, 0 }; }
    [[nodiscard]] static KeyShortcut cancelAction() { return { escapeKeyCode, 0 }; }
    [[nodiscard]] static KeyShortcut space() { return { spaceKeyCode, 0 }; }

    [[nodiscard]] bool matches(const KeyEvent& event) const;

    bool operator==(const KeyShortcut&) const = default;
};

} // namespace orvek::platform::ui

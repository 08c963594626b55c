#pragma once

// The modifier bits of keyboard and pointer event flags, with the values of the macOS event flags
// that the product's key codes and shortcut rules are written against.
//
// Views read them from the events a panel routes (32-bit flags); the session's event taps
// (EventTapHub.h) carry them in 64-bit flags. Caps lock is a bit of its own that the shortcut
// rules ignore: modifierKeys is the union of the five bits that modifier keys hold.

#include <cstdint>

namespace orvek::platform {

struct ModifierFlags {
    static constexpr std::uint32_t capsLock = 1u << 16;
    static constexpr std::uint32_t shift = 1u << 17;
    static constexpr std::uint32_t control = 1u << 18;
    static constexpr std::uint32_t option = 1u << 19;
    static constexpr std::uint32_t command = 1u << 20;
    static constexpr std::uint32_t fn = 1u << 23;

    // Shift, control, option, command and fn (0x9E0000).
    static constexpr std::uint32_t modifierKeys = shift | control | option | command | fn;
};

} // namespace orvek::platform

#pragma once

// Bounded, checked reads of window properties on any of the process's X connections. A window
// that vanished, a property of another type or format, or one that is missing reads as nothing
// (X errors go to the trap of XErrorTrap.h, never to the default handler).
//
// Executors: any thread that may use the connection it is given.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace orvek::platform {

// The 32-bit values of a property of `type`, at most `maximumLength` of them.
[[nodiscard]] std::vector<unsigned long> readX11Cardinals(
    _XDisplay* display, unsigned long window, unsigned long name, unsigned long type, long maximumLength);
// The bytes of an 8-bit property of `type` (at most 4 KiB).
[[nodiscard]] std::optional<std::string> readX11Text(
    _XDisplay* display, unsigned long window, unsigned long name, unsigned long type);
// A window's title: _NET_WM_NAME (UTF-8), else WM_NAME.
[[nodiscard]] std::optional<std::string> readX11WindowTitle(_XDisplay* display, unsigned long window);
// A window's process: _NET_WM_PID, when it is a valid process identifier.
[[nodiscard]] std::optional<std::int32_t> readX11WindowProcess(_XDisplay* display, unsigned long window);

} // namespace orvek::platform

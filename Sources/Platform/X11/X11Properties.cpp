/*
 * Reads window properties through one checked helper, which returns raw bytes with the format and
 * item count the server reported. The two general readers then accept only the format they can
 * interpret, and the title and process lookups build on them. Failure travels up as an empty
 * result.
 */
#include "Platform/X11/X11Properties.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "Platform/X11/XErrorTrap.h"

namespace orvek::platform {

namespace {

// Bounded property read: at most `maximumLength` 32-bit units.
std::optional<std::vector<unsigned char>> readX11Property(
    Display* display, Window window, Atom name, Atom type, int& format, unsigned long& count, long maximumLength)
{
    Atom actualType = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // Set up before the request, so that a BadWindow error for a vanished window lands here and
    // makes failed() true.
    XErrorTrap trap(display);
    int status = XGetWindowProperty(
        display, window, name, 0, maximumLength, False, type, &actualType, &format, &count, &remaining, &data);
    // Owned from here on, so that the early return below frees Xlib's buffer too.
    std::unique_ptr<unsigned char, int (*)(void*)> owned(data, XFree);
    // A property of another type still returns Success, with the real type and no items, so the
    // type needs its own test.
    if (trap.failed() || status != 0 /* Success */ || actualType != type || !data)
        return std::nullopt;
    // Xlib hands out format 32 items as longs, whatever their size: with 8-byte longs, 3 items
    // take 24 bytes, not 12.
    std::size_t unit = format == 32 ? sizeof(long) : std::size_t(format / 8);
    return std::vector<unsigned char>(data, data + count * unit);
}

} // namespace

std::vector<unsigned long> readX11Cardinals(
    _XDisplay* display, unsigned long window, unsigned long name, unsigned long type, long maximumLength)
{
    int format = 0;
    unsigned long count = 0;
    auto bytes = readX11Property(display, window, name, type, format, count, maximumLength);
    std::vector<unsigned long> values;
    if (bytes && format == 32) {
        values.resize(count);
        std::memcpy(values.data(), bytes->data(), count * sizeof(long));
    }
    return values;
}

std::optional<std::string> readX11Text(_XDisplay* display, unsigned long window, unsigned long name, unsigned long type)
{
    int format = 0;
    unsigned long count = 0;
    // The limit counts 4-byte units, so text is cut after 4096 bytes.
    auto bytes = readX11Property(display, window, name, type, format, count, 1024);
    if (!bytes || format != 8)
        return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

std::optional<std::string> readX11WindowTitle(_XDisplay* display, unsigned long window)
{
    auto title = readX11Text(display, window, XInternAtom(display, "_NET_WM_NAME", False), XInternAtom(display, "UTF8_STRING", False));
    // The fallback depends on whether the first read succeeded, not on its text: an empty title
    // that was read is kept.
    return title ? title : readX11Text(display, window, XA_WM_NAME, XA_STRING);
}

std::optional<std::int32_t> readX11WindowProcess(_XDisplay* display, unsigned long window)
{
    auto pid = readX11Cardinals(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 1);
    // Zero and values that would turn negative in the signed result are refused.
    if (pid.empty() || pid.front() == 0 || pid.front() > 0x7FFFFFFF)
        return std::nullopt;
    return static_cast<std::int32_t>(pid.front());
}

} // namespace orvek::platform

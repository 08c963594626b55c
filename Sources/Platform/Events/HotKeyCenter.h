#pragma once

// System-wide hot keys: key combinations that reach this application while any application is in
// front, and never reach the application in front.
//
// A caller installs one handler for hot-key-pressed events with an untyped user-data pointer, then
// registers combinations (a virtual key code of KeyCodeTable.h and a mask of the modifier bits
// below) under a hot-key id of its choosing. Each press of a registered combination calls the
// installed handlers, newest first, with an event whose id parameter names the registration,
// until one answers something other than hotKeyEventNotHandled. The handler reads the id with
// readHotKeyID(); an event may lack it (the read then fails).
//
// Statuses are the system's numbers, so callers compare them with the constants below:
// registering a combination that another registration holds answers hotKeyExists; a combination
// the system keeps for itself answers hotKeyInvalid.
//
// Lifetime of the user data: once removeHandler() returns, the handler is never called again, so
// an owner that removes its handler before it goes never sees a call into freed memory. A handler
// may register, unregister, install and remove (its own included).
//
// Back ends: the process's centre (systemHotKeyCenter()) is the X11 one (HotKeyCenterX11.h), which
// grabs the keys on the root window, when the display opens, the in-process model
// (HotKeyCenterModel.h) otherwise; tests drive the model.
//
// Executors: the main loop. Install, register and remove there; handlers run there.

#include <cstdint>
#include <memory>
#include <optional>

namespace orvek::platform {

class HotKeyCenter;

using HotKeyStatus = std::int32_t;

inline constexpr HotKeyStatus hotKeyNoError = 0;
inline constexpr HotKeyStatus hotKeyParameterNotFound = -9870;
inline constexpr HotKeyStatus hotKeyEventNotHandled = -9874;
inline constexpr HotKeyStatus hotKeyExists = -9878;
inline constexpr HotKeyStatus hotKeyInvalid = -9879;

// Modifier bits of a registration.
struct HotKeyModifiers {
    static constexpr std::uint32_t command = 0x100;
    static constexpr std::uint32_t shift = 0x200;
    static constexpr std::uint32_t option = 0x800;
    static constexpr std::uint32_t control = 0x1000;
};

// A four-character code as one number, first character in the high byte: "QZHK".
[[nodiscard]] constexpr std::uint32_t fourCharacterCode(const char (&code)[5])
{
    return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16)
        | (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

// The identity of a registration: the registrant's signature and its own number.
struct HotKeyID {
    std::uint32_t signature = 0;
    std::uint32_t id = 0;

    bool operator==(const HotKeyID&) const = default;
};

// One hot-key-pressed event. `hotKeyID` is its id parameter; an event without one cannot be read.
struct HotKeyEvent {
    std::optional<HotKeyID> hotKeyID;
};

// Reads the id parameter of an event; nothing when the event has none.
[[nodiscard]] inline std::optional<HotKeyID> readHotKeyID(const HotKeyEvent& event)
{
    return event.hotKeyID;
}

// A handler: the centre, the event (possibly null) and the handler's user data (possibly null).
using HotKeyHandler = HotKeyStatus (*)(HotKeyCenter& center, const HotKeyEvent* event, void* userData);

struct HotKeyHandlerReference {
    std::uint64_t identifier = 0;
    bool operator==(const HotKeyHandlerReference&) const = default;
};
struct HotKeyReference {
    std::uint64_t identifier = 0;
    bool operator==(const HotKeyReference&) const = default;
};

// What registering answers: a status, and a reference when the registration took effect. A
// caller treats a failure status, or a missing reference, as a refusal.
struct HotKeyRegistration {
    HotKeyStatus status = hotKeyNoError;
    std::optional<HotKeyReference> reference;
};

class HotKeyCenter {
public:
    virtual ~HotKeyCenter() = default;

    // Installs a handler of hot-key-pressed events; the reference only with hotKeyNoError.
    virtual HotKeyStatus installHandler(
        HotKeyHandler handler, void* userData, std::optional<HotKeyHandlerReference>& reference)
        = 0;
    virtual HotKeyStatus removeHandler(HotKeyHandlerReference reference) = 0;

    [[nodiscard]] virtual HotKeyRegistration registerHotKey(
        std::uint16_t keyCode, std::uint32_t modifiers, HotKeyID id)
        = 0;
    virtual HotKeyStatus unregisterHotKey(HotKeyReference reference) = 0;
};

// The process's centre.
[[nodiscard]] std::shared_ptr<HotKeyCenter> systemHotKeyCenter();

} // namespace orvek::platform

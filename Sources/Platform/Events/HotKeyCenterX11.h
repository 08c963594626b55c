#pragma once

// System-wide hot keys on a real X server: each registration grabs its key on the root window
// (XGrabKey) through a connection of the centre's own, so the key reaches this process whichever
// window has the focus, and never that window.
//
// Registering: the key code's keysym (KeyCodeTable.h) is looked up on this keyboard; a key the
// table or the keyboard lacks is refused with hotKeyInvalid. The modifier mask maps control to
// ControlMask, option to Mod1 (Alt), command to Mod4 (Super) and shift to ShiftMask. Because the
// X server compares the lock modifiers too, every registration grabs four variants: as it is, with
// Caps Lock (LockMask), with Num Lock (Mod2) and with both. A variant another client holds fails
// with BadAccess: the variants already grabbed are let go and the answer is hotKeyExists, as it is
// for a combination another registration of this centre holds. Unregistering lets all four go.
//
// Events: a KeyPress of a grabbed combination becomes one hot-key event with the registration's
// id, delivered as HotKeyCenter.h describes. The connection asks for detectable auto-repeat, so a
// held key sends presses without releases; a press of a key already down is a repeat and fires
// nothing, so a held combination fires once.
//
// Errors: X protocol errors go through the process's handler (XErrorTrap.h) and become statuses.
//
// Executors: the main loop. The connection is read there (X11Connection.h); install, register and
// remove there; handlers run there.

#include "Platform/Events/HotKeyCenter.h"

#include <memory>
#include <optional>
#include <string>

namespace orvek::platform {

class HotKeyCenterX11 final : public HotKeyCenter {
public:
    // Nothing when the display (nothing: $DISPLAY) cannot be opened.
    [[nodiscard]] static std::shared_ptr<HotKeyCenterX11> create(const std::optional<std::string>& display = std::nullopt);
    ~HotKeyCenterX11() override;

    HotKeyStatus installHandler(
        HotKeyHandler handler, void* userData, std::optional<HotKeyHandlerReference>& reference) override;
    HotKeyStatus removeHandler(HotKeyHandlerReference reference) override;
    [[nodiscard]] HotKeyRegistration registerHotKey(std::uint16_t keyCode, std::uint32_t modifiers, HotKeyID id) override;
    HotKeyStatus unregisterHotKey(HotKeyReference reference) override;

    struct Impl;

private:
    explicit HotKeyCenterX11(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace orvek::platform

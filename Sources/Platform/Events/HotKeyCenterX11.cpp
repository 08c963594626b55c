/*
 * Turns hot-key registrations into passive key grabs on an X server, and the key events they bring
 * back into handler calls. create() opens a connection and watches it; the callback drains the
 * event queue through readEvents(), which matches presses against the table of grabs that
 * registering and unregistering edit. Key codes and modifier bits are translated to X ones once,
 * on registering, and compared in that form afterwards. Registering and unregistering then wake
 * the connection, since events read during their exchange with the server would otherwise wait in
 * Xlib's queue.
 */
#include "Platform/Events/HotKeyCenterX11.h"

#include "Platform/Events/HotKeyHandlers.h"
#include "Platform/Events/KeyCodeTable.h"
#include "Platform/X11/X11Connection.h"

#include <array>
#include <map>
#include <set>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include "Platform/X11/XErrorTrap.h"

namespace orvek::platform {

namespace {

// The lock modifiers a grab must be made with as well: Caps Lock, Num Lock (Mod2) and both.
constexpr std::array<unsigned, 4> hotKeyLockVariants { 0, LockMask, Mod2Mask, LockMask | Mod2Mask };
// The modifiers a registration can ask for. Lock bits are left out: a press with state 0x50 (Mod4
// and Num Lock) reduces to 0x40 and matches a grab for command alone.
constexpr unsigned hotKeyModifierMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// Command with shift, 0x300, becomes Mod4Mask | ShiftMask, 0x41. Bits without a mapping are
// dropped, so masks that differ only in those count as the same combination.
unsigned hotKeyXModifiers(std::uint32_t modifiers)
{
    unsigned mask = 0;
    if (modifiers & HotKeyModifiers::control)
        mask |= ControlMask;
    if (modifiers & HotKeyModifiers::option)
        mask |= Mod1Mask;
    if (modifiers & HotKeyModifiers::command)
        mask |= Mod4Mask;
    if (modifiers & HotKeyModifiers::shift)
        mask |= ShiftMask;
    return mask;
}

} // namespace

struct HotKeyCenterX11::Impl {
    // One entry stands for four grabs on the server, one per lock variant; its modifiers are the X
    // mask without lock bits.
    struct Grab {
        unsigned keycode = 0;
        unsigned modifiers = 0;
        HotKeyID id;
    };

    std::unique_ptr<X11Connection> connection;
    Window root = 0;
    HotKeyHandlers handlers;
    std::map<std::uint64_t, Grab> grabs;
    std::uint64_t nextIdentifier = 1;
    std::set<unsigned> keysDown; // pressed grabbed keys not yet released (auto-repeat)

    Display* display() const { return connection->display(); }

    void ungrab(unsigned keycode, unsigned modifiers)
    {
        XErrorTrap trap(display());
        for (auto lock : hotKeyLockVariants)
            XUngrabKey(display(), int(keycode), modifiers | lock, root);
        static_cast<void>(trap.failed());
    }

    void readEvents(HotKeyCenter& center)
    {
        while (XPending(display()) > 0) {
            XEvent event;
            XNextEvent(display(), &event);
            if (event.type == KeyRelease) {
                keysDown.erase(event.xkey.keycode);
                continue;
            }
            // The type is tested first so that only presses enter keysDown. Keys are remembered by
            // keycode alone, so a further press counts as a repeat until the release, even with
            // other modifiers.
            if (event.type != KeyPress || !keysDown.insert(event.xkey.keycode).second)
                continue;
            auto pressed = event.xkey.state & hotKeyModifierMask;
            std::optional<HotKeyID> id;
            for (const auto& [identifier, grab] : grabs) {
                if (grab.keycode == event.xkey.keycode && grab.modifiers == pressed)
                    id = grab.id;
            }
            if (!id)
                continue;
            // The search over grabs has ended and the id is a copy, so a handler may register or
            // unregister here without disturbing an iteration.
            HotKeyEvent hotKey { id };
            handlers.deliver(center, &hotKey);
        }
    }
};

HotKeyCenterX11::HotKeyCenterX11(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

HotKeyCenterX11::~HotKeyCenterX11()
{
    for (const auto& [identifier, grab] : m_impl->grabs)
        m_impl->ungrab(grab.keycode, grab.modifiers);
}

std::shared_ptr<HotKeyCenterX11> HotKeyCenterX11::create(const std::optional<std::string>& display)
{
    auto connection = X11Connection::open(display);
    if (!connection)
        return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->root = DefaultRootWindow(connection->display());
    // A held key then sends presses without the releases in between.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(connection->display(), True, &supported);
    impl->connection = std::move(connection);
    auto center = std::shared_ptr<HotKeyCenterX11>(new HotKeyCenterX11(std::move(impl)));
    // The callback holds the centre weakly so that watching does not keep it alive; the locked
    // pointer keeps it alive until readEvents() returns, even if a handler drops the last other
    // reference.
    center->m_impl->connection->watch([weak = std::weak_ptr<HotKeyCenterX11>(center)] {
        if (auto self = weak.lock())
            self->m_impl->readEvents(*self);
    });
    return center;
}

HotKeyStatus HotKeyCenterX11::installHandler(
    HotKeyHandler handler, void* userData, std::optional<HotKeyHandlerReference>& reference)
{
    return m_impl->handlers.install(handler, userData, reference);
}

HotKeyStatus HotKeyCenterX11::removeHandler(HotKeyHandlerReference reference)
{
    return m_impl->handlers.remove(reference);
}

HotKeyRegistration HotKeyCenterX11::registerHotKey(std::uint16_t keyCode, std::uint32_t modifiers, HotKeyID id)
{
    auto& impl = *m_impl;
    auto keysym = KeyCodeTable::keysym(keyCode);
    // XKeysymToKeycode answers 0 when no key of this keyboard carries the keysym, so 0 covers both
    // misses; fn (63), for example, has no keysym at all.
    unsigned keycode = keysym ? XKeysymToKeycode(impl.display(), *keysym) : 0;
    if (keycode == 0)
        return { hotKeyInvalid, std::nullopt };
    auto mask = hotKeyXModifiers(modifiers);
    // The server lets the same client grab a key twice without an error, so duplicates within this
    // centre must be found here.
    for (const auto& [identifier, grab] : impl.grabs) {
        if (grab.keycode == keycode && grab.modifiers == mask)
            return { hotKeyExists, std::nullopt };
    }
    int errorCode = 0;
    {
        XErrorTrap trap(impl.display());
        for (auto lock : hotKeyLockVariants)
            XGrabKey(impl.display(), int(keycode), mask | lock, impl.root, False, GrabModeAsync, GrabModeAsync);
        if (trap.failed())
            errorCode = trap.errorCode();
    }
    // The checked round trip may have read events into Xlib's queue.
    impl.connection->wakeSoon();
    if (errorCode != 0) {
        // Only our own grabs are let go: the variant another client holds stays its.
        impl.ungrab(keycode, mask);
        return { errorCode == BadAccess ? hotKeyExists : hotKeyInvalid, std::nullopt };
    }
    auto identifier = impl.nextIdentifier++;
    impl.grabs.emplace(identifier, Impl::Grab { keycode, mask, id });
    return { hotKeyNoError, HotKeyReference { identifier } };
}

HotKeyStatus HotKeyCenterX11::unregisterHotKey(HotKeyReference reference)
{
    auto found = m_impl->grabs.find(reference.identifier);
    if (found == m_impl->grabs.end())
        return hotKeyParameterNotFound;
    m_impl->ungrab(found->second.keycode, found->second.modifiers);
    m_impl->grabs.erase(found);
    m_impl->connection->wakeSoon();
    return hotKeyNoError;
}

} // namespace orvek::platform

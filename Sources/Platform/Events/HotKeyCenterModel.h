#pragma once

// The in-process hot-key centre: system hot keys as tests drive them.
//
// press() plays the user pressing a combination: when a registration holds exactly that key code
// and modifier mask, its id goes to the handlers as HotKeyCenter.h describes. deliver() sends any
// event, or none (a null event), so tests can hand a handler what the system rarely does: a
// missing event or an id parameter that cannot be read.
//
// Refusals: a combination held by another registration answers hotKeyExists; a combination in the
// reserved set (reserve()) answers hotKeyInvalid. failWithoutReference() makes registrations
// answer hotKeyNoError with no reference, which callers must still treat as a refusal.
//
// Handlers run on the calling thread without the model's lock held, so they may call the centre.
// Executors: the main loop (the model also locks its tables).

#include "Platform/Events/HotKeyCenter.h"
#include "Platform/Events/HotKeyHandlers.h"

#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace orvek::platform {

class HotKeyCenterModel final : public HotKeyCenter {
public:
    HotKeyStatus installHandler(
        HotKeyHandler handler, void* userData, std::optional<HotKeyHandlerReference>& reference) override;
    HotKeyStatus removeHandler(HotKeyHandlerReference reference) override;
    [[nodiscard]] HotKeyRegistration registerHotKey(
        std::uint16_t keyCode, std::uint32_t modifiers, HotKeyID id) override;
    HotKeyStatus unregisterHotKey(HotKeyReference reference) override;

    // A registered registration as tests see it.
    struct Registered {
        std::uint16_t keyCode = 0;
        std::uint32_t modifiers = 0;
        HotKeyID id;

        bool operator==(const Registered&) const = default;
    };

    // Presses a combination; answers whether a registration held it (its handlers then ran).
    bool press(std::uint16_t keyCode, std::uint32_t modifiers);
    // Sends an event (or a null one) to the handlers; answers the status of the last handler
    // called (hotKeyEventNotHandled when none handled it).
    HotKeyStatus deliver(const HotKeyEvent* event);

    // Combinations the system keeps for itself.
    void reserve(std::uint16_t keyCode, std::uint32_t modifiers);
    void failWithoutReference(bool fails);

    [[nodiscard]] std::vector<Registered> registrations() const;
    [[nodiscard]] std::size_t handlerCount() const;

private:
    HotKeyHandlers m_handlers;
    mutable std::mutex m_mutex;
    std::map<std::uint64_t, Registered> m_registrations;
    std::set<std::pair<std::uint16_t, std::uint32_t>> m_reserved;
    std::uint64_t m_nextIdentifier = 1;
    bool m_failsWithoutReference = false;
};

} // namespace orvek::platform

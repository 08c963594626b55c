#pragma once

// An active session event tap with its source on the main loop, owned by one key monitor.
//
// install() creates the tap at the head of the hub's list, makes its source (invalidating the tap
// when the source cannot be made), adds the source to the main loop and enables the tap; it yields
// nothing when either cannot be made. installForState() first checks that the process is trusted
// for accessibility (without a prompt), and then records the tap's port in the state's eventTap,
// with which the state's callback enables the tap again after a disable notice. Destroying the installation disables the tap, removes the
// source and invalidates the tap: after that the hub never calls the tap again, so the owner may
// free the callback's user data once the installation is gone (declare it after that data).
//
// Executors: the main loop.

#include "Platform/Events/EventTapHub.h"
#include "Platform/Permissions/AccessibilityTrust.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace orvek {

class InstalledEventTap {
public:
    [[nodiscard]] static std::unique_ptr<InstalledEventTap> install(std::shared_ptr<platform::EventTapHub> hub,
        std::uint64_t eventMask, platform::EventTapCallback callback, void* userData);
    ~InstalledEventTap();
    InstalledEventTap(const InstalledEventTap&) = delete;
    InstalledEventTap& operator=(const InstalledEventTap&) = delete;

    template <typename State>
    [[nodiscard]] static std::unique_ptr<InstalledEventTap> installForState(std::shared_ptr<platform::EventTapHub> hub,
        const platform::AccessibilityTrust& trust, std::uint64_t eventMask, platform::EventTapCallback callback, State& state)
    {
        if (!trust.isProcessTrusted())
            return nullptr;
        auto tap = install(std::move(hub), eventMask, callback, &state);
        if (tap)
            state.eventTap = tap->port();
        return tap;
    }

    [[nodiscard]] platform::EventTapPort port() const { return m_port; }
    // Tells the hub the keys (modifier keys aside) the tap's owner matches against.
    void setWatchedKeyCodes(std::vector<std::uint16_t> keyCodes) { m_hub->setWatchedKeyCodes(m_port, std::move(keyCodes)); }

private:
    InstalledEventTap(std::shared_ptr<platform::EventTapHub> hub, platform::EventTapPort port, platform::EventTapSource source);

    std::shared_ptr<platform::EventTapHub> m_hub;
    platform::EventTapPort m_port;
    platform::EventTapSource m_source;
};

} // namespace orvek

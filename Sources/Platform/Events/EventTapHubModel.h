#pragma once

// The in-process event tap hub: the session's keyboard as tests drive it.
//
// post() sends one event through the taps, newest first, exactly as EventTapHub.h describes, and
// answers whether the application in front received it (no active tap withheld it). press() and
// release() type on a keyboard with a flags register and post what the system would:
//   - a modifier key (KeyCodeTable::modifierKey) sets its flag bit on press and posts a flags
//     change; its bit stays set while any key of that modifier is down (both Option keys down,
//     one released: the option bit is still set) and the release posts a flags change as well;
//   - caps lock toggles its own bit (ModifierFlags::capsLock) on every press, posting a flags
//     change; its release posts nothing;
//   - any other key posts a key down (pressing it again while it is down is an auto-repeat) and a
//     key up, with the flags of the moment.
//
// Arrival: an event posted at once has no arrival time (it is handled as it comes).
// arrivePress() and arriveRelease() play a main loop that is busy: the key event arrived at the
// given uptime reading but waits until deliverArrivedEvents() (a test's own call, or an owner's)
// hands it to the taps, with that arrival.
//
// Faults: tap or source creation can be made to fail; disable() plays the system switching a
// tap off and sends it the notice.
//
// Callbacks run on the posting thread without the model's lock held, so they may call the hub.
// Executors: the main loop (the model also locks its tables).

#include "Platform/Events/EventTapHub.h"

#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace orvek::platform {

class EventTapHubModel final : public EventTapHub {
public:
    [[nodiscard]] std::optional<EventTapPort> createTap(
        EventTapOption option, std::uint64_t eventMask, EventTapCallback callback, void* userData) override;
    [[nodiscard]] std::optional<EventTapSource> createSource(EventTapPort tap) override;
    void addSource(EventTapSource source) override;
    void removeSource(EventTapSource source) override;
    void enableTap(EventTapPort tap, bool enable) override;
    void invalidateTap(EventTapPort tap) override;
    void setWatchedKeyCodes(EventTapPort tap, std::vector<std::uint16_t> keyCodes) override;
    void deliverArrivedEvents() override;
    [[nodiscard]] std::optional<std::chrono::nanoseconds> deliveredEventArrival() const override;

    // The keys the taps that exist watch, together.
    [[nodiscard]] std::set<std::uint16_t> watchedKeyCodes() const;

    // Whether an active tap's withhold answer ends the delivery (the model's keyboard), or every
    // tap sees every event whatever the answers (a back end that can only listen).
    enum class Withholding { honoured, ignored };

    // Each answers whether the application in front received the event (true when none was
    // posted).
    bool post(const TapEvent& event, Withholding withholding = Withholding::honoured);
    bool press(std::uint16_t keyCode);
    bool release(std::uint16_t keyCode);
    // The same key events, arrived at `arrivedAt` and waiting for deliverArrivedEvents().
    void arrivePress(std::uint16_t keyCode, std::chrono::nanoseconds arrivedAt);
    void arriveRelease(std::uint16_t keyCode, std::chrono::nanoseconds arrivedAt);
    // Events that arrived and wait.
    [[nodiscard]] std::size_t arrivedEventCount() const;
    // The flags register: the bits of the modifier keys down and of caps lock.
    [[nodiscard]] std::uint64_t flags() const;

    // The system disables `tap` for `reason` (one of the two notice types) and notifies it.
    void disable(EventTapPort tap, TapEventType reason);

    void failTapCreation(bool fails);
    void failSourceCreation(bool fails);

    // Taps made and not invalidated.
    [[nodiscard]] std::size_t tapCount() const;
    [[nodiscard]] bool isEnabled(EventTapPort tap) const;

private:
    struct Tap {
        EventTapOption option;
        std::uint64_t eventMask;
        EventTapCallback callback;
        void* userData;
        bool enabled = true;
        std::set<std::uint64_t> sources; // the tap's sources on the main loop
        std::vector<std::uint16_t> watchedKeyCodes;
    };

    // The event a press or release of the keyboard posts (nothing for the release of caps lock),
    // with the flags register updated.
    [[nodiscard]] std::optional<TapEvent> pressEvent(std::uint16_t keyCode);
    [[nodiscard]] std::optional<TapEvent> releaseEvent(std::uint16_t keyCode);

    // The tap's callback and user data when it may be called now.
    [[nodiscard]] std::optional<Tap> callable(std::uint64_t tap) const;

    mutable std::mutex m_mutex;
    std::map<std::uint64_t, Tap> m_taps; // a newer tap has a higher identifier
    std::map<std::uint64_t, std::uint64_t> m_sources; // source to tap
    std::uint64_t m_nextIdentifier = 1;
    bool m_tapCreationFails = false;
    bool m_sourceCreationFails = false;
    std::set<std::uint16_t> m_heldModifierKeys;
    bool m_capsLock = false;
    std::vector<TapEvent> m_arrived;
    // Main loop only: the arrival of each event being delivered, innermost last.
    std::vector<std::optional<std::chrono::nanoseconds>> m_deliveries;
};

} // namespace orvek::platform

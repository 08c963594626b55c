#pragma once

// The session's keyboard event taps on a real X server: a listen-only recording of every client's
// key events (InputRecordX11.h), stamped with their arrival on the recording's reader thread and
// delivered on the main loop, handed to the taps as EventTapHub.h
// describes. The taps themselves (creation, sources, enabling, order) are kept as the model keeps
// them (EventTapHubModel.h); callbacks receive that table as their hub.
//
// Listening only: X11 cannot withhold a key from the window that has the focus. A withhold answer
// is ignored, every tap sees every event, and a matched event still reaches the application in
// front. The system never disables a tap here.
//
// Events:
//   - a modifier key (KeyCodeTable::modifierKey) pressed or released becomes a flags change whose
//     flags are rebuilt from the X modifier state (Shift, Control, Mod1 as option, Mod4 as
//     command, Lock as caps lock), with the key's own bit set on a press and cleared on a release
//     unless another key of that modifier is still held; fn has no key on X11;
//   - Caps Lock pressed becomes a flags change with the lock's new state; its release nothing;
//   - any other key becomes a key down or key up. A release immediately followed by a press of
//     the same key at the same server time is auto-repeat: one more key down, no key up.
// Privacy: only the modifier keys and the keys the live taps watch (setWatchedKeyCodes) keep their
// codes; every other key goes out as KeyCodeTable::otherKey, so the taps still see "another key"
// and no typed text leaves the back end.
//
// Executors: the main loop.

#include "Platform/Events/EventTapHub.h"

#include <memory>
#include <optional>
#include <string>

namespace orvek::platform {

class EventTapHubX11 final : public EventTapHub {
public:
    // Nothing when the display (nothing: $DISPLAY) cannot be opened or lacks RECORD.
    // `clock` stamps each event's arrival (TapEvent::arrivedAt, an uptime reading).
    [[nodiscard]] static std::shared_ptr<EventTapHubX11> create(const std::optional<std::string>& display = std::nullopt,
        std::shared_ptr<const Clock> clock = SystemClock::shared());
    ~EventTapHubX11() override;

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

    struct Impl;

private:
    explicit EventTapHubX11(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> m_impl;
};

} // namespace orvek::platform

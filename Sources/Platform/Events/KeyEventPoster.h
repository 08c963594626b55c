#pragma once

// Synthetic keyboard events sent to another application (or to the whole session), as the text
// copy and paste services send their Command-C, Command-V and Command-A.
//
// A caller makes each event (key down or key up for a virtual key code), gives it modifier flags
// and posts it either to one process or, without a target, into the session's input stream as if
// typed on the hardware keyboard. Making an event can fail (the input system refuses to create
// one); posting cannot.
//
// Key codes and flags keep the values of the macOS virtual keyboard (key code 9 is V, 8 is C, 0 is
// A; the Command flag is bit 20), which is what the product's callers are written against.
//
// There is no synthetic input back end on this system yet: the process posts through the
// in-process model (KeyEventPosterModel.h) that systemKeyEventPoster() returns.
//
// Executors: any thread.

#include <cstdint>
#include <memory>
#include <optional>

namespace orvek::platform {

struct KeyEventFlags {
    static constexpr std::uint64_t command = 1ull << 20;
};

// One synthetic keyboard event.
struct SyntheticKeyEvent {
    std::uint16_t keyCode = 0;
    bool keyDown = true;
    std::uint64_t flags = 0;

    bool operator==(const SyntheticKeyEvent&) const = default;
};

class KeyEventPoster {
public:
    virtual ~KeyEventPoster() = default;

    // A key-down or key-up event for `keyCode` without flags; nothing when it cannot be made.
    [[nodiscard]] virtual std::optional<SyntheticKeyEvent> makeKeyEvent(std::uint16_t keyCode, bool keyDown) = 0;
    // Delivers `event` to the process `processIdentifier`, or, without one, into the session's
    // hardware input stream (where the focused application receives it).
    virtual void post(const SyntheticKeyEvent& event, std::optional<std::int32_t> processIdentifier) = 0;
};

// The process's poster.
[[nodiscard]] std::shared_ptr<KeyEventPoster> systemKeyEventPoster();

} // namespace orvek::platform

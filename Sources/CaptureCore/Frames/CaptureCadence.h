#pragma once

// The pace of frame sampling: one screenshot at every whole second of recording time.
// Stateless; callable from any thread.

#include <chrono>

namespace orvek {

class CaptureCadence {
public:
    CaptureCadence() = delete;

    // The wait from `after` (elapsed recording time) to the next whole second: floor(t) + 1 - t,
    // or 0 when that is negative or not a number.
    [[nodiscard]] static std::chrono::duration<double> delay(std::chrono::duration<double> after);
};

} // namespace orvek

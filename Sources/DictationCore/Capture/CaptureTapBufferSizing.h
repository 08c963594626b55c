#pragma once

// The frame count of a tap buffer for a sample rate and a requested duration.

#include <cstdint>
#include <optional>

namespace orvek::CaptureTapBufferSizing {

// None when the rate is not finite and positive or the duration is not finite. Otherwise
// ceil(rate x duration) with the duration clamped to 0.1 ... 0.4 s, limited to 1 ... 4,294,967,295
// (a product that is not finite gives the maximum).
[[nodiscard]] std::optional<std::uint32_t> frameCount(double sampleRate, double requestedDurationSeconds);

} // namespace orvek::CaptureTapBufferSizing

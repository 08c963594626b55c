#pragma once

// The text a double shows when it is written into a message: the shortest decimal form that reads
// back to exactly the same value, with ".0" after a whole number ("48000.0", "0.5", "-2.0").
// Magnitudes below 1e-4 or above 2^53 are written in exponent form ("1e-05", "1.5e+20"); not-a-number
// is "nan" and the infinities "inf" and "-inf". Pure function, safe from any thread.
//
// This is the form of numbers inside user-facing texts. JSON numbers use the canonical writer instead.

#include <string>

namespace orvek::platform {

[[nodiscard]] std::string doubleDescription(double value);

// The same form for a 32-bit float, shortest for the float itself (0.3f is "0.3", not the digits of
// its widened double); exponent form above 2^24 instead of 2^53.
[[nodiscard]] std::string floatDescription(float value);

} // namespace orvek::platform

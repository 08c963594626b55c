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

} // namespace orvek::platform

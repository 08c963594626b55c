/*
 * Formats floating-point numbers for messages. Both public functions share one template, which
 * settles the special values first and then picks plain or exponent form by magnitude.
 */
#include "Platform/Text/DoubleDescription.h"

#include <array>
#include <charconv>
#include <cmath>

namespace orvek::platform {

namespace {

template <typename Real> std::string realDescription(Real value, Real largestPlainMagnitude)
{
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    // Must come before the magnitude test, which would send zero to the exponent form.
    if (value == 0)
        return std::signbit(value) ? "-0.0" : "0.0";

    Real magnitude = std::fabs(value);
    bool exponentForm = magnitude < Real(1e-4) || magnitude > largestPlainMagnitude;
    std::array<char, 64> buffer {};
    // Without a precision, to_chars writes the shortest form that round-trips.
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
        exponentForm ? std::chars_format::scientific : std::chars_format::fixed);
    std::string text(buffer.data(), result.ptr);
    // Whole numbers such as 48000 come without a point; exponent forms such as "1e-05" stay as
    // they are.
    if (!exponentForm && text.find('.') == std::string::npos)
        text += ".0";
    return text;
}

} // namespace

std::string doubleDescription(double value)
{
    return realDescription(value, 0x1.0p53);
}

std::string floatDescription(float value)
{
    return realDescription(value, 0x1.0p24f);
}

} // namespace orvek::platform

#pragma once

// The value of one Electron request, read in the forms the protocol's methods take.
//
// A request carries one optional JSON value; JSON null counts as no value. A method reads it as a
// string, a boolean, an integer (the protocol's integer rule, ElectronProtocol.h: an integral
// number that fits in 64 bits; booleans are never numbers) or any number, or as an object whose
// keys it names. A value of another form reads as absent: every reader answers nothing, and a value
// that is not an object reads as the empty object, so no value shape is ever an error here.
//
// A plain value; main loop, like the host that reads it.

#include "Platform/Json/Json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvek {

class ElectronRequest {
public:
    explicit ElectronRequest(std::optional<platform::Json> value = std::nullopt);

    // The raw value; nothing when it was absent or null.
    [[nodiscard]] const std::optional<platform::Json>& value() const { return m_value; }
    // The value when it is an object, else the empty object.
    [[nodiscard]] const platform::Json& object() const { return m_object; }

    // The raw value in one form, or nothing when it has another.
    [[nodiscard]] std::optional<std::string> string() const;
    [[nodiscard]] std::optional<bool> boolean() const;
    [[nodiscard]] std::optional<std::int64_t> integer() const;
    [[nodiscard]] std::optional<double> number() const;

    // The request object's member under `key` (nullptr when it has none), and that member in one
    // form.
    [[nodiscard]] const platform::Json* member(std::string_view key) const;
    [[nodiscard]] std::optional<std::string> string(std::string_view key) const;
    [[nodiscard]] std::optional<bool> boolean(std::string_view key) const;
    [[nodiscard]] std::optional<std::int64_t> integer(std::string_view key) const;
    [[nodiscard]] std::optional<double> number(std::string_view key) const;

private:
    std::optional<platform::Json> m_value;
    platform::Json m_object;
};

} // namespace orvek

#pragma once

// The line protocol between the Electron shell and this back end: what one input line is.
//
// Every line is one JSON object. An input line is either a network response (any object with the
// key "networkResponse", handed whole to the network relay), a request ("id" an integer of at
// least 1, "method" a string, "value" any JSON value, optional), or nothing this back end answers:
// a line that is not JSON, not an object, or a request with a missing or bad id or method is
// ignored without a reply.
//
// The integer rule, shared by every request field read as an integer: a JSON number whose value is
// integral and fits in a signed 64-bit integer. 5 and 5.0 count; true, "7", 5.5 and 1e300 do not.
//
// Pure functions; any thread. Parsing is bounded by the JSON reader's depth limit and by the
// line length the reader accepts.

#include "Platform/Json/Json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvek {

// The value as an integer under the integer rule above, or nothing.
[[nodiscard]] std::optional<std::int64_t> protocolInteger(const platform::Json& value);

struct ElectronInputLine {
    enum class Kind {
        ignored,
        networkResponse,
        request,
    };

    Kind kind = Kind::ignored;
    platform::Json message; // the whole object (network response and request)
    std::int64_t id = 0; // request only
    std::string method; // request only
    std::optional<platform::Json> value; // request only; absent when the line has no "value"

    [[nodiscard]] static ElectronInputLine parse(std::string_view line);
};

} // namespace orvek

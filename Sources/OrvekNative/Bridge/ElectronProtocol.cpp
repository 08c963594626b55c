/*
 * Sorts one line of text into ignored, network response or request. parse() starts from an ignored
 * result and returns it as it stands at each failed check, so the kind is set only once the fields
 * it needs are there. protocolInteger() reads the request id here and also serves the integer
 * readers of ElectronRequest.
 */
#include "OrvekNative/Bridge/ElectronProtocol.h"

#include <cmath>

namespace orvek {

std::optional<std::int64_t> protocolInteger(const platform::Json& value)
{
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        // 9223372036854775807 passes; one more would not fit the signed result and is refused.
        if (number > static_cast<std::uint64_t>(INT64_MAX)) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_float()) {
        double number = value.get<double>();
        // 2^63 is the first double above every int64; -2^63 itself fits.
        if (!std::isfinite(number) || std::trunc(number) != number || number >= 9223372036854775808.0
            || number < -9223372036854775808.0) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

ElectronInputLine ElectronInputLine::parse(std::string_view line)
{
    ElectronInputLine input;
    platform::Json message;
    try {
        message = platform::parseJson(line);
    } catch (const platform::JsonError&) {
        return input;
    }
    if (!message.is_object()) {
        return input;
    }
    // Tested before the id, so an object with both keys is a network response.
    if (message.contains("networkResponse")) {
        input.kind = Kind::networkResponse;
        input.message = std::move(message);
        return input;
    }
    auto id = message.find("id");
    if (id == message.end()) {
        return input;
    }
    auto number = protocolInteger(*id);
    if (!number || *number < 1) {
        return input;
    }
    auto method = message.find("method");
    if (method == message.end() || !method->is_string()) {
        return input;
    }
    input.kind = Kind::request;
    input.id = *number;
    input.method = method->get<std::string>();
    // Copied, not moved, because the whole message is kept too. A "value" of null is present here
    // and holds JSON null.
    if (auto value = message.find("value"); value != message.end()) {
        input.value = *value;
    }
    input.message = std::move(message);
    return input;
}

} // namespace orvek

#pragma once

// One product analytics event with its text parameters, the rules that decide whether it may
// leave the process, and its one-line JSON form (the analytics line).
//
// The analytics line is one compact JSON object {"event": name, "parameters": {text: text}} of at
// most maximumLineBytes bytes of UTF-8, with "/" written as "\/" and non-ASCII characters raw; the
// sender appends one line feed. decode() is the reader of such lines from another process: it
// refuses anything longer than the limit or not shaped exactly so, and anything not valid.
//
// AnalyticsPayload is a value; the static tables are built once and read from any thread.

#include "CaptureCore/Services/ProductEvent.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace orvek {

struct AnalyticsPayload {
    using Parameters = std::map<std::string, std::string>;

    static constexpr std::size_t maximumLineBytes = 4096;
    static constexpr std::size_t maximumParameters = 16;
    static constexpr std::size_t maximumKeyBytes = 40;
    static constexpr std::size_t maximumValueBytes = 100;

    ProductEvent event = ProductEvent::appOpened;
    Parameters parameters;

    AnalyticsPayload() = default;
    AnalyticsPayload(ProductEvent event, Parameters parameters = {})
        : event(event)
        , parameters(std::move(parameters))
    {
    }

    bool operator==(const AnalyticsPayload&) const = default;

    // Whether the payload follows every rule of its event (no side effects).
    [[nodiscard]] bool isValid() const;

    // Step 1 and 2 of isValid: at most 16 parameters, keys of at most 40 and values of at most 100
    // bytes of UTF-8.
    [[nodiscard]] static bool withinLimits(const Parameters& parameters);

    // The line format of any payload, valid or not, without the line feed and the size check.
    // Throws platform::JsonError when a text cannot be written.
    [[nodiscard]] std::string line() const;

    // The line's JSON bytes without the line feed; nothing when invalid or over the limit.
    [[nodiscard]] std::optional<std::string> encoded() const;

    // The payload of one line; nothing when longer than the limit, malformed or invalid.
    [[nodiscard]] static std::optional<AnalyticsPayload> decode(std::span<const std::uint8_t> bytes);
    [[nodiscard]] static std::optional<AnalyticsPayload> decode(std::string_view bytes);

    // The settings analytics may report, each with its closed set of values.
    [[nodiscard]] static const std::map<std::string, std::set<std::string, std::less<>>, std::less<>>& settings();

    // The 13 events that count as a user interaction.
    [[nodiscard]] static const std::set<ProductEvent>& usageEvents();
};

} // namespace orvek

#pragma once

// A version of exactly three dot-separated decimal numbers ("1.4.2"), ordered by major, minor,
// then patch. Leading zeros are allowed ("01.002.3" equals "1.2.3"); signs, blanks, letters,
// empty groups, another number of groups and numbers beyond signed 64 bits are not versions.
// A value; any thread.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvek {

struct AppVersion {
    std::array<std::int64_t, 3> parts {};

    // The version of a text, or nothing.
    [[nodiscard]] static std::optional<AppVersion> parse(std::string_view text);

    auto operator<=>(const AppVersion&) const = default;
};

} // namespace orvek

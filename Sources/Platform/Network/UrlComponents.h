#pragma once

// The parts of an absolute URL, as libcurl's URL parser reads them. Pure; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace orvek::platform {

struct UrlComponents {
    std::string scheme; // lower case, as the parser gives it
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::optional<std::string> host;
    std::optional<std::string> port;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // The parts of `text`, or nothing when it is not an absolute URL with a scheme, or has "://"
    // followed by an empty authority.
    [[nodiscard]] static std::optional<UrlComponents> parse(std::string_view text);
};

} // namespace orvek::platform

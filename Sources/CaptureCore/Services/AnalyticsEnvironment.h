#pragma once

// The context fields that accompany every analytics event, and the version-text check.
//
// The nine fields describe the installation in the closed vocabulary the analytics worker and
// the analytics service read: "platform" stays "macos", "architecture" "arm64" and the user agent
// carries the " macOS/" label on every system, because those readers know no other words.
// "os_version" is the running kernel's release as major.minor.patch (uname; missing parts 0).
//
// Static functions without state; safe from any thread.

#include "Platform/Bundle/Bundle.h"
#include "Platform/Json/Json.h"
#include "Platform/Process/Environment.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvek {

class AnalyticsEnvironment {
public:
    AnalyticsEnvironment() = delete;

    // The longest version text accepted, in UTF-8 bytes.
    static constexpr std::size_t maximumVersionBytes = 24;
    // The longest user agent, in characters.
    static constexpr std::size_t maximumUserAgentCharacters = 100;

    // The context fields of a bundle (its identifier and info dictionary) and an environment.
    [[nodiscard]] static std::map<std::string, std::string> fields(
        const platform::Bundle& bundle, const platform::Environment& environment);

    // The context fields from a bundle's identifier and info dictionary and an environment.
    [[nodiscard]] static std::map<std::string, std::string> fields(const std::optional<std::string>& bundleIdentifier,
        const platform::Json& infoDictionary, const platform::Environment& environment);

    // The text when it is a version (at most 24 bytes, the whole text matching the version
    // pattern), otherwise "unknown".
    [[nodiscard]] static std::string version(const std::optional<std::string>& text);

    // The running system's version as "major.minor.patch".
    [[nodiscard]] static std::string operatingSystemVersion();

    // "major.minor.patch" from a kernel release text such as "6.1.0-18-amd64"; parts that are
    // missing are 0.
    [[nodiscard]] static std::string versionOfKernelRelease(std::string_view release);

    // The user agent from its pieces, cut to its first 100 characters.
    [[nodiscard]] static std::string userAgent(std::string_view appVersion, std::string_view electronVersion,
        std::string_view chromiumVersion, std::string_view operatingSystemVersion);
};

} // namespace orvek

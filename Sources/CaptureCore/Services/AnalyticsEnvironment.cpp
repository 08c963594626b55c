/*
 * Builds the context fields by reading raw texts from the info dictionary, the environment and the
 * kernel, and reducing each to a checked or normalised version before use. A text that is absent,
 * of the wrong type or badly formed becomes a fixed fallback instead of an error, so the map has
 * the same keys whatever the input. The user agent is assembled from the same checked values as
 * the separate fields, so the two agree.
 */
#include "CaptureCore/Services/AnalyticsEnvironment.h"

#include "Platform/Text/Text.h"

#include <regex>
#include <sys/utsname.h>

namespace orvek {

namespace {

std::optional<std::string> textValue(const platform::Json& dictionary, std::string_view key)
{
    if (!dictionary.is_object()) {
        return std::nullopt;
    }
    auto found = dictionary.find(key);
    // A value of another type counts as absent and is not converted: a version stored as the
    // number 42 ends up as "unknown".
    if (found == dictionary.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

std::optional<std::string> environmentValue(const platform::Environment& environment, const std::string& name)
{
    auto found = environment.find(name);
    if (found == environment.end()) {
        return std::nullopt;
    }
    return found->second;
}

} // namespace

std::string AnalyticsEnvironment::version(const std::optional<std::string>& text)
{
    // One to four dotted numbers, then any run of alphanumeric parts each led by a dot or hyphen.
    // "1.2.3-beta.1" passes; "v1.2" and "1.2-" do not.
    static const std::regex pattern(R"([0-9]+(\.[0-9]+){0,3}([.-][a-zA-Z0-9]+)*)");
    // The length is tested before the pattern, so the regular expression runs only on short text.
    if (!text || text->size() > maximumVersionBytes || !std::regex_match(*text, pattern)) {
        return "unknown";
    }
    return *text;
}

std::string AnalyticsEnvironment::versionOfKernelRelease(std::string_view release)
{
    unsigned long long parts[3] = { 0, 0, 0 };
    std::size_t index = 0;
    std::size_t position = 0;
    while (index < 3 && position < release.size()) {
        std::size_t start = position;
        // The bound on number keeps a long digit run from overflowing: it can reach at most
        // 9,999,999,999. A digit left over after that is not a dot, so parsing ends there.
        unsigned long long number = 0;
        while (position < release.size() && release[position] >= '0' && release[position] <= '9'
            && number < 1'000'000'000ULL) {
            number = number * 10 + static_cast<unsigned long long>(release[position] - '0');
            ++position;
        }
        // No digit where a part should begin ends the parse and leaves the remaining parts 0:
        // "6.x" gives "6.0.0".
        if (position == start) {
            break;
        }
        parts[index++] = number;
        // Only a dot leads on to another part. In "6.8-rc1" the hyphen stops the loop after 8,
        // giving "6.8.0".
        if (position >= release.size() || release[position] != '.') {
            break;
        }
        ++position;
    }
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
}

std::string AnalyticsEnvironment::operatingSystemVersion()
{
    struct utsname name {};
    if (::uname(&name) != 0) {
        return "0.0.0";
    }
    return versionOfKernelRelease(name.release);
}

std::string AnalyticsEnvironment::userAgent(std::string_view appVersion, std::string_view electronVersion,
    std::string_view chromiumVersion, std::string_view operatingSystemVersion)
{
    std::string text = "Orvek/" + std::string(appVersion) + " Electron/" + std::string(electronVersion) + " Chrome/"
        + std::string(chromiumVersion) + " macOS/" + std::string(operatingSystemVersion) + " arm64";
    // The cut can bite: with three versions of 24 characters the text is already 103 long before
    // the system version, so the end is lost while the application and Electron versions stay
    // whole.
    return platform::graphemePrefix(text, maximumUserAgentCharacters);
}

std::map<std::string, std::string> AnalyticsEnvironment::fields(
    const platform::Bundle& bundle, const platform::Environment& environment)
{
    return fields(bundle.bundleIdentifier(), bundle.infoDictionary(), environment);
}

std::map<std::string, std::string> AnalyticsEnvironment::fields(const std::optional<std::string>& bundleIdentifier,
    const platform::Json& infoDictionary, const platform::Environment& environment)
{
    std::string osVersion = operatingSystemVersion();
    std::string appVersion = version(textValue(infoDictionary, "CFBundleShortVersionString"));
    std::string electronVersion = version(environmentValue(environment, "ORVEK_ANALYTICS_ELECTRON_VERSION"));
    std::string chromiumVersion = version(environmentValue(environment, "ORVEK_ANALYTICS_CHROMIUM_VERSION"));
    std::string agent = userAgent(appVersion, electronVersion, chromiumVersion, osVersion);
    std::string buildNumber = version(textValue(infoDictionary, "CFBundleVersion"));
    // A bundle without an identifier is reported as "production".
    bool development = bundleIdentifier && bundleIdentifier->ends_with(".dev");
    return {
        { "app_version", appVersion },
        { "build_number", buildNumber },
        { "platform", "macos" },
        { "os_version", osVersion },
        { "architecture", "arm64" },
        { "release_channel", development ? "development" : "production" },
        { "electron_version", electronVersion },
        { "chromium_version", chromiumVersion },
        { "user_agent", agent },
    };
}

} // namespace orvek

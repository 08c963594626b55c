/*
 * Keeps one identifier per preferences store: a stored text that parses as a UUID is returned, and
 * otherwise a new one is saved before it is returned, so the next load finds it.
 */
#include "CaptureCore/Services/AnalyticsIdentity.h"

#include "Platform/UUID/UUID.h"

#include <algorithm>
#include <cctype>

namespace orvek {

std::string AnalyticsIdentity::load(platform::PreferencesStore& defaults)
{
    if (auto stored = defaults.string(key); stored && platform::UUID::fromString(*stored)) {
        return *stored;
    }
    std::string identifier = platform::UUID::generate().uuidString();
    std::transform(identifier.begin(), identifier.end(), identifier.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    defaults.setString(key, identifier);
    return identifier;
}

} // namespace orvek

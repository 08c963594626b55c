/*
 * Converts the service configuration to and from JSON and loads it from a bundle, with read()
 * turning a decoding failure into an empty result where fromJSON() throws.
 */
#include "OrvekNative/Services/ServiceConfiguration.h"

#include "Platform/Files/BoundedRead.h"
#include "Platform/Json/JsonCoding.h"

namespace orvek {

platform::Json toJSON(const ServiceConfiguration& configuration)
{
    // Every field is written, defaults included, so decoding the result gives back an equal
    // configuration.
    platform::Json json = platform::Json::object();
    json["enabled"] = configuration.enabled;
    json["gaEnabled"] = configuration.gaEnabled;
    json["remoteConfigEnabled"] = configuration.remoteConfigEnabled;
    json["remoteConfigKey"] = configuration.remoteConfigKey;
    json["updateDownloadURL"] = configuration.updateDownloadURL;
    return json;
}

void fromJSON(const platform::Json& json, ServiceConfiguration& configuration)
{
    // The one field without a fallback: when it is missing the decode throws, and read() then
    // returns nothing.
    configuration.enabled = platform::decodeField<bool>(json, "enabled");
    configuration.gaEnabled = platform::decodeOptionalField<bool>(json, "gaEnabled").value_or(false);
    configuration.remoteConfigEnabled = platform::decodeOptionalField<bool>(json, "remoteConfigEnabled").value_or(false);
    // This fallback repeats the member's initializer in the header; change both together, or a
    // default-built value and one decoded from {"enabled": false} would differ.
    configuration.remoteConfigKey
        = platform::decodeOptionalField<std::string>(json, "remoteConfigKey").value_or("orvek_app_policy");
    configuration.updateDownloadURL = platform::decodeOptionalField<std::string>(json, "updateDownloadURL").value_or("");
}

std::optional<ServiceConfiguration> ServiceConfiguration::read(const platform::Bundle& bundle)
{
    auto url = bundle.url("AppServices", "json");
    if (!url) {
        return std::nullopt;
    }
    auto bytes = platform::files::readBoundedFile(*url, maximumFileBytes);
    if (!bytes) {
        return std::nullopt;
    }
    try {
        return platform::decodeJson<ServiceConfiguration>(platform::parseJson(*bytes));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace orvek

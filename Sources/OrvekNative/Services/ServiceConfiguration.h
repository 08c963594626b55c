#pragma once

// The service configuration shipped with the application: the bundle resource AppServices.json.
// Only "enabled" is required; "gaEnabled" and "remoteConfigEnabled" default to false,
// "remoteConfigKey" to "orvek_app_policy" and "updateDownloadURL" to "". Other keys (such as the
// AI endpoint "aiEndpoint") are ignored. A value; any thread.

#include "Platform/Bundle/Bundle.h"
#include "Platform/Json/Json.h"

#include <optional>
#include <string>

namespace orvek {

struct ServiceConfiguration {
    static constexpr std::size_t maximumFileBytes = 1024 * 1024;

    bool enabled = false;
    bool gaEnabled = false;
    bool remoteConfigEnabled = false;
    std::string remoteConfigKey = "orvek_app_policy";
    std::string updateDownloadURL;

    bool operator==(const ServiceConfiguration&) const = default;

    // The configuration of the bundle; nothing when the resource is missing, unreadable or does
    // not decode.
    [[nodiscard]] static std::optional<ServiceConfiguration> read(const platform::Bundle& bundle);
};

[[nodiscard]] platform::Json toJSON(const ServiceConfiguration& configuration);
// Throws platform::JsonError.
void fromJSON(const platform::Json& json, ServiceConfiguration& configuration);

} // namespace orvek

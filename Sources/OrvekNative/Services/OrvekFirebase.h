#pragma once

// Prepares the default service application from the bundle's service options, only when the
// configuration allows remote configuration, only in ordinary runs (the same argument rule as
// analytics collection) and only when the options belong to this application. Analytics
// collection in this process stays off: the four consents are denied and the user identifier
// cleared. Main loop; the registry and the analytics settings are injected.

#include "OrvekNative/Services/ServiceConfiguration.h"
#include "Platform/RemoteServices/ServiceApplication.h"

#include <memory>
#include <string>
#include <vector>

namespace orvek {

class OrvekFirebase {
public:
    OrvekFirebase() = delete;

    [[nodiscard]] static std::shared_ptr<const platform::ServiceApplication> configure(
        const ServiceConfiguration& config, const platform::Bundle& bundle, const std::vector<std::string>& arguments,
        platform::ServiceRegistry& registry, platform::AnalyticsSettings& analytics);

    [[nodiscard]] static bool validIdentity(
        const platform::ServiceOptions& options, const std::optional<std::string>& bundleID);
};

} // namespace orvek

/*
 * Sets up the default service application behind a chain of gates, flags and arguments first, then
 * the bundle's options and their identity, and returns null at the first that fails. Analytics
 * settings are touched only once every gate has passed.
 */
#include "OrvekNative/Services/OrvekFirebase.h"

#include "CaptureCore/Services/OrvekFirebaseIdentity.h"
#include "OrvekNative/Services/ProductAnalytics.h"

namespace orvek {

bool OrvekFirebase::validIdentity(const platform::ServiceOptions& options, const std::optional<std::string>& bundleID)
{
    return OrvekFirebaseIdentity::valid(
        bundleID, options.bundleID, options.projectID, options.senderID, options.appID, options.apiKey);
}

std::shared_ptr<const platform::ServiceApplication> OrvekFirebase::configure(const ServiceConfiguration& config,
    const platform::Bundle& bundle, const std::vector<std::string>& arguments, platform::ServiceRegistry& registry,
    platform::AnalyticsSettings& analytics)
{
    if (!config.enabled || !config.remoteConfigEnabled || !ProductAnalytics::permitsCollection(arguments)) {
        return nullptr;
    }
    auto options = platform::ServiceOptions::read(bundle);
    if (!options || !validIdentity(*options, bundle.bundleIdentifier())) {
        return nullptr;
    }
    // An application already registered for another app, project or bundle is left untouched, and
    // nothing is configured over it.
    if (auto existing = registry.defaultApplication()) {
        const auto& current = existing->options;
        if (current.appID != options->appID || current.projectID != options->projectID
            || current.bundleID != options->bundleID) {
            return nullptr;
        }
    }
    // Collection goes off first so that registration runs with it off; it is set again afterwards,
    // once the consents are denied and the user identifier is cleared.
    analytics.setCollectionEnabled(false);
    auto application = registry.configure(*options);
    analytics.denyAllConsents();
    analytics.setUserID(std::nullopt);
    analytics.setCollectionEnabled(false);
    return application;
}

} // namespace orvek

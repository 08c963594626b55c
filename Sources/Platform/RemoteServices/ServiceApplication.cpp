/*
 * Reads service options from a bundle's property list and holds two process-wide objects, the
 * registry of the default application and the record of analytics choices. Options that read
 * accepts can go to configure, where the first call decides the application for the life of the
 * registry. Both holders lock for each access and hand out a shared pointer or a copy, so a result
 * stays usable after the lock is released.
 */
#include "Platform/RemoteServices/ServiceApplication.h"

#include "Platform/Files/BoundedRead.h"
#include "Platform/PropertyList/PropertyList.h"

namespace orvek::platform {

namespace {

// Treats a missing key and a value that is not text alike: a number under a required key makes
// read return nothing, under an optional key it counts as absent.
std::optional<std::string> text(const Json& dictionary, const char* key)
{
    auto found = dictionary.find(key);
    if (found == dictionary.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

} // namespace

std::optional<ServiceOptions> ServiceOptions::read(const Bundle& bundle)
{
    auto url = bundle.url(optionsResourceName, optionsResourceExtension);
    if (!url) {
        return std::nullopt;
    }
    auto bytes = files::readBoundedFile(*url, maximumFileBytes);
    if (!bytes) {
        return std::nullopt;
    }
    Json dictionary;
    try {
        dictionary = readBinaryPropertyList(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!dictionary.is_object()) {
        return std::nullopt;
    }
    auto bundleID = text(dictionary, bundleIDKey);
    auto senderID = text(dictionary, senderIDKey);
    auto appID = text(dictionary, appIDKey);
    if (!bundleID || !senderID || !appID) {
        return std::nullopt;
    }
    return ServiceOptions { *bundleID, text(dictionary, projectIDKey), *senderID, *appID, text(dictionary, apiKeyKey),
        text(dictionary, remoteConfigURLKey) };
}

std::shared_ptr<const ServiceApplication> ServiceRegistry::defaultApplication() const
{
    std::lock_guard lock(m_mutex);
    return m_default;
}

std::shared_ptr<const ServiceApplication> ServiceRegistry::configure(ServiceOptions options)
{
    std::lock_guard lock(m_mutex);
    // Check and creation share one lock, so two racing callers get the same application and the
    // later options are dropped.
    if (!m_default) {
        m_default = std::make_shared<const ServiceApplication>(ServiceApplication { std::move(options) });
    }
    return m_default;
}

ServiceRegistry& ServiceRegistry::shared()
{
    static ServiceRegistry registry;
    return registry;
}

void AnalyticsSettings::setCollectionEnabled(bool enabled)
{
    std::lock_guard lock(m_mutex);
    m_state.collectionEnabled = enabled;
    // Counts calls, not transitions: enabling twice adds 2.
    ++m_state.collectionChanges;
}

void AnalyticsSettings::denyAllConsents()
{
    std::lock_guard lock(m_mutex);
    // The consents start empty, which differs from denied. Setting the four under one lock keeps
    // state from returning a partial change.
    m_state.analyticsStorage = m_state.adStorage = m_state.adUserData = m_state.adPersonalization = Consent::denied;
}

void AnalyticsSettings::setUserID(std::optional<std::string> userID)
{
    std::lock_guard lock(m_mutex);
    m_state.userID = std::move(userID);
}

AnalyticsSettings::State AnalyticsSettings::state() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

AnalyticsSettings& AnalyticsSettings::shared()
{
    static AnalyticsSettings settings;
    return settings;
}

} // namespace orvek::platform

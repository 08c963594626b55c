#pragma once

// The stand-in for the product's services client: the service options shipped with a bundle, the
// process's default service application (the registry) and an analytics façade that only records
// the collection switch, the four consents and the user identifier. Nothing here uses the network.
//
// The service options file is a binary property list among the bundle's resources, named
// optionsResourceName + "." + optionsResourceExtension, with the text keys below; "remoteConfigURL"
// is the https address of the remote configuration document.
//
// ServiceRegistry and AnalyticsSettings lock; any thread.

#include "Platform/Bundle/Bundle.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace orvek::platform {

struct ServiceOptions {
    static constexpr const char* optionsResourceName = "GoogleService-Info";
    static constexpr const char* optionsResourceExtension = "plist";
    static constexpr const char* bundleIDKey = "BUNDLE_ID";
    static constexpr const char* projectIDKey = "PROJECT_ID";
    static constexpr const char* senderIDKey = "GCM_SENDER_ID";
    static constexpr const char* appIDKey = "GOOGLE_APP_ID";
    static constexpr const char* apiKeyKey = "API_KEY";
    static constexpr const char* remoteConfigURLKey = "REMOTE_CONFIG_URL";
    static constexpr std::size_t maximumFileBytes = 64 * 1024;

    std::string bundleID;
    std::optional<std::string> projectID;
    std::string senderID;
    std::string appID;
    std::optional<std::string> apiKey;
    std::optional<std::string> remoteConfigURL;

    bool operator==(const ServiceOptions&) const = default;

    // The options of a bundle, or nothing when the file is missing, too large or damaged, or a
    // required text (bundle, sender and application identifiers) is missing.
    [[nodiscard]] static std::optional<ServiceOptions> read(const Bundle& bundle);
};

// One configured service application.
struct ServiceApplication {
    ServiceOptions options;
};

class ServiceRegistry {
public:
    [[nodiscard]] std::shared_ptr<const ServiceApplication> defaultApplication() const;
    // Configures the default application; does nothing when one exists.
    std::shared_ptr<const ServiceApplication> configure(ServiceOptions options);

    [[nodiscard]] static ServiceRegistry& shared();

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<const ServiceApplication> m_default;
};

// What the main executable may tell the analytics client: collection, the four consents, the
// user identifier. Recorded only.
class AnalyticsSettings {
public:
    enum class Consent { granted, denied };
    struct State {
        bool collectionEnabled = true;
        std::optional<Consent> analyticsStorage, adStorage, adUserData, adPersonalization;
        std::optional<std::string> userID;
        int collectionChanges = 0;
    };

    void setCollectionEnabled(bool enabled);
    void denyAllConsents();
    void setUserID(std::optional<std::string> userID);
    [[nodiscard]] State state() const;

    [[nodiscard]] static AnalyticsSettings& shared();

private:
    mutable std::mutex m_mutex;
    State m_state;
};

} // namespace orvek::platform

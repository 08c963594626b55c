#pragma once

// The product services coordinator: ties the product services to the application model.
//
// create() opens the policy freshness receipt ("<storage root>/Services/policy-verification.json",
// the storage root being the parent of the session store's root) and installs the model's policy
// access check, schedules the 60 s refresh timer, reads the service configuration
// (AppServices.json), derives the update download address, creates the remote policy client
// (cache "<storage root>/Services/firebase-policy.json") and product analytics, applies every
// policy it learns to the model and refreshes the policy once at start. refresh() stops a running
// recording (through the model's ordinary stop) while the access check reports "blocked".
//
// Which guard decides:
//   - terms not accepted: nothing at all (no timer, no receipt, no client, no analytics);
//   - no AppServices.json in the bundle (a build from source): no receipt and no access check,
//     since nothing could ever verify the policy and recording would be refused for good a day
//     after the first launch; the timer still runs;
//   - AppServices.json unreadable, undecodable or with "enabled" false: the receipt alone
//     decides; nothing verifies it;
//   - with a remote policy client: blocked only when the client's receipt says so AND a fetch has
//     finished in this run (the receipt is asked every time, since asking advances the time it
//     has observed).
//
// Main loop only. The model is held weakly throughout, and the timer, the start-up task and the
// client's change closure hold the coordinator weakly; releasing the coordinator stops the timer.

#include "OrvekNative/Services/AppPolicyClient.h"
#include "OrvekNative/Services/ProductAnalytics.h"
#include "OrvekNative/Services/ServiceConfiguration.h"
#include "Platform/Async/Forward.h"
#include "Platform/Async/Timer.h"
#include "Platform/Bundle/Bundle.h"
#include "Platform/RemoteServices/RemoteConfig.h"
#include "Platform/RemoteServices/ServiceApplication.h"
#include "Platform/Time/Clock.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvek {

class AppModel;

namespace platform {
class HttpsSession;
}

class AppServices : public std::enable_shared_from_this<AppServices> {
public:
    static constexpr std::chrono::seconds refreshInterval { 60 };
    static constexpr const char* servicesFolder = "Services";
    static constexpr const char* defaultVersion = "0.1.0";
    static constexpr const char* refreshedStatus = "Update settings refreshed.";
    static constexpr const char* refreshFailedStatus
        = "Could not refresh update settings. Keeping the previous settings.";

    // The remote configuration client of a configured service application (nullptr: none).
    using RemoteConfigFactory
        = std::function<std::shared_ptr<platform::RemoteConfig>(const platform::ServiceApplication&)>;

    struct Dependencies {
        std::optional<platform::Bundle> bundle; // nothing: the main bundle
        std::vector<std::string> arguments; // the whole command line, executable path included
        std::shared_ptr<platform::Clock> clock; // nullptr: the process clock
        platform::ServiceRegistry* registry = nullptr; // nullptr: the process's registry
        platform::AnalyticsSettings* analyticsSettings = nullptr; // nullptr: the process's settings
        RemoteConfigFactory remoteConfig; // nullptr: the HTTPS document named in the service options
        // The session that document is fetched with; nullptr: one of its own.
        std::shared_ptr<platform::HttpsSession> https;
        // Where the analytics worker's container lies; nothing: the running user's root.
        std::optional<std::filesystem::path> applicationSupportRoot;
        ProductAnalytics::Dependencies analytics; // its clock and arguments are filled from the above
    };

    // The coordinator of `model`. `version` nothing: the bundle's CFBundleShortVersionString
    // when it is text, else defaultVersion. Never fails: what cannot be set up stays absent.
    [[nodiscard]] static std::shared_ptr<AppServices> create(
        const std::shared_ptr<AppModel>& model, std::optional<std::string> version, Dependencies dependencies);
    ~AppServices();
    AppServices(const AppServices&) = delete;
    AppServices& operator=(const AppServices&) = delete;

    // Refreshes and applies the policy; `force` passes through to the policy client.
    [[nodiscard]] platform::Awaitable<void> refresh(bool force);
    // Asks the front end to check for an update while the model is idle.
    void checkForUpdates();
    // Asks the front end to open the update download address.
    void openUpdateDownload();

    [[nodiscard]] const std::shared_ptr<AppPolicyClient>& client() const { return m_client; }
    [[nodiscard]] const std::shared_ptr<ProductAnalytics>& analytics() const { return m_analytics; }
    [[nodiscard]] bool hasTimer() const { return m_timer.isActive(); }
    [[nodiscard]] const std::string& version() const { return m_version; }
    [[nodiscard]] const std::optional<std::string>& downloadURL() const { return m_downloadURL; }

private:
    AppServices(const std::shared_ptr<AppModel>& model, std::string version, Dependencies dependencies);
    void start();
    void tick();

    std::weak_ptr<AppModel> m_model;
    std::shared_ptr<AppPolicyClient> m_client;
    std::shared_ptr<ProductAnalytics> m_analytics;
    platform::Timer m_timer;
    std::string m_version;
    std::optional<std::string> m_downloadURL;
    Dependencies m_dependencies;
};

} // namespace orvek

#pragma once

// Fetches the service policy, hands an accepted one to the policy store and records each
// successful verification in the freshness receipt kept beside the cache file.
//
// refresh() runs on the main loop; refreshes are strictly sequential (a refresh while another is
// in flight is skipped) and an unforced refresh within 300 s after the last attempt is skipped
// (a negative interval, from a clock set back, is not). The fetch is injected: it answers the
// policy bytes the service holds, `unchanged` when it holds no value of its own, or nothing.

#include "CaptureCore/Services/AppPolicyFreshness.h"
#include "CaptureCore/Services/AppPolicyStore.h"
#include "OrvekNative/Services/ServiceConfiguration.h"
#include "Platform/Async/Forward.h"
#include "Platform/RemoteServices/RemoteConfig.h"
#include "Platform/RemoteServices/ServiceApplication.h"
#include "Platform/Time/Clock.h"
#include "Platform/Time/Date.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek {

class AppPolicyClient : public std::enable_shared_from_this<AppPolicyClient> {
public:
    struct Fetched {
        // The policy bytes the service holds; nothing: it holds no value of its own ("unchanged").
        std::optional<std::vector<std::uint8_t>> policy;
    };
    enum class Refresh { renewed, skipped, failed, rejected };
    using Fetch = std::function<platform::Awaitable<std::optional<Fetched>>(bool force)>;

    static constexpr double skipWindowSeconds = 300;
    static constexpr const char* defaultPolicyValue = R"({"min":"0.0.0","latest":"0.0.0"})";

    AppPolicyClient(std::string namespace_, const std::filesystem::path& cacheURL, platform::Date now, Fetch fetch);

    // The client of a configured service application: nothing when remote configuration is off or
    // the key is malformed. `remote` is the application's remote configuration client; its
    // realtime listener forces a refresh (on the main loop, holding the client weakly) when the
    // key changed. `clock` gives the dates.
    [[nodiscard]] static std::shared_ptr<AppPolicyClient> firebase(const platform::ServiceApplication& app,
        const ServiceConfiguration& config, const std::filesystem::path& cacheURL,
        std::shared_ptr<platform::RemoteConfig> remote, std::shared_ptr<platform::Clock> clock);

    [[nodiscard]] platform::Awaitable<Refresh> refresh(platform::Date now, bool force);

    // Whether a remote configuration key has the form "orvek_" + 1 to 100 of [A-Za-z0-9_].
    [[nodiscard]] static bool isValidKey(std::string_view key);
    // "firebase:" + the service application identifier + ":" + the key.
    [[nodiscard]] static std::string namespaceFor(std::string_view appID, std::string_view key);
    // The address when it is https with a host and no user, password, query or fragment.
    [[nodiscard]] static std::optional<std::string> endpoint(std::string_view text);

    AppPolicyStore& store() { return m_store; }
    AppPolicyFreshness& freshness() { return m_freshness; }
    std::function<void(const AppServicePolicy&)> onChange;
    [[nodiscard]] bool checkedThisLaunch() const { return m_checkedThisLaunch; }
    [[nodiscard]] bool fetching() const { return m_fetching; }

private:
    AppPolicyStore m_store;
    AppPolicyFreshness m_freshness;
    Fetch m_fetch;
    bool m_fetching = false;
    std::optional<platform::Date> m_lastAttempt;
    bool m_checkedThisLaunch = false;
    std::shared_ptr<void> m_listener; // releasing it removes the realtime listener
};

} // namespace orvek

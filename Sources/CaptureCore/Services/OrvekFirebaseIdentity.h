#pragma once

// Checks that an analytics service configuration belongs to this product and that its
// identifiers have the expected forms, before any analytics client is configured with it.
// Static; safe from any thread.

#include <optional>
#include <string>
#include <string_view>

namespace orvek {

class OrvekFirebaseIdentity {
public:
    OrvekFirebaseIdentity() = delete;

    // The two bundle identifiers of the product.
    static constexpr std::string_view releasedBundleID = "com.mivoscorp.orvek";
    static constexpr std::string_view developmentBundleID = "com.mivoscorp.orvek.dev";

    // The four characters the analytics service puts at the start of every API key.
    static constexpr std::string_view apiKeyPrefix = "AIza";

    [[nodiscard]] static bool valid(const std::optional<std::string>& bundleID, std::string_view registeredBundleID,
        const std::optional<std::string>& projectID, std::string_view senderID, std::string_view appID,
        const std::optional<std::string>& apiKey);
};

} // namespace orvek

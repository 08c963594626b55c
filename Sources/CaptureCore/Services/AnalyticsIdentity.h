#pragma once

// The installation identifier: one random UUID kept in the user's preferences under
// "orvek.analytics.installationID", used by the analytics service as the user identifier.
// A stored UUID (either case) is returned exactly as stored; anything else is replaced by a new
// identifier written in lower case. Static; safe from any thread (the store locks).

#include "Platform/Preferences/Preferences.h"

#include <string>

namespace orvek {

class AnalyticsIdentity {
public:
    AnalyticsIdentity() = delete;

    static constexpr const char* key = "orvek.analytics.installationID";

    [[nodiscard]] static std::string load(platform::PreferencesStore& defaults);
};

} // namespace orvek

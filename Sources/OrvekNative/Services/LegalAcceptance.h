#pragma once

// The user's acceptance of the current terms of service and privacy policy, kept in the
// preferences as a dictionary under "orvek.legalAcceptance" ({"termsVersion", "privacyVersion":
// "2026-09-14", "acceptedAt": a date}); the earlier product's "quenby.legalAcceptance" is read only
// when the current key holds no dictionary, and never written. `now` is the caller's wall clock.
// Static; any thread (the preferences store locks).

#include "Platform/Preferences/Preferences.h"
#include "Platform/Time/Date.h"

#include <string_view>

namespace orvek {

class LegalAcceptance {
public:
    LegalAcceptance() = delete;

    static constexpr std::string_view currentVersion = "2026-09-14";
    static constexpr const char* key = "orvek.legalAcceptance";
    static constexpr const char* earlierKey = "quenby.legalAcceptance";

    [[nodiscard]] static bool isAccepted(const platform::PreferencesStore& defaults, platform::Date now);

    // Records the acceptance of `version`; false (nothing stored) for any other version than the
    // current one. Returns whether the acceptance is now recorded.
    static bool accept(std::string_view version, platform::PreferencesStore& defaults, platform::Date now);
};

} // namespace orvek

#pragma once

// The policy freshness receipt ("policy-verification.json"): when the application first ran, when
// a policy fetch last succeeded and the newest wall-clock time it has seen. isBlocked() answers
// whether new recordings must be refused: the policy has gone unverified for 24 hours of observed
// time, the clock was set back by more than 300 s, or the receipt cannot be trusted (an existing
// file that failed to read or decode: "corrupt") or kept (the last write failed: not durable).
//
// The file is one compact JSON object {"firstLaunch", "verified" (omitted when none; null reads
// as none), "observed"}, times in seconds since 2001-01-01 with their fraction; members in no
// fixed order; written by atomic replace. A corrupt file is never touched until verified()
// rewrites it. isBlocked() rewrites the receipt at most once per 60 s of wall-clock time.
//
// The current time is always passed in (the caller reads its injected wall clock). No lock: use
// one instance from one thread at a time (the main loop in the application).

#include "Platform/Time/Date.h"

#include <filesystem>
#include <optional>

namespace orvek {

class AppPolicyFreshness {
public:
    static constexpr const char* fileName = "policy-verification.json";
    static constexpr double grace = 86400;
    static constexpr double rollbackTolerance = 300;
    static constexpr double persistInterval = 60;

    struct Receipt {
        platform::Date firstLaunch;
        std::optional<platform::Date> verified;
        platform::Date observed;

        bool operator==(const Receipt&) const = default;
    };

    AppPolicyFreshness(std::filesystem::path url, platform::Date now);

    [[nodiscard]] bool isBlocked(platform::Date now);
    void verified(platform::Date now);

    [[nodiscard]] const Receipt& receipt() const { return m_receipt; }
    [[nodiscard]] bool durable() const { return m_durable; }
    [[nodiscard]] bool corrupt() const { return m_corrupt; }
    [[nodiscard]] const std::filesystem::path& url() const { return m_url; }

private:
    void write();

    std::filesystem::path m_url;
    Receipt m_receipt;
    bool m_durable = true;
    bool m_corrupt = false;
    platform::Date m_lastPersisted;
};

} // namespace orvek

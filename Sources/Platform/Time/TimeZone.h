#pragma once

// A time zone named by its identifier ("America/New_York", "UTC", "GMT+03:00"), as ICU knows it.
//
// Value type: copy and compare it freely from any thread. Product code that formats local times
// takes a TimeZone (or a function giving the current one) so that tests can fix the zone; only
// current() looks at the machine's setting.

#include <optional>
#include <string>
#include <string_view>

namespace orvek::platform {

class TimeZone {
public:
    // The zone set for this machine, read afresh on every call (the TZ variable when set, else
    // /etc/localtime). A setting ICU cannot interpret gives UTC.
    [[nodiscard]] static TimeZone current();

    // The zone of an identifier of the time-zone database or a custom "GMT+hh:mm" form; nothing
    // for an identifier ICU does not know.
    [[nodiscard]] static std::optional<TimeZone> named(std::string_view identifier);

    // Coordinated universal time.
    [[nodiscard]] static TimeZone utc();

    [[nodiscard]] const std::string& identifier() const { return m_identifier; }

    bool operator==(const TimeZone&) const = default;

private:
    explicit TimeZone(std::string identifier)
        : m_identifier(std::move(identifier))
    {
    }

    std::string m_identifier;
};

} // namespace orvek::platform

#include "Platform/Time/TimeZone.h"

#include "Platform/Text/IcuString.h"

#include <memory>
#include <unicode/timezone.h>

namespace orvek::platform {

namespace {

std::string identifierOf(const icu::TimeZone& zone)
{
    icu::UnicodeString id;
    zone.getID(id);
    return toUTF8(id);
}

bool isUnknown(const icu::TimeZone& zone)
{
    return zone == icu::TimeZone::getUnknown();
}

} // namespace

TimeZone TimeZone::current()
{
    // detectHostTimeZone reads the setting each time; ICU's default zone would keep the value
    // seen at its first use for the life of the process.
    std::unique_ptr<icu::TimeZone> host(icu::TimeZone::detectHostTimeZone());
    if (!host || isUnknown(*host)) {
        return utc();
    }
    return TimeZone(identifierOf(*host));
}

std::optional<TimeZone> TimeZone::named(std::string_view identifier)
{
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(toUnicodeString(identifier)));
    if (!zone || isUnknown(*zone)) {
        return std::nullopt;
    }
    return TimeZone(identifierOf(*zone));
}

TimeZone TimeZone::utc()
{
    return TimeZone("UTC");
}

} // namespace orvek::platform

#include "Platform/Time/TimeZone.h"

#include <memory>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace orvek::platform {

namespace {

std::string identifierOf(const icu::TimeZone& zone)
{
    icu::UnicodeString id;
    zone.getID(id);
    std::string text;
    id.toUTF8String(text);
    return text;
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
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
        icu::StringPiece(identifier.data(), static_cast<int32_t>(identifier.size())))));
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

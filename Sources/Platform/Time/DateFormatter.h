#pragma once

// Formats dates as text with a fixed pattern, locale and time zone (ICU's SimpleDateFormat).
//
// The pattern uses the date-field symbols of Unicode technical standard 35 ("yyyy-MM-dd h.mm a").
// The locale chooses the digits, calendar and names; "en_US_POSIX" gives ASCII digits and the
// Gregorian calendar whatever the user's own locale is. The AM and PM symbols may be replaced.
//
// The skeleton form names only the fields and their widths ("MMMMdyjmm": month written out, day,
// year, the locale's preferred 12- or 24-hour hour, minute); ICU's pattern generator orders them
// and adds the separators the locale uses. Without a locale identifier it uses the process's
// default locale (the user's, from the environment).
//
// Making a formatter loads ICU data, so make one per use site and call string() as often as
// needed. One formatter must not be used by two threads at the same time; separate formatters
// are independent.

#include "Platform/Time/Date.h"
#include "Platform/Time/TimeZone.h"

#include <memory>
#include <optional>
#include <string>

namespace orvek::platform {

class DateFormatter {
public:
    struct Format {
        std::string pattern;
        std::string localeIdentifier = "en_US_POSIX";
        TimeZone timeZone = TimeZone::utc();
        std::optional<std::string> amSymbol;
        std::optional<std::string> pmSymbol;
    };

    struct Skeleton {
        std::string skeleton;
        std::optional<std::string> localeIdentifier;
        TimeZone timeZone = TimeZone::current();
    };

    // Throws std::runtime_error when ICU cannot make the formatter (its data is missing or the
    // pattern is malformed): a fault of the build, not of the input.
    explicit DateFormatter(const Format& format);
    explicit DateFormatter(const Skeleton& skeleton);
    ~DateFormatter();
    DateFormatter(DateFormatter&&) noexcept;
    DateFormatter& operator=(DateFormatter&&) noexcept;

    [[nodiscard]] std::string string(Date date) const;

private:
    struct Implementation;
    std::unique_ptr<Implementation> m_implementation;
};

} // namespace orvek::platform

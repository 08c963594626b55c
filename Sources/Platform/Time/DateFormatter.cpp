/*
 * Builds one ICU formatter in either constructor and runs later string() calls through it. A
 * pattern goes to ICU as given, while a skeleton is first turned into a pattern for its locale;
 * both paths then set the time zone and store the result in Implementation. A failed ICU status
 * throws before that last step, so a constructed object holds a format until it is moved from,
 * after which string() must not be called on it.
 */
#include "Platform/Time/DateFormatter.h"

#include "Platform/Text/IcuString.h"

#include <stdexcept>
#include <unicode/dtfmtsym.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

namespace orvek::platform {

struct DateFormatter::Implementation {
    std::unique_ptr<icu::SimpleDateFormat> format;
};

DateFormatter::DateFormatter(const Format& format)
    : m_implementation(std::make_unique<Implementation>())
{
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale(format.localeIdentifier.c_str());
    auto formatter = std::make_unique<icu::SimpleDateFormat>(toUnicodeString(format.pattern), locale, status);
    if (U_FAILURE(status)) {
        throw std::runtime_error("ICU date format unavailable");
    }
    // setAmPmStrings() replaces the pair as a whole, so a symbol that is not overridden is carried
    // over: with only amSymbol "am" and a locale giving AM and PM, the pair becomes "am", "PM".
    // The edit is made on a copy because the formatter exposes its own symbols read-only.
    if (format.amSymbol || format.pmSymbol) {
        icu::DateFormatSymbols symbols(*formatter->getDateFormatSymbols());
        int32_t count = 0;
        const icu::UnicodeString* current = symbols.getAmPmStrings(count);
        icu::UnicodeString amPm[2] = { count > 0 ? current[0] : icu::UnicodeString("AM"),
            count > 1 ? current[1] : icu::UnicodeString("PM") };
        if (format.amSymbol) {
            amPm[0] = toUnicodeString(*format.amSymbol);
        }
        if (format.pmSymbol) {
            amPm[1] = toUnicodeString(*format.pmSymbol);
        }
        symbols.setAmPmStrings(amPm, 2);
        formatter->setDateFormatSymbols(symbols);
    }
    // The formatter takes ownership of the zone, so it must not be deleted here.
    formatter->adoptTimeZone(icu::TimeZone::createTimeZone(toUnicodeString(format.timeZone.identifier())));
    m_implementation->format = std::move(formatter);
}

DateFormatter::DateFormatter(const Skeleton& skeleton)
    : m_implementation(std::make_unique<Implementation>())
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale
        = skeleton.localeIdentifier ? icu::Locale(skeleton.localeIdentifier->c_str()) : icu::Locale::getDefault();
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    // Checked before the generator is used, since a failed createInstance() gives no object to
    // call.
    if (U_FAILURE(status)) {
        throw std::runtime_error("ICU date pattern generator unavailable");
    }
    const icu::UnicodeString pattern = generator->getBestPattern(toUnicodeString(skeleton.skeleton), status);
    if (U_FAILURE(status)) {
        throw std::runtime_error("ICU date skeleton malformed");
    }
    auto formatter = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    if (U_FAILURE(status)) {
        throw std::runtime_error("ICU date format unavailable");
    }
    formatter->adoptTimeZone(icu::TimeZone::createTimeZone(toUnicodeString(skeleton.timeZone.identifier())));
    m_implementation->format = std::move(formatter);
}

// Defaulted here, where Implementation is complete, because unique_ptr needs the full type to
// destroy it.
DateFormatter::~DateFormatter() = default;
DateFormatter::DateFormatter(DateFormatter&&) noexcept = default;
DateFormatter& DateFormatter::operator=(DateFormatter&&) noexcept = default;

std::string DateFormatter::string(Date date) const
{
    // ICU counts milliseconds since 1970-01-01 UTC.
    UDate milliseconds = date.timeIntervalSince1970() * 1000.0;
    icu::UnicodeString formatted;
    m_implementation->format->format(milliseconds, formatted);
    return toUTF8(formatted);
}

} // namespace orvek::platform

/*
 * Supplies two date forms and the field readers that apply whichever form the caller passes in. A
 * form throws its own errors with an empty path, so the readers run it under the field's key to
 * let the error name the field.
 */
#include "CaptureCore/Session/Coding.h"

#include "Platform/PropertyList/PropertyList.h"

namespace orvek {

const DateCoding& DateCoding::secondsSinceReferenceDate()
{
    // Built on the first call and shared from then on; the language makes this initialisation safe
    // across threads.
    static const DateCoding coding {
        [](platform::Date date) { return platform::encodeJson(date); },
        [](const Json& value) { return platform::decodeJson<platform::Date>(value); },
    };
    return coding;
}

const DateCoding& DateCoding::propertyListDates()
{
    static const DateCoding coding {
        [](platform::Date date) { return platform::propertyListDate(date); },
        [](const Json& value) {
            // Tested first so that null is reported as a missing value and not as a type mismatch.
            if (value.is_null())
                throw JsonError(JsonError::Kind::valueNotFound, {}, "null where a value is required");
            std::optional<platform::Date> date = platform::propertyListDateValue(value);
            if (!date)
                throw JsonError(JsonError::Kind::typeMismatch, {},
                    std::string("expected a date, found ") + value.type_name());
            return *date;
        },
    };
    return coding;
}

namespace coding {

namespace {

platform::Date decodeDate(const Json& value, std::string_view key, const DateCoding& dates)
{
    return decodingUnder(key, [&] { return dates.decode(value); });
}

} // namespace

platform::Date decodeDateField(const Json& object, std::string_view key, const DateCoding& dates)
{
    Json value = platform::decodeField<Json>(object, key);
    // A Json can itself hold null, so null is turned away here, before either form sees it.
    if (value.is_null())
        throw JsonError(JsonError::Kind::valueNotFound, std::string(key), "null where a value is required");
    return decodeDate(value, key, dates);
}

std::optional<platform::Date> decodeOptionalDateField(
    const Json& object, std::string_view key, const DateCoding& dates)
{
    auto value = platform::decodeOptionalField<Json>(object, key);
    // Only absence ends quietly; a present value that the form cannot read still throws.
    if (!value)
        return std::nullopt;
    return decodeDate(*value, key, dates);
}

} // namespace coding

} // namespace orvek

#pragma once

// What the records of the session model and of AI processing add to the keyed JSON coding of
// Platform/Json/JsonCoding.h: enumerations coded as their raw words, and the date form chosen by
// the encoder of the enclosing record.
//
// Every record provides `Json toJSON(const Record&)` and `void fromJSON(const Json&, Record&)`
// (found by argument-dependent lookup, so decodeJson<Record> and decodeField<Record> work), and
// follows the shared rules: an absent optional field is not written; an optional key that is
// missing or null reads as absent; a missing required key, a null where a value is required, a
// value of the wrong type or an unknown enumeration word fails the whole decode with a
// platform::JsonError naming the failing value's path; unknown keys are ignored. Encoding never
// fails here; writing a value that is not finite fails in the writer (JsonError::invalidValue).
//
// All functions are pure and may be called from any thread.

#include "Platform/Json/JsonCoding.h"
#include "Platform/Time/Date.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek {

using platform::Json;
using platform::JsonError;

// How dates are written inside a coded record. Records impose no date form of their own: the
// session database, the Electron front end and the plain JSON encoder each use their own, and
// whoever codes the outermost record passes it down. decode throws JsonError for a value it cannot
// read.
struct DateCoding {
    std::function<Json(platform::Date)> encode;
    std::function<platform::Date(const Json&)> decode;

    // The plain JSON form: a number of seconds since 2001-01-01 00:00:00 UTC.
    static const DateCoding& secondsSinceReferenceDate();

    // The property-list form: platform::propertyListDate values, which the binary property-list
    // writer stores as native dates. Decoding accepts nothing else (a number is a typeMismatch).
    static const DateCoding& propertyListDates();
};

// The enumeration case for a raw word, or nothing for any other text (exact, case-sensitive).
// Each enumeration header declares its specialisation beside its toString().
template <typename E> std::optional<E> fromString(std::string_view rawValue);

namespace coding {

// An enumeration from its raw word: a non-text is a type mismatch, an unknown word corrupted data.
// The coding path is copied into an error only.
template <typename E> E decodeEnum(const Json& value, std::string_view codingPath = {})
{
    if (value.is_null())
        throw JsonError(
            JsonError::Kind::valueNotFound, std::string(codingPath), "null where a value is required");
    if (!value.is_string())
        throw JsonError(JsonError::Kind::typeMismatch, std::string(codingPath), "expected a raw word");
    std::optional<E> result = fromString<E>(value.get_ref<const std::string&>());
    if (!result)
        throw JsonError(
            JsonError::Kind::dataCorrupted, std::string(codingPath), "unknown word " + value.dump());
    return *result;
}

// The enumeration under a required key, read in place.
template <typename E> E decodeEnumField(const Json& object, std::string_view key)
{
    const Json* member = platform::detail::findMember(object, key);
    if (!member)
        throw JsonError(JsonError::Kind::keyNotFound, std::string(key), "required key is absent");
    return decodeEnum<E>(*member, key);
}

// A list of enumeration words under a required key.
template <typename E> std::vector<E> decodeEnumListField(const Json& object, std::string_view key)
{
    auto words = platform::decodeField<std::vector<Json>>(object, key);
    std::vector<E> result;
    result.reserve(words.size());
    for (std::size_t index = 0; index < words.size(); ++index) {
        try {
            result.push_back(decodeEnum<E>(words[index]));
        } catch (JsonError& error) {
            error.codingPath = std::string(key) + "[" + std::to_string(index) + "]";
            throw;
        }
    }
    return result;
}

// Runs decode, naming `key` in the coding path of a JsonError it throws.
template <typename Decode> decltype(auto) decodingUnder(std::string_view key, Decode&& decode)
{
    return platform::detail::withPathComponent(key, std::forward<Decode>(decode));
}

// A date under a required or optional key, in the given form.
platform::Date decodeDateField(const Json& object, std::string_view key, const DateCoding& dates);
std::optional<platform::Date> decodeOptionalDateField(
    const Json& object, std::string_view key, const DateCoding& dates);

} // namespace coding

} // namespace orvek

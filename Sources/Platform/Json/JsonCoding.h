#pragma once

// Decoding and encoding helpers for the keyed JSON form of records.
//
// A record provides two free functions found by argument-dependent lookup:
//     Json toJSON(const Record&);
//     void fromJSON(const Json&, Record&);   // Record must be default-constructible
// and writes them with these helpers, which follow Foundation's keyed coding:
//   - decodeField: a required key; absent -> keyNotFound, null -> valueNotFound, wrong type ->
//     typeMismatch;
//   - decodeOptionalField: an absent or null key gives nothing; a present value must decode;
//   - encodeOptionalField: nothing is written for an absent value;
//   - keys a record does not know are ignored (nothing here looks at them).
// Supported value types: Json itself, bool, integers (a number must be integral and in range:
// 1.5 or 300 for a uint8_t is a typeMismatch), double and float, std::string, std::vector<T>,
// std::map<std::string, T>, Date (seconds since 2001-01-01, a plain number), UUID (its upper-case
// text; any case is read) and records with toJSON/fromJSON.
//
// Errors are JsonError; their codingPath names the failing value ("captures[3].id").

#include "Platform/Json/Json.h"
#include "Platform/Time/Date.h"
#include "Platform/UUID/UUID.h"

#include <cmath>
#include <concepts>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace orvek::platform {

template <typename T> T decodeJson(const Json& value);

template <typename T> Json encodeJson(const T& value);

namespace detail {

template <typename T> struct IsVector : std::false_type {
};
template <typename T> struct IsVector<std::vector<T>> : std::true_type {
};

template <typename T> struct IsStringMap : std::false_type {
};
template <typename T> struct IsStringMap<std::map<std::string, T>> : std::true_type {
};

template <typename T>
concept DecodableRecord = std::default_initializable<T> && requires(const Json& json, T& value)
{
    fromJSON(json, value);
};

template <typename T>
concept EncodableRecord = requires(const T& value)
{
    {
        toJSON(value)
        } -> std::convertible_to<Json>;
};

[[noreturn]] inline void typeMismatch(const char* expected, const Json& found)
{
    throw JsonError(JsonError::Kind::typeMismatch, {},
        std::string("expected ") + expected + ", found " + found.type_name());
}

// Prefixes the coding path of an error with `component` (a key, or "[index]").
inline void prefixPath(JsonError& error, std::string_view component)
{
    if (error.codingPath.empty()) {
        error.codingPath = component;
    } else if (error.codingPath.front() == '[') {
        error.codingPath.insert(0, component);
    } else {
        error.codingPath = std::string(component) + "." + error.codingPath;
    }
}

// Runs `decode`, prefixing the coding path of a JsonError it throws with `component`.
template <typename Decode> decltype(auto) withPathComponent(std::string_view component, Decode&& decode)
{
    try {
        return decode();
    } catch (JsonError& error) {
        prefixPath(error, component);
        throw;
    }
}

template <typename T> T decodeInteger(const Json& value)
{
    using Limits = std::numeric_limits<T>;
    if (value.is_number_unsigned()) {
        auto number = value.get<Json::number_unsigned_t>();
        if (number <= static_cast<std::make_unsigned_t<T>>(Limits::max())) {
            return static_cast<T>(number);
        }
    } else if (value.is_number_integer()) {
        auto number = value.get<Json::number_integer_t>();
        if (std::in_range<T>(number)) {
            return static_cast<T>(number);
        }
    } else if (value.is_number_float()) {
        // A number written with a fraction or exponent decodes when its value is integral.
        double number = value.get<double>();
        if (std::trunc(number) == number && number >= static_cast<double>(Limits::min())
            && number < static_cast<double>(Limits::max()) + 1.0) {
            return static_cast<T>(number);
        }
    } else {
        typeMismatch("an integer", value);
    }
    throw JsonError(
        JsonError::Kind::typeMismatch, {}, "number " + value.dump() + " does not fit the integer type");
}

// The member `key` of an object, or nullptr when it is absent.
inline const Json* findMember(const Json& object, std::string_view key)
{
    if (!object.is_object()) {
        typeMismatch("an object", object);
    }
    auto member = object.find(key);
    return member == object.end() ? nullptr : &*member;
}

} // namespace detail

// Decodes a value (see the header comment for the supported types).
template <typename T> T decodeJson(const Json& value)
{
    if constexpr (std::is_same_v<T, Json>) {
        return value;
    } else {
        if (value.is_null()) {
            throw JsonError(JsonError::Kind::valueNotFound, {}, "null where a value is required");
        }
        if constexpr (std::is_same_v<T, bool>) {
            if (!value.is_boolean()) {
                detail::typeMismatch("a boolean", value);
            }
            return value.get<bool>();
        } else if constexpr (std::is_integral_v<T>) {
            return detail::decodeInteger<T>(value);
        } else if constexpr (std::is_floating_point_v<T>) {
            if (!value.is_number()) {
                detail::typeMismatch("a number", value);
            }
            double number = value.get<double>();
            if constexpr (std::is_same_v<T, float>) {
                if (std::isfinite(number) && std::fabs(number) > std::numeric_limits<float>::max()) {
                    throw JsonError(JsonError::Kind::dataCorrupted, {}, "number does not fit a Float");
                }
            }
            return static_cast<T>(number);
        } else if constexpr (std::is_same_v<T, std::string>) {
            if (!value.is_string()) {
                detail::typeMismatch("a string", value);
            }
            return value.get<std::string>();
        } else if constexpr (std::is_same_v<T, Date>) {
            return Date { decodeJson<double>(value) };
        } else if constexpr (std::is_same_v<T, UUID>) {
            auto uuid = UUID::fromString(decodeJson<std::string>(value));
            if (!uuid) {
                throw JsonError(JsonError::Kind::dataCorrupted, {}, "invalid UUID string");
            }
            return *uuid;
        } else if constexpr (detail::IsVector<T>::value) {
            if (!value.is_array()) {
                detail::typeMismatch("an array", value);
            }
            T result;
            const auto& elements = value.get_ref<const Json::array_t&>();
            result.reserve(elements.size());
            for (std::size_t i = 0; i < elements.size(); ++i) {
                // The element's path is built only when it fails.
                try {
                    result.push_back(decodeJson<typename T::value_type>(elements[i]));
                } catch (JsonError& error) {
                    detail::prefixPath(error, "[" + std::to_string(i) + "]");
                    throw;
                }
            }
            return result;
        } else if constexpr (detail::IsStringMap<T>::value) {
            if (!value.is_object()) {
                detail::typeMismatch("an object", value);
            }
            T result;
            for (const auto& [key, element] : value.items()) {
                result.emplace(key, detail::withPathComponent(key, [&] {
                    return decodeJson<typename T::mapped_type>(element);
                }));
            }
            return result;
        } else {
            static_assert(detail::DecodableRecord<T>, "type has no fromJSON(const Json&, T&)");
            if (!value.is_object()) {
                detail::typeMismatch("an object", value);
            }
            T result;
            fromJSON(value, result);
            return result;
        }
    }
}

// Decodes the required member `key` of an object.
template <typename T> T decodeField(const Json& object, std::string_view key)
{
    const Json* member = detail::findMember(object, key);
    if (!member) {
        throw JsonError(JsonError::Kind::keyNotFound, std::string(key), "required key is absent");
    }
    return detail::withPathComponent(key, [&] { return decodeJson<T>(*member); });
}

// Decodes the optional member `key` of an object: nothing when it is absent or null.
template <typename T> std::optional<T> decodeOptionalField(const Json& object, std::string_view key)
{
    const Json* member = detail::findMember(object, key);
    if (!member || member->is_null()) {
        return std::nullopt;
    }
    return detail::withPathComponent(key, [&] { return decodeJson<T>(*member); });
}

// Encodes a value (see the header comment for the supported types).
template <typename T> Json encodeJson(const T& value)
{
    if constexpr (std::is_same_v<T, Json>) {
        return value;
    } else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) {
        return Json(value);
    } else if constexpr (std::is_same_v<T, Date>) {
        return Json(value.timeIntervalSinceReferenceDate);
    } else if constexpr (std::is_same_v<T, UUID>) {
        return Json(value.uuidString());
    } else if constexpr (detail::IsVector<T>::value) {
        Json array = Json::array();
        auto& elements = array.get_ref<Json::array_t&>();
        elements.reserve(value.size());
        for (const auto& element : value) {
            elements.push_back(encodeJson(element));
        }
        return array;
    } else if constexpr (detail::IsStringMap<T>::value) {
        Json object = Json::object();
        for (const auto& [key, element] : value) {
            object[key] = encodeJson(element);
        }
        return object;
    } else {
        static_assert(detail::EncodableRecord<T>, "type has no toJSON(const T&)");
        return toJSON(value);
    }
}

// Writes `value` under `key` when present; writes nothing when absent.
template <typename T>
void encodeOptionalField(Json& object, std::string_view key, const std::optional<T>& value)
{
    if (value) {
        object[std::string(key)] = encodeJson(*value);
    }
}

} // namespace orvek::platform

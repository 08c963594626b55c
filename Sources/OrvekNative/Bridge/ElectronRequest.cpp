/*
 * Reads a request's JSON value without ever failing on its shape. Four helpers take a pointer and
 * give the typed content or nothing, treating a null pointer like a wrong type. The plain readers
 * pass them the whole value and the keyed ones whatever member() finds, so both obey the same type
 * rules.
 */
#include "OrvekNative/Bridge/ElectronRequest.h"

#include "OrvekNative/Bridge/ElectronProtocol.h"

namespace orvek {

namespace {

using platform::Json;

std::optional<std::string> electronRequestString(const Json* value)
{
    if (!value || !value->is_string()) {
        return std::nullopt;
    }
    return value->get<std::string>();
}

std::optional<bool> electronRequestBoolean(const Json* value)
{
    if (!value || !value->is_boolean()) {
        return std::nullopt;
    }
    return value->get<bool>();
}

std::optional<std::int64_t> electronRequestInteger(const Json* value)
{
    if (!value) {
        return std::nullopt;
    }
    return protocolInteger(*value);
}

// Wider than the integer reader: 5.5 passes here. Integers beyond 2^53 may be rounded to the
// nearest double.
std::optional<double> electronRequestNumber(const Json* value)
{
    // is_number() is false for booleans: true is not the number 1 here.
    if (!value || !value->is_number()) {
        return std::nullopt;
    }
    return value->get<double>();
}

} // namespace

// m_object stays the empty object for null, texts, numbers and arrays, so member() can search it
// without a type check. For the value "abc", string() gives "abc" and member("id") gives nullptr.
ElectronRequest::ElectronRequest(std::optional<Json> value)
    : m_object(Json::object())
{
    if (value && !value->is_null()) {
        m_value = std::move(value);
        if (m_value->is_object()) {
            m_object = *m_value;
        }
    }
}

std::optional<std::string> ElectronRequest::string() const
{
    return electronRequestString(m_value ? &*m_value : nullptr);
}

std::optional<bool> ElectronRequest::boolean() const
{
    return electronRequestBoolean(m_value ? &*m_value : nullptr);
}

std::optional<std::int64_t> ElectronRequest::integer() const
{
    return electronRequestInteger(m_value ? &*m_value : nullptr);
}

std::optional<double> ElectronRequest::number() const
{
    return electronRequestNumber(m_value ? &*m_value : nullptr);
}

// The pointer leads into m_object and is good only while this request lives.
const Json* ElectronRequest::member(std::string_view key) const
{
    auto found = m_object.find(key);
    return found == m_object.end() ? nullptr : &*found;
}

std::optional<std::string> ElectronRequest::string(std::string_view key) const
{
    return electronRequestString(member(key));
}

std::optional<bool> ElectronRequest::boolean(std::string_view key) const
{
    return electronRequestBoolean(member(key));
}

std::optional<std::int64_t> ElectronRequest::integer(std::string_view key) const
{
    return electronRequestInteger(member(key));
}

std::optional<double> ElectronRequest::number(std::string_view key) const
{
    return electronRequestNumber(member(key));
}

} // namespace orvek

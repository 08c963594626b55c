#include "Platform/Json/Json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <vector>

namespace orvek::platform {

namespace {

// ---- Key order ----------------------------------------------------------------------------------

struct ScalarReader {
    std::string_view text;
    std::size_t index = 0;

    bool atEnd() const { return index >= text.size(); }
    bool atDigit() const { return !atEnd() && text[index] >= '0' && text[index] <= '9'; }

    UChar32 next()
    {
        const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
        auto i = static_cast<int32_t>(index);
        UChar32 c;
        U8_NEXT(bytes, i, static_cast<int32_t>(text.size()), c);
        index = static_cast<std::size_t>(i);
        return c < 0 ? 0xFFFD : c;
    }

    std::string_view digitRun()
    {
        auto start = index;
        while (atDigit()) {
            ++index;
        }
        return text.substr(start, index - start);
    }
};

// Compares two digit runs by numeric value, without limit on their length.
int compareNumbers(std::string_view a, std::string_view b)
{
    auto stripZeros = [](std::string_view digits) {
        auto first = digits.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view() : digits.substr(first);
    };
    a = stripZeros(a);
    b = stripZeros(b);
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    int order = a.compare(b);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

int compareKeys(std::string_view a, std::string_view b)
{
    ScalarReader left { a };
    ScalarReader right { b };
    while (!left.atEnd() && !right.atEnd()) {
        if (left.atDigit() && right.atDigit()) {
            int order = compareNumbers(left.digitRun(), right.digitRun());
            if (order != 0) {
                return order;
            }
            continue;
        }
        UChar32 l = u_foldCase(left.next(), U_FOLD_CASE_DEFAULT);
        UChar32 r = u_foldCase(right.next(), U_FOLD_CASE_DEFAULT);
        if (l != r) {
            return l < r ? -1 : 1;
        }
    }
    if (left.atEnd() != right.atEnd()) {
        return left.atEnd() ? -1 : 1;
    }
    // Equal without regard to case and leading zeros: order by bytes so the order is total.
    int order = a.compare(b);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// ---- Numbers ------------------------------------------------------------------------------------

// Writes a finite double the way Foundation's encoder does: the shortest digits that read back as
// the same double, decimal notation for 1e-4 <= |value| <= 2^54 and exponent notation otherwise,
// with a trailing ".0" dropped so that integral values carry no fraction.
void writeDouble(std::string& out, double value)
{
    if (value == 0) {
        out += std::signbit(value) ? "-0" : "0";
        return;
    }
    // Shortest round-trip digits in scientific form, "d.ddde±x".
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));

    bool negative = scientific.front() == '-';
    if (negative) {
        scientific.remove_prefix(1);
    }
    auto e = scientific.find('e');
    std::string digits;
    for (char c : scientific.substr(0, e)) {
        if (c != '.') {
            digits.push_back(c);
        }
    }
    int exponent = 0;
    auto exponentText = scientific.substr(e + 1);
    if (exponentText.front() == '+') {
        exponentText.remove_prefix(1);
    }
    std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);
    // value = 0.d1d2...dn x 10^decimalExponent
    int decimalExponent = exponent + 1;
    auto count = static_cast<int>(digits.size());

    if (negative) {
        out.push_back('-');
    }
    if (decimalExponent < -3 || std::fabs(value) > 0x1.0p54) {
        out.push_back(digits[0]);
        if (count > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('e');
        out.push_back(exponent < 0 ? '-' : '+');
        int magnitude = exponent < 0 ? -exponent : exponent;
        if (magnitude < 10) {
            out.push_back('0');
        }
        out += std::to_string(magnitude);
    } else if (decimalExponent <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-decimalExponent), '0');
        out += digits;
    } else if (decimalExponent < count) {
        out.append(digits, 0, static_cast<std::size_t>(decimalExponent));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(decimalExponent));
    } else {
        out += digits;
        out.append(static_cast<std::size_t>(decimalExponent - count), '0');
    }
}

// ---- Strings ------------------------------------------------------------------------------------

void writeString(std::string& out, std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t index = 0;
    while (index < length) {
        uint8_t byte = bytes[index];
        if (byte < 0x80) {
            ++index;
            switch (byte) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '/':
                out += "\\/";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out.push_back(hex[byte >> 4]);
                    out.push_back(hex[byte & 0x0F]);
                } else {
                    out.push_back(static_cast<char>(byte));
                }
            }
            continue;
        }
        int32_t start = index;
        UChar32 c;
        U8_NEXT(bytes, index, length, c);
        if (c < 0) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(index - start)));
        }
    }
    out.push_back('"');
}

// ---- Values -------------------------------------------------------------------------------------

class Writer {
public:
    explicit Writer(bool pretty)
        : m_pretty(pretty)
    {
    }

    void write(const Json& value, int depth)
    {
        switch (value.type()) {
        case Json::value_t::null:
            m_out += "null";
            break;
        case Json::value_t::boolean:
            m_out += value.get<bool>() ? "true" : "false";
            break;
        case Json::value_t::number_integer:
            m_out += std::to_string(value.get<Json::number_integer_t>());
            break;
        case Json::value_t::number_unsigned:
            m_out += std::to_string(value.get<Json::number_unsigned_t>());
            break;
        case Json::value_t::number_float: {
            double number = value.get<double>();
            if (!std::isfinite(number)) {
                throw JsonError(JsonError::Kind::invalidValue, {}, "non-finite number");
            }
            writeDouble(m_out, number);
            break;
        }
        case Json::value_t::string:
            writeString(m_out, value.get_ref<const Json::string_t&>());
            break;
        case Json::value_t::array:
            writeArray(value, depth);
            break;
        case Json::value_t::object:
            writeObject(value, depth);
            break;
        case Json::value_t::binary:
        case Json::value_t::discarded:
            throw JsonError(JsonError::Kind::invalidValue, {}, "value without a JSON form");
        }
    }

    std::string take() { return std::move(m_out); }

private:
    void newline(int depth)
    {
        m_out.push_back('\n');
        m_out.append(static_cast<std::size_t>(depth) * 2, ' ');
    }

    void writeArray(const Json& array, int depth)
    {
        m_out.push_back('[');
        if (m_pretty) {
            m_out.push_back('\n');
        }
        bool first = true;
        for (const auto& element : array) {
            if (!first) {
                m_out.push_back(',');
                if (m_pretty) {
                    m_out.push_back('\n');
                }
            }
            first = false;
            indent(depth + 1);
            write(element, depth + 1);
        }
        if (m_pretty) {
            newline(depth);
        }
        m_out.push_back(']');
    }

    void writeObject(const Json& object, int depth)
    {
        std::vector<const Json::object_t::value_type*> members;
        members.reserve(object.size());
        for (const auto& member : object.get_ref<const Json::object_t&>()) {
            members.push_back(&member);
        }
        std::sort(members.begin(), members.end(),
            [](const auto* a, const auto* b) { return compareKeys(a->first, b->first) < 0; });

        m_out.push_back('{');
        if (m_pretty) {
            m_out.push_back('\n');
        }
        bool first = true;
        for (const auto* member : members) {
            if (!first) {
                m_out.push_back(',');
                if (m_pretty) {
                    m_out.push_back('\n');
                }
            }
            first = false;
            indent(depth + 1);
            writeString(m_out, member->first);
            m_out += m_pretty ? " : " : ":";
            write(member->second, depth + 1);
        }
        if (m_pretty) {
            newline(depth);
        }
        m_out.push_back('}');
    }

    void indent(int depth)
    {
        if (m_pretty) {
            m_out.append(static_cast<std::size_t>(depth) * 2, ' ');
        }
    }

    bool m_pretty;
    std::string m_out;
};

} // namespace

Json parseJson(std::string_view text)
{
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& error) {
        // Besides syntax errors, nlohmann reports numbers outside the range of a double (1e400)
        // as out_of_range; both mean the text is not valid JSON data for us.
        throw JsonError(JsonError::Kind::dataCorrupted, {}, error.what());
    }
}

Json parseJson(std::span<const std::uint8_t> bytes)
{
    return parseJson(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string writeJson(const Json& value, JsonFormatting formatting)
{
    Writer writer(formatting == JsonFormatting::prettyPrinted);
    writer.write(value, 0);
    return writer.take();
}

bool jsonKeyPrecedes(std::string_view a, std::string_view b)
{
    return compareKeys(a, b) < 0;
}

} // namespace orvek::platform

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
    return a.compare(b);
}

// Negative, zero or positive as `a` sorts before, with or after `b`.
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
    return a.compare(b);
}

// ---- Numbers ------------------------------------------------------------------------------------

// Writes a finite double the way Foundation's encoder does: the shortest digits that read back as
// the same double, decimal notation for 1e-4 <= |value| <= 2^54 and exponent notation otherwise
// ("1e-05", "1.5e+20"); integral values carry no fraction.
void writeDouble(std::string& out, double value)
{
    if (value == 0) {
        out += std::signbit(value) ? "-0" : "0";
        return;
    }
    double magnitude = std::fabs(value);
    bool exponentForm = magnitude < 1e-4 || magnitude > 0x1.0p54;
    // Without a precision, to_chars writes the shortest form that round-trips.
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
        exponentForm ? std::chars_format::scientific : std::chars_format::fixed);
    out.append(buffer, result.ptr);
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
        // The writer recurses once per level; the parser never makes a deeper value.
        if (depth > jsonMaximumDepth) {
            throw JsonError(JsonError::Kind::invalidValue, {}, "nesting deeper than the limit");
        }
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
    void writeArray(const Json& array, int depth)
    {
        writeContainer('[', ']', array, depth, [&](const Json& element) { write(element, depth + 1); });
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
        writeContainer('{', '}', members, depth, [&](const auto* member) {
            writeString(m_out, member->first);
            m_out += m_pretty ? " : " : ":";
            write(member->second, depth + 1);
        });
    }

    // Writes the items between the brackets, separated by commas; pretty-printed, each item on a
    // line of its own one level deeper.
    template <typename Items, typename WriteItem>
    void writeContainer(char open, char close, const Items& items, int depth, WriteItem writeItem)
    {
        m_out.push_back(open);
        bool empty = true;
        for (const auto& item : items) {
            if (!empty) {
                m_out.push_back(',');
            }
            empty = false;
            newline(depth + 1);
            writeItem(item);
        }
        // An empty container is pretty-printed with a blank line inside, as Foundation does.
        if (empty && m_pretty) {
            m_out.push_back('\n');
        }
        newline(depth);
        m_out.push_back(close);
    }

    // A line feed and the indentation of `depth`, when pretty-printing.
    void newline(int depth)
    {
        if (m_pretty) {
            m_out.push_back('\n');
            m_out.append(static_cast<std::size_t>(depth) * 2, ' ');
        }
    }

    bool m_pretty;
    std::string m_out;
};

// ---- Reading -----------------------------------------------------------------------------------

[[noreturn]] void tooDeep()
{
    throw JsonError(JsonError::Kind::dataCorrupted, {}, "nesting deeper than the limit");
}

// Checks the nesting depth of JSON text before it is parsed, and finds the number tokens "-0".
// The writer writes the double -0.0 as "-0", which the parser would read as the integer 0; such a
// token gets a fraction (".0") so that it reads back as -0.0 and a record's bytes survive a
// reload. Returns the text to parse: `text` itself, or its rewritten copy in `storage`.
std::string_view preparedText(std::string_view text, std::string& storage)
{
    int depth = 0;
    bool inString = false;
    std::vector<std::size_t> negativeZeros; // positions right after each "-0" token
    for (std::size_t index = 0; index < text.size(); ++index) {
        char character = text[index];
        if (inString) {
            if (character == '\\')
                ++index;
            else if (character == '"')
                inString = false;
            continue;
        }
        switch (character) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > jsonMaximumDepth)
                tooDeep();
            break;
        case ']':
        case '}':
            --depth;
            break;
        case '-': {
            // A number's sign, not an exponent's; followed by a lone zero.
            bool exponentSign = index > 0 && (text[index - 1] == 'e' || text[index - 1] == 'E');
            std::size_t end = index + 2;
            if (!exponentSign && end <= text.size() && text[index + 1] == '0'
                && (end == text.size() || std::string_view(".eE0123456789").find(text[end]) == std::string_view::npos))
                negativeZeros.push_back(end);
            break;
        }
        default:
            break;
        }
    }
    if (negativeZeros.empty())
        return text;
    storage.reserve(text.size() + 2 * negativeZeros.size());
    std::size_t copied = 0;
    for (std::size_t end : negativeZeros) {
        storage.append(text.substr(copied, end - copied));
        storage += ".0";
        copied = end;
    }
    storage.append(text.substr(copied));
    return storage;
}

} // namespace

Json parseJson(std::string_view text)
{
    try {
        std::string storage;
        text = preparedText(text, storage);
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

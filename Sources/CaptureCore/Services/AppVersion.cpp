/*
 * Splits a text at its dots and reads each piece as a decimal number, giving a version only when
 * there are exactly three.
 */
#include "CaptureCore/Services/AppVersion.h"

#include <charconv>

namespace orvek {

std::optional<AppVersion> AppVersion::parse(std::string_view text)
{
    AppVersion version;
    std::size_t index = 0;
    std::size_t start = 0;
    while (true) {
        auto dot = text.find('.', start);
        std::string_view piece = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // A fourth piece must stop here, before parts is indexed past its end. The empty-piece
        // test catches "1..2" and the trailing dot of "1.2.".
        if (index == 3 || piece.empty()) {
            return std::nullopt;
        }
        // from_chars accepts a leading minus sign, so the digits are checked before it runs.
        for (char c : piece) {
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
        }
        std::int64_t value = 0;
        auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        if (error != std::errc() || end != piece.data() + piece.size()) {
            return std::nullopt; // out of range
        }
        version.parts[index++] = value;
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    if (index != 3) {
        return std::nullopt;
    }
    return version;
}

} // namespace orvek

/*
 * Converts between absolute paths and percent-encoded URL text byte by byte, so a path needs no
 * particular character encoding. The encoder asks one helper which bytes may stay as they are, and
 * the decoder asks the other for the value of each hexadecimal digit. The decoder settles scheme,
 * host and suffix on the still encoded text and decodes last, so an escaped "?" or "#" remains
 * part of the file name.
 */
#include "Platform/Files/FileURL.h"

#include <cassert>

namespace orvek::platform {

namespace {

int fileURLHexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isUnreservedURLByte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~' || c == '/';
}

} // namespace

std::string fileURL(const std::filesystem::path& path)
{
    assert(path.is_absolute());
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string url = "file://";
    // The unsigned type keeps bytes above 0x7F positive, so both digit indexes stay within 0 to
    // 15: byte 0xC3 gives digits 12 and 3, written "%C3".
    for (unsigned char c : path.string()) {
        if (isUnreservedURLByte(c)) {
            url += char(c);
        } else {
            url += '%';
            url += digits[c >> 4];
            url += digits[c & 0xF];
        }
    }
    return url;
}

std::optional<std::filesystem::path> localPathOfFileURL(std::string_view url, FileURLSuffix suffix)
{
    static constexpr std::string_view scheme = "file://";
    if (url.size() < scheme.size())
        return std::nullopt;
    for (std::size_t index = 0; index < scheme.size(); ++index) {
        char c = url[index];
        if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != scheme[index])
            return std::nullopt;
    }
    std::string_view rest = url.substr(scheme.size());
    // Drops nine of the ten matched characters, leaving the slash that starts the path.
    if (rest.starts_with("localhost/"))
        rest.remove_prefix(9);
    if (auto end = rest.find_first_of("?#"); end != std::string_view::npos) {
        if (suffix == FileURLSuffix::refuse)
            return std::nullopt;
        rest = rest.substr(0, end);
    }
    if (!rest.starts_with("/"))
        return std::nullopt;
    std::string path;
    for (std::size_t index = 0; index < rest.size(); ++index) {
        if (rest[index] != '%') {
            path += rest[index];
            continue;
        }
        // An escape cut short by the end of the text yields -1 and is refused below, as a
        // non-hexadecimal digit is.
        int high = index + 2 < rest.size() ? fileURLHexValue(rest[index + 1]) : -1;
        int low = index + 2 < rest.size() ? fileURLHexValue(rest[index + 2]) : -1;
        if (high < 0 || low < 0 || (high == 0 && low == 0))
            return std::nullopt;
        path += char(high * 16 + low);
        index += 2;
    }
    return std::filesystem::path(path);
}

} // namespace orvek::platform

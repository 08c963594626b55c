/*
 * Splits, filters and trims UTF-8 text by Unicode properties, and composes it to NFC. The first
 * three work on a repaired() copy, which forEachScalar() walks to hand out byte ranges; these
 * ranges fit that copy and must not be used on the argument.
 */
#include "Platform/Text/TextWords.h"

#include "Platform/Text/IcuString.h"

#include <stdexcept>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <utility>

namespace orvek::platform {

namespace {

// Calls visit(scalar, start, end) for each code point with its byte range; an ill-formed
// sequence is one U+FFFD.
template <typename Visit> void forEachScalar(std::string_view text, Visit&& visit)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t offset = 0;
    while (offset < length) {
        int32_t start = offset;
        UChar32 scalar = 0;
        U8_NEXT(bytes, offset, length, scalar);
        if (scalar < 0)
            scalar = 0xFFFD;
        visit(static_cast<char32_t>(scalar), static_cast<std::size_t>(start), static_cast<std::size_t>(offset));
    }
}

bool isAlphanumeric(char32_t scalar)
{
    return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

std::string repaired(std::string_view text)
{
    // forEachScalar() reports U+FFFD for an ill-formed sequence but leaves its bytes as they are,
    // so callers that copy byte ranges take them from this round trip's result.
    return toUTF8(toUnicodeString(text));
}

} // namespace

bool isWhiteSpace(char32_t scalar)
{
    return u_isUWhiteSpace(static_cast<UChar32>(scalar));
}

std::vector<std::string> splittingOnWhiteSpace(std::string_view text)
{
    std::vector<std::string> words;
    std::string current;
    std::string well = repaired(text);
    forEachScalar(well, [&](char32_t scalar, std::size_t start, std::size_t end) {
        if (isWhiteSpace(scalar)) {
            // Leading or repeated white space finds no word collected and adds no empty piece.
            if (!current.empty())
                words.push_back(std::exchange(current, {}));
        } else {
            current.append(well, start, end - start);
        }
    });
    // The last word has no white space after it to push it.
    if (!current.empty())
        words.push_back(std::move(current));
    return words;
}

std::string keepingAlphanumerics(std::string_view text)
{
    std::string kept;
    std::string well = repaired(text);
    forEachScalar(well, [&](char32_t scalar, std::size_t start, std::size_t end) {
        if (isAlphanumeric(scalar))
            kept.append(well, start, end - start);
    });
    return kept;
}

std::string trimmingPunctuation(std::string_view text)
{
    std::string well = repaired(text);
    // first == well.size() means that only punctuation has been seen, as no code point starts
    // there. For "(don't)", first becomes 1 and last ends at 6, giving "don't"; the inner
    // apostrophe stays because only the outer bounds matter.
    std::size_t first = well.size();
    std::size_t last = 0;
    forEachScalar(well, [&](char32_t scalar, std::size_t start, std::size_t end) {
        if (!isPunctuation(scalar)) {
            if (first == well.size())
                first = start;
            last = end;
        }
    });
    if (first == well.size())
        return {};
    return well.substr(first, last - first);
}

std::string canonicalComposition(std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns this shared instance, so it must not be deleted.
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || !nfc)
        throw std::runtime_error("ICU NFC normaliser unavailable");
    // ICU calls do nothing when status already holds a failure, so it is checked after each call.
    auto composed = nfc->normalize(toUnicodeString(text), status);
    if (U_FAILURE(status))
        throw std::runtime_error("ICU could not normalise text");
    return toUTF8(composed);
}

} // namespace orvek::platform

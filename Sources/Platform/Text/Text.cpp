#include "Platform/Text/Text.h"
#include "Platform/Text/TextCharacters.h"

#include "Platform/Text/IcuString.h"

#include <memory>
#include <stdexcept>
#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace orvek::platform {

namespace {

// Creating a break iterator loads ICU's rules. One prototype is made once for the process (so the
// loading happens on one thread, ordered before every other use), and each thread keeps its own
// clone, since an ICU iterator must not be shared between threads.
const icu::BreakIterator& prototypeIterator()
{
    static const std::unique_ptr<icu::BreakIterator> prototype = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !created) {
            throw std::runtime_error("ICU character break iterator unavailable");
        }
        return created;
    }();
    return *prototype;
}

icu::BreakIterator& characterIterator()
{
    thread_local std::unique_ptr<icu::BreakIterator> iterator(prototypeIterator().clone());
    if (!iterator) {
        throw std::runtime_error("ICU character break iterator unavailable");
    }
    return *iterator;
}

// Walks the character boundaries of `text`, calling `visit(start, end)` with byte offsets for each
// character until it returns false.
template <typename Visit> void forEachCluster(std::string_view text, Visit&& visit)
{
    if (text.empty()) {
        return;
    }
    UErrorCode status = U_ZERO_ERROR;
    UText utext = UTEXT_INITIALIZER;
    utext_openUTF8(&utext, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status)) {
        throw std::runtime_error("ICU could not open text");
    }
    auto& iterator = characterIterator();
    iterator.setText(&utext, status);
    if (U_FAILURE(status)) {
        utext_close(&utext);
        throw std::runtime_error("ICU could not iterate text");
    }
    // For UTF-8 text ICU's native indexes are byte offsets into the original bytes.
    int32_t start = iterator.first();
    for (int32_t end = iterator.next(); end != icu::BreakIterator::DONE; end = iterator.next()) {
        if (!visit(static_cast<std::size_t>(start), static_cast<std::size_t>(end))) {
            break;
        }
        start = end;
    }
    utext_close(&utext);
}

const icu::Normalizer2& nfd()
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status) || !normalizer) {
        throw std::runtime_error("ICU NFD normaliser unavailable");
    }
    return *normalizer;
}

// The canonical decomposition of the text.
icu::UnicodeString decomposed(std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString normalized = nfd().normalize(toUnicodeString(text), status);
    if (U_FAILURE(status)) {
        throw std::runtime_error("ICU could not normalise text");
    }
    return normalized;
}

// The text without leading and trailing code points for which `member` holds. Works on code
// points, so a combining mark after a trailing member stops the trim.
std::string trimming(std::string_view text, bool (*member)(char32_t))
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());

    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        // An ill-formed sequence reads as a negative value and is never a member.
        if (c < 0 || !member(static_cast<char32_t>(c))) {
            break;
        }
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, start, previous, c);
        if (c < 0 || !member(static_cast<char32_t>(c))) {
            break;
        }
        end = previous;
    }
    return std::string(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

} // namespace

std::size_t graphemeCount(std::string_view text)
{
    std::size_t count = 0;
    forEachCluster(text, [&](std::size_t, std::size_t) {
        ++count;
        return true;
    });
    return count;
}

std::string graphemePrefix(std::string_view text, std::size_t count)
{
    if (count == 0) {
        return {};
    }
    std::size_t taken = 0;
    std::size_t cut = 0;
    forEachCluster(text, [&](std::size_t, std::size_t end) {
        cut = end;
        return ++taken < count;
    });
    return std::string(text.substr(0, cut));
}

std::vector<std::string_view> graphemeClusters(std::string_view text)
{
    std::vector<std::string_view> clusters;
    forEachCluster(text, [&](std::size_t start, std::size_t end) {
        clusters.push_back(text.substr(start, end - start));
        return true;
    });
    return clusters;
}

bool isWhitespaceOrNewline(char32_t scalar)
{
    if ((scalar >= 0x09 && scalar <= 0x0D) || scalar == 0x85) {
        return true;
    }
    switch (u_charType(static_cast<UChar32>(scalar))) {
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
        return true;
    default:
        return false;
    }
}

std::string trimmingScalars(std::string_view text, bool (*remove)(char32_t))
{
    return trimming(text, remove);
}

std::string trimmingWhitespaceAndNewlines(std::string_view text)
{
    return trimming(text, isWhitespaceOrNewline);
}

bool isNewline(char32_t scalar)
{
    return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
}

std::string trimmingNewlines(std::string_view text)
{
    return trimming(text, isNewline);
}

std::string uppercased(std::string_view text)
{
    return toUTF8(toUnicodeString(text).toUpper(icu::Locale::getRoot()));
}

std::string repairingUTF8(std::string_view text)
{
    return toUTF8(toUnicodeString(text));
}

std::string joined(const std::vector<std::string>& pieces, std::string_view separator)
{
    std::string result;
    for (std::size_t index = 0; index < pieces.size(); ++index) {
        if (index > 0)
            result += separator;
        result += pieces[index];
    }
    return result;
}

std::string canonicalDecomposition(std::string_view text)
{
    return toUTF8(decomposed(text));
}

bool canonicallyEqual(std::string_view a, std::string_view b)
{
    return a == b || decomposed(a) == decomposed(b);
}

char32_t firstScalar(std::string_view text)
{
    if (text.empty()) {
        return U'\uFFFD';
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t index = 0;
    UChar32 c;
    U8_NEXT(bytes, index, static_cast<int32_t>(text.size()), c);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

std::string replacingOccurrences(std::string_view text, std::string_view target, std::string_view replacement)
{
    if (target.empty()) {
        return std::string(text);
    }
    std::string result;
    result.reserve(text.size());
    for (std::size_t at = text.find(target); at != std::string_view::npos; at = text.find(target)) {
        result.append(text.substr(0, at));
        result.append(replacement);
        text.remove_prefix(at + target.size());
    }
    result.append(text);
    return result;
}

bool isNumeric(std::string_view character)
{
    // An empty or ill-formed start reads as U+FFFD, which has no numeric type.
    return u_getIntPropertyValue(static_cast<UChar32>(firstScalar(character)), UCHAR_NUMERIC_TYPE)
        != U_NT_NONE;
}

} // namespace orvek::platform

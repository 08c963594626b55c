// Output::passages: grouping raw transcript segments into readable passages.

#include "CaptureCore/Session/Output.h"
#include "Platform/Text/Text.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace orvek {

namespace {

// A joined passage may hold at most this many characters (grapheme clusters), measured trimmed.
constexpr std::size_t maximumPassageLength = 100;

// Closing marks trimmed from both ends before looking for the sentence's final mark: straight
// double quote, apostrophe, right double and single quotation marks, and closing brackets.
// Each is matched as its whole UTF-8 encoding, so trimming stops at code point boundaries.
constexpr std::array<std::string_view, 7> closingMarks { "\"", "'", "\u201D", "\u2019", ")", "]", "}" };

// Characters that end a sentence: full stop, exclamation and question marks, and the ideographic
// full stop and full-width exclamation and question marks.
constexpr std::array<std::string_view, 6> sentenceMarks { ".", "!", "?", "\u3002", "\uFF01", "\uFF1F" };

std::string_view trimmingClosingMarks(std::string_view text)
{
    for (bool trimmed = true; trimmed;) {
        trimmed = false;
        for (std::string_view mark : closingMarks) {
            if (text.starts_with(mark)) {
                text.remove_prefix(mark.size());
                trimmed = true;
            }
            if (text.ends_with(mark)) {
                text.remove_suffix(mark.size());
                trimmed = true;
            }
        }
    }
    return text;
}

// The first or last character (grapheme cluster) of a text; empty for an empty text.
std::string_view firstCharacter(std::string_view text)
{
    auto characters = platform::graphemeClusters(text);
    return characters.empty() ? std::string_view {} : characters.front();
}

std::string_view lastCharacterOf(std::string_view text)
{
    auto characters = platform::graphemeClusters(text);
    return characters.empty() ? std::string_view {} : characters.back();
}

} // namespace

bool Output::endsSentence(const std::string& text, const std::string& next)
{
    std::string trimmedText = platform::trimmingWhitespaceAndNewlines(text);
    std::string_view trimmed = trimmingClosingMarks(trimmedText);
    std::string_view last = lastCharacterOf(trimmed);
    if (std::find(sentenceMarks.begin(), sentenceMarks.end(), last) == sentenceMarks.end())
        return false;
    if (last != ".")
        return true;

    // A dot right after a digit may sit inside a decimal number that the recogniser split across
    // two segments ("3." then "5 percent"); only then does the next segment decide.
    std::string_view beforeDot = trimmed.substr(0, trimmed.size() - 1);
    if (beforeDot.empty() || !platform::isNumeric(lastCharacterOf(beforeDot)))
        return true;
    if (lastCharacterOf(text) != ".")
        return true;
    std::string_view first = firstCharacter(next);
    return first.empty() || !platform::isNumeric(first);
}

std::vector<Speech> Output::passages(const std::vector<Speech>& speech)
{
    std::vector<Speech> result;
    for (const Speech& segment : speech) {
        if (result.empty()) {
            result.push_back(segment);
            continue;
        }
        Speech& passage = result.back();
        std::string joined = passage.text + segment.text;
        if (!endsSentence(passage.text, segment.text)
            && platform::graphemeCount(platform::trimmingWhitespaceAndNewlines(joined))
                <= maximumPassageLength) {
            passage.end = std::max(passage.end, segment.end);
            passage.text = std::move(joined);
        } else {
            result.push_back(segment);
        }
    }
    return result;
}

} // namespace orvek

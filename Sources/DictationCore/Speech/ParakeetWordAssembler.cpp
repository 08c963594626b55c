/*
 * Folds the token list into words in one forward pass: a token either opens a new segment or is
 * merged into the last one, and a final sweep drops the blank segments.
 */
#include "DictationCore/Speech/ParakeetWordAssembler.h"

#include "Platform/Text/Text.h"
#include "Platform/Text/TextWords.h"

#include <algorithm>

namespace orvek::ParakeetWordAssembler {

std::vector<TranscriptionSegment> words(const std::vector<Token>& tokens, double offset)
{
    std::vector<TranscriptionSegment> built;
    for (const auto& token : tokens) {
        if (token.text.empty())
            continue;
        // A character is white space when its first code point is.
        bool leadingSpace = platform::isWhiteSpace(platform::firstScalar(token.text));
        // Tokens "he", "llo" and " you" give " hello" and " you". The first non-empty token opens
        // a word whatever it begins with, so back() below has a word to extend.
        if (built.empty() || leadingSpace) {
            built.push_back(TranscriptionSegment {
                leadingSpace ? token.text : " " + token.text, offset + token.start, offset + token.end, token.confidence });
            continue;
        }
        auto& word = built.back();
        word.text += token.text;
        word.endTime = std::max(word.endTime, offset + token.end);
        word.confidence = std::min(word.confidence, token.confidence);
    }
    std::erase_if(built, [](const TranscriptionSegment& word) {
        return platform::trimmingWhitespaceAndNewlines(word.text).empty();
    });
    return built;
}

} // namespace orvek::ParakeetWordAssembler

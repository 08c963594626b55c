/*
 * Steadies a growing transcript by comparing each new hypothesis, word by word, with the words
 * returned before. stabilize() caps repeats, lets protectedOutput() graft the hypothesis onto the
 * stable words, caps again, and then extends the protected prefix from what two successive outputs
 * share. Both word lists carry over between calls, so hypotheses must arrive in order. The
 * separate joinAccumulatorTranscriptParts() uses the same word keys to join two pieces of text
 * without doubling an article.
 */
#include "DictationCore/Speech/CumulativeTranscriptStabilizer.h"

#include "Platform/Text/Text.h"
#include "Platform/Text/TextWords.h"

#include <algorithm>
#include <cstdlib>

namespace orvek {

namespace {

constexpr std::size_t longestAnchor = 16;
constexpr std::int64_t repeatLimit = 3;

std::string joinedWithSpaces(const std::vector<std::string>& words)
{
    return platform::joined(words, " ");
}

// Whether two words match for anchoring and protection: a non-empty key on the stable side equal
// to the other's key.
bool keysMatch(const std::string& stable, const std::string& other)
{
    auto key = CumulativeTranscriptStabilizer::wordKey(stable);
    return !key.empty() && key == CumulativeTranscriptStabilizer::wordKey(other);
}

std::vector<std::string> concatenated(const std::vector<std::string>& head, const std::vector<std::string>& words, std::size_t from)
{
    auto result = head;
    if (from < words.size())
        result.insert(result.end(), words.begin() + static_cast<std::ptrdiff_t>(from), words.end());
    return result;
}

} // namespace

std::string CumulativeTranscriptStabilizer::wordKey(std::string_view word)
{
    // In composed form, so that equal keys mean canonically equal words ("e" + U+0301 is "é").
    return platform::canonicalComposition(platform::keepingAlphanumerics(platform::lowercased(word)));
}

std::string CumulativeTranscriptStabilizer::repeatKey(std::string_view word)
{
    // Composed again after lower-casing, which may leave a decomposed sequence behind.
    return platform::canonicalComposition(
        platform::lowercased(platform::canonicalComposition(platform::trimmingPunctuation(word))));
}

std::string CumulativeTranscriptStabilizer::stabilize(std::string_view raw, bool hasRejectedSpeech)
{
    // Both lists go, so the hypothesis that follows is taken as it stands, and an empty one gives
    // empty text.
    if (hasRejectedSpeech) {
        protectedWords.clear();
        lastOutputWords.clear();
    }
    auto incoming = cappingRepeatedWords(platform::splittingOnWhiteSpace(raw));
    if (incoming.empty())
        return joinedWithSpaces(lastOutputWords);
    // Capped a second time because the seam between kept words and the new tail can form a run
    // that neither part had.
    auto output = cappingRepeatedWords(protectedOutput(incoming));
    // With the default 12 revisable words, 15 shared leading words give n = 3 and protect the
    // first three; 10 give -2, which the signed comparison below turns into no change.
    auto n = static_cast<std::int64_t>(commonNormalizedPrefixCount(lastOutputWords, output)) - revisableWordCount;
    if (static_cast<std::int64_t>(protectedWords.size()) < n) {
        auto count = std::min<std::size_t>(static_cast<std::size_t>(n), output.size());
        protectedWords.assign(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(count));
    }
    lastOutputWords = output;
    return joinedWithSpaces(output);
}

std::vector<std::string> CumulativeTranscriptStabilizer::cappingRepeatedWords(const std::vector<std::string>& words)
{
    std::vector<std::string> kept;
    std::int64_t run = 0;
    std::string previous;
    for (const auto& word : words) {
        auto key = repeatKey(word);
        // A word of punctuation alone has an empty key: it is kept and also ends the run, so in
        // "no no no - no" the last word counts as a first one.
        if (key.empty() || key != previous) {
            kept.push_back(word);
            run = 1;
        } else if (run + 1 <= repeatLimit) {
            kept.push_back(word);
            ++run;
        }
        previous = std::move(key);
    }
    return kept;
}

std::vector<std::string> CumulativeTranscriptStabilizer::protectedOutput(const std::vector<std::string>& incoming) const
{
    if (protectedWords.empty())
        return incoming;
    // When the protected words still lead the hypothesis, they replace its spelling of them and
    // the rest follows.
    if (incoming.size() >= protectedWords.size()) {
        bool allMatch = true;
        for (std::size_t i = 0; i < protectedWords.size() && allMatch; ++i)
            allMatch = keysMatch(protectedWords[i], incoming[i]);
        if (allMatch)
            return concatenated(protectedWords, incoming, protectedWords.size());
    }
    // Example: protected "we will meet today" and incoming "he will meet today at" share the last
    // three words, ending at index 4, so the output is "we will meet today at".
    if (auto anchor = bestSuffixAnchor(protectedWords, incoming, minimumAnchorWordCount))
        return concatenated(protectedWords, incoming, anchor->incomingEnd);
    if (auto anchor = bestSuffixAnchor(lastOutputWords, incoming, minimumAnchorWordCount))
        return concatenated(lastOutputWords, incoming, anchor->incomingEnd);
    // Keeping the previous output makes it agree with itself in stabilize(), so of 20 words with
    // non-empty keys the first 8 become protected.
    return lastOutputWords.empty() ? incoming : lastOutputWords;
}

std::optional<CumulativeTranscriptStabilizer::Anchor> CumulativeTranscriptStabilizer::bestSuffixAnchor(
    const std::vector<std::string>& stablePrefix, const std::vector<std::string>& incoming, std::int64_t minimumWordCount)
{
    const std::size_t maxLength = std::min({ longestAnchor, stablePrefix.size(), incoming.size() });
    if (static_cast<std::int64_t>(maxLength) < minimumWordCount)
        return std::nullopt;
    // At least 1, so that the unsigned length stops at 0 instead of wrapping round.
    const std::size_t minimum = static_cast<std::size_t>(std::max<std::int64_t>(minimumWordCount, 1));
    // Word keys are computed once per word.
    std::vector<std::string> stableKeys, incomingKeys;
    for (const auto& word : stablePrefix)
        stableKeys.push_back(wordKey(word));
    for (const auto& word : incoming)
        incomingKeys.push_back(wordKey(word));

    for (std::size_t length = maxLength; length >= minimum; --length) {
        const std::size_t allowed = length > 5 ? 1 : 0;
        const std::size_t windowStart = stablePrefix.size() - length;
        std::optional<Anchor> best;
        for (std::size_t start = 0; start + length <= incoming.size(); ++start) {
            std::size_t mismatches = 0;
            for (std::size_t j = 0; j < length && mismatches <= allowed; ++j) {
                const auto& key = stableKeys[windowStart + j];
                // An empty stable key counts as a mismatch even against another empty key, so
                // punctuation alone cannot anchor.
                if (key.empty() || key != incomingKeys[start + j])
                    ++mismatches;
            }
            if (mismatches > allowed)
                continue;
            Anchor candidate { start + length, length, mismatches,
                static_cast<std::size_t>(std::llabs(static_cast<long long>(start + length) - static_cast<long long>(stablePrefix.size()))) };
            // When a phrase occurs twice, the distance favours the place nearest the stable list's
            // own length; the strict comparisons keep the earlier start on a tie.
            if (!best || candidate.mismatches < best->mismatches
                || (candidate.mismatches == best->mismatches && candidate.distance < best->distance))
                best = candidate;
        }
        // Shorter windows are tried only when this length matched nowhere, so a long match with
        // one mismatch beats a shorter exact one.
        if (best)
            return best;
    }
    return std::nullopt;
}

std::size_t CumulativeTranscriptStabilizer::commonNormalizedPrefixCount(
    const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    std::size_t count = 0;
    // A word with an empty key ends the count, even when both lists have it.
    while (count < a.size() && count < b.size() && keysMatch(a[count], b[count]))
        ++count;
    return count;
}

std::string joinAccumulatorTranscriptParts(std::string_view leftText, std::string_view rightText)
{
    auto left = platform::trimmingWhitespaceAndNewlines(leftText);
    auto right = platform::trimmingWhitespaceAndNewlines(rightText);
    if (left.empty())
        return right;
    if (right.empty())
        return left;
    auto leftWords = platform::splittingOnWhiteSpace(left);
    auto rightWords = platform::splittingOnWhiteSpace(right);
    if (!leftWords.empty() && !rightWords.empty()) {
        auto key = CumulativeTranscriptStabilizer::wordKey(leftWords.back());
        if ((key == "a" || key == "an" || key == "the") && key == CumulativeTranscriptStabilizer::wordKey(rightWords.front())) {
            rightWords.erase(rightWords.begin());
            if (rightWords.empty())
                return left;
            return left + " " + platform::joined(rightWords, " ");
        }
    }
    return left + " " + right;
}

} // namespace orvek

#pragma once

// Keeps the words of a live transcript that have stopped changing.
//
// The dictation runner passes the cumulative text of every recognition result through
// stabilize(). Words become protected once consecutive outputs agree on more than
// `revisableWordCount` leading words; a later hypothesis then cannot rewrite them: it is anchored
// to the protected (or last returned) words by a run of at least `minimumAnchorWordCount` matching
// words (up to 16, one mismatch allowed in runs longer than 5), and only what follows the anchor
// is taken from it. A hypothesis that cannot be anchored is ignored. Runs of more than three equal
// words are cut to three. A result with rejected speech starts over.
//
// Words are the pieces between Unicode white space; they are compared by their word key (lower
// case by the default mapping, then only letters, marks and numbers), repeats by their repeat key
// (punctuation trimmed from both ends, NFC, lower case). Output words keep their own spelling and
// punctuation.
//
// A plain value, owned by one task; no locking.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek {

class CumulativeTranscriptStabilizer {
public:
    std::vector<std::string> protectedWords;
    std::vector<std::string> lastOutputWords;
    std::int64_t revisableWordCount = 12;
    std::int64_t minimumAnchorWordCount = 3;

    // The stabilised text of a raw cumulative hypothesis, its words joined by single spaces.
    std::string stabilize(std::string_view raw, bool hasRejectedSpeech);

    // The word key: lower case, then only letters, marks and numbers ("Hello," -> "hello"), in
    // composed form so that canonically equal words have equal keys.
    [[nodiscard]] static std::string wordKey(std::string_view word);
    // The repeat key: punctuation trimmed from both ends, NFC, lower case ("don't" keeps its
    // apostrophe).
    [[nodiscard]] static std::string repeatKey(std::string_view word);

    // Where the end of a stable word list was found inside a hypothesis.
    struct Anchor {
        // Index in the hypothesis just after the matched words.
        std::size_t incomingEnd = 0;
        std::size_t length = 0;
        // 0, or 1 in windows longer than 5 words.
        std::size_t mismatches = 0;
        // |incomingEnd - count of the stable list|.
        std::size_t distance = 0;
    };

    // The last 16 to `minimumWordCount` words of `stablePrefix` found in `incoming`: the longest
    // window with a match wins, then fewer mismatches, then the smaller distance, then the
    // earlier start.
    [[nodiscard]] static std::optional<Anchor> bestSuffixAnchor(const std::vector<std::string>& stablePrefix,
        const std::vector<std::string>& incoming, std::int64_t minimumWordCount);

private:

    [[nodiscard]] static std::vector<std::string> cappingRepeatedWords(const std::vector<std::string>& words);
    [[nodiscard]] std::vector<std::string> protectedOutput(const std::vector<std::string>& incoming) const;
    [[nodiscard]] static std::size_t commonNormalizedPrefixCount(
        const std::vector<std::string>& a, const std::vector<std::string>& b);
};

// Joins the committed text of a streaming pass with its current window's text: both trimmed of
// white space; an article ("a", "an", "the" by word key) that ends the left side and begins the
// right side is kept once.
[[nodiscard]] std::string joinAccumulatorTranscriptParts(std::string_view left, std::string_view right);

} // namespace orvek

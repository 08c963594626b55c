// The cleanup reply mapping: whether the service's cleanup reply may replace the transcript, and
// the cleaned passages built from it. Times always come from the source words; only fillers may
// disappear; every digit run survives unchanged; texts may not grow or shrink beyond fixed ratios.

#include "CaptureCore/AI/AIProcessing.h"

#include "CaptureCore/AI/AIProcessingError.h"
#include "Platform/Text/Text.h"
#include "Platform/Text/TextCharacters.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace orvek {

namespace {

using Set = std::set<std::string, std::less<>>;

// Entries are compared with the output of normalizedFiller(), so each must be lower case and free
// of surrounding punctuation. The three filler sets serve different permissions: words a passage
// reply may skip, words an edit reply may list as omitted, and words an edit may replace with
// nothing.
const Set passageFillers { "um", "uh", "erm", "hmm", "음", "흠", "흐음", "어", "어어", "아" };
const Set omissionFillers { "um", "uh", "erm", "hmm", "음", "흠" };
const Set deletionFillers { "um", "uh", "erm", "hmm", "음", "흠", "어", "어어", "아", "뭐" };
const Set sentenceEnds { ".", "!", "?", "…", "。", "！", "？" };
const Set softEnds { ",", ";", "，", "；" };

constexpr std::size_t maximumPassages = 512;

[[noreturn]] void reject()
{
    throw AIProcessingError(AIProcessingError::Case::invalidResponse);
}

bool isWhitespaceOrPunctuation(char32_t scalar)
{
    return platform::isWhitespaceOrNewline(scalar) || platform::isPunctuation(scalar);
}

// Trims both ends only, then lowers the case: " Um, " becomes "um". Text made of punctuation alone
// becomes empty, which is in none of the sets, so it does not count as a filler.
std::string normalizedFiller(std::string_view text)
{
    return platform::lowercased(platform::trimmingScalars(text, isWhitespaceOrPunctuation));
}

bool isFiller(const Set& fillers, std::string_view text)
{
    return fillers.contains(normalizedFiller(text));
}

std::size_t length(std::string_view text)
{
    return platform::graphemeCount(text);
}

// At most max(64, 2 × source); and from 40 source characters on, at least source / 3.
bool fitsLength(std::string_view candidate, std::string_view source, bool checkMinimum = true)
{
    // For 10 source characters the ceiling is 64 and there is no floor; for 50 the ceiling is 100
    // and the floor is 16, since the division drops the remainder.
    std::size_t sourceLength = length(source);
    std::size_t candidateLength = length(candidate);
    if (candidateLength > std::max<std::size_t>(64, 2 * sourceLength)) {
        return false;
    }
    return !checkMinimum || sourceLength < 40 || candidateLength >= sourceLength / 3;
}

std::string lastCharacter(std::string_view text)
{
    auto clusters = platform::graphemeClusters(text);
    return clusters.empty() ? std::string() : std::string(clusters.back());
}

// Walks passages and source words together, with cursor at the first word not yet accounted for.
// Take the words "um" (0 to 1), "Hello " (1 to 2) and "world" (2 to 3) and one passage from 1 to
// 3: it starts at word 1, word 0 is skipped as a filler, the ends reach 3 at word 2, and cursor
// becomes 3.
std::vector<Speech> mapPassages(const std::vector<Speech>& passages, const std::vector<Speech>& source)
{
    if (passages.size() > maximumPassages) {
        reject();
    }
    std::size_t cursor = 0;
    auto firstAtOrAfter = [&source](std::size_t from, double start) -> std::optional<std::size_t> {
        for (std::size_t index = from; index < source.size(); ++index) {
            // Exact comparison is intended to tie a passage to a real word: a start time that was
            // rounded on the way matches nothing and the reply is rejected.
            if (source[index].start == start) {
                return index;
            }
        }
        return std::nullopt;
    };
    for (std::size_t p = 0; p < passages.size(); ++p) {
        const Speech& passage = passages[p];
        auto first = firstAtOrAfter(cursor, passage.start);
        if (!first) {
            reject();
        }
        std::size_t j = *first;
        for (std::size_t skipped = cursor; skipped < j; ++skipped) {
            if (!isFiller(passageFillers, source[skipped].text)) {
                reject();
            }
        }
        if (platform::trimmingWhitespaceAndNewlines(passage.text).empty()) {
            reject();
        }
        // Words from the next passage's first word onward belong to that passage. The search for
        // it starts at j + 1, so two passages with the same start need two words with that start.
        std::size_t limit = source.size();
        if (p + 1 < passages.size()) {
            auto next = firstAtOrAfter(j + 1, passages[p + 1].start);
            if (!next) {
                reject();
            }
            limit = *next;
        }
        // The running maximum of the words' ends, stopping once it passes the passage's end; the
        // passage ends at the last word where it equalled the passage's end.
        std::optional<std::size_t> last;
        // Word ends need not ascend. With ends 2, 5, 4 and a passage end of 5, the maxima are 2,
        // 5, 5, so the third word is included; a passage end of 4 is never equalled and rejects
        // the reply.
        double runningMaximum = -std::numeric_limits<double>::infinity();
        for (std::size_t k = j; k < limit; ++k) {
            runningMaximum = std::max(runningMaximum, source[k].end);
            if (runningMaximum > passage.end) {
                break;
            }
            if (runningMaximum == passage.end) {
                last = k;
            }
        }
        if (!last) {
            reject();
        }
        std::string joined;
        for (std::size_t k = j; k <= *last; ++k) {
            joined += source[k].text;
        }
        // The words were joined without a separator, so a number split as "3" and "0" is compared
        // as "30".
        if (AIProcessing::numbers(joined) != AIProcessing::numbers(passage.text)) {
            reject();
        }
        if (!fitsLength(passage.text, joined)) {
            reject();
        }
        // Words between this passage's last word and the next passage's first are checked for
        // fillers on the next turn of the loop.
        cursor = *last + 1;
    }
    // Covers the words after the final passage. With an empty passage list it covers the whole
    // source, so such a reply passes only if every word is a filler.
    for (std::size_t rest = cursor; rest < source.size(); ++rest) {
        if (!isFiller(passageFillers, source[rest].text)) {
            reject();
        }
    }
    return passages;
}

// The source text's leading (or trailing) white space.
std::string_view leadingWhitespace(std::string_view text)
{
    // The result is a view into the argument and lives no longer than it. Text that is all white
    // space is returned whole here and as nothing by trailingWhitespace(), so putting both around
    // a replacement does not double it.
    std::string trimmed = platform::trimmingWhitespaceAndNewlines(text);
    if (trimmed.empty()) {
        return text;
    }
    return text.substr(0, text.find(trimmed));
}

std::string_view trailingWhitespace(std::string_view text)
{
    std::string trimmed = platform::trimmingWhitespaceAndNewlines(text);
    if (trimmed.empty()) {
        return {};
    }
    std::size_t end = text.find(trimmed) + trimmed.size();
    return text.substr(end);
}

// Builds passages from word numbers: each entry of ends closes a group that began after the
// previous one, so ends of 2 and 5 over six words give groups 0 to 2 and 3 to 5. All checks finish
// before any passage is built.
std::vector<Speech> mapEdits(const AIOutput& output, const std::vector<Speech>& source)
{
    const auto count = static_cast<std::int64_t>(source.size());
    if (!output.ends || !output.omitted || source.empty() || output.ends->empty()
        || output.ends->size() > maximumPassages) {
        reject();
    }
    const auto& ends = *output.ends;
    for (std::size_t i = 0; i < ends.size(); ++i) {
        // Strictly ascending ends keep every group non-empty; together with the check that the
        // last end is the final word, they place each source word in exactly one group.
        if (ends[i] < 0 || ends[i] >= count || (i > 0 && ends[i] <= ends[i - 1])) {
            reject();
        }
    }
    if (ends.back() != count - 1) {
        reject();
    }
    std::unordered_set<std::int64_t> omitted;
    for (std::int64_t index : *output.omitted) {
        if (index < 0 || index >= count || !omitted.insert(index).second
            || !isFiller(omissionFillers, source[static_cast<std::size_t>(index)].text)) {
            reject();
        }
    }
    const std::vector<AITextEdit> noEdits;
    const auto& edits = output.edits ? *output.edits : noEdits;
    if (edits.size() > source.size()) {
        reject();
    }
    std::unordered_map<std::int64_t, std::string> replacements;
    for (const auto& edit : edits) {
        // A word may be edited once at most, and not if it is also omitted, so its fate is never
        // ambiguous.
        if (edit.id < 0 || edit.id >= count || omitted.contains(edit.id) || replacements.contains(edit.id)) {
            reject();
        }
        const std::string& sourceText = source[static_cast<std::size_t>(edit.id)].text;
        if (!fitsLength(edit.text, sourceText, false)) {
            reject();
        }
        if (AIProcessing::numbers(sourceText) != AIProcessing::numbers(edit.text)) {
            reject();
        }
        std::string cleaned = platform::trimmingWhitespaceAndNewlines(edit.text);
        // A blank replacement deletes the word, which only the deletion fillers permit.
        if (cleaned.empty() && !isFiller(deletionFillers, sourceText)) {
            reject();
        }
        if (!fitsLength(edit.text, sourceText)) {
            reject();
        }
        // Words are later joined without separators, so the replacement takes over the source
        // word's own spacing: " helo " edited to "hello" becomes " hello ". A deleted word leaves
        // no spacing behind.
        replacements.emplace(edit.id,
            cleaned.empty() ? std::string()
                            : std::string(leadingWhitespace(sourceText)) + cleaned
                    + std::string(trailingWhitespace(sourceText)));
    }

    std::vector<Speech> result;
    std::int64_t start = 0;
    for (std::int64_t end : ends) {
        std::string text;
        std::optional<double> first;
        double last = 0;
        for (std::int64_t index = start; index <= end; ++index) {
            if (omitted.contains(index)) {
                continue;
            }
            const Speech& word = source[static_cast<std::size_t>(index)];
            auto replacement = replacements.find(index);
            text += replacement != replacements.end() ? replacement->second : word.text;
            // Omitted words do not affect the passage's times, but a word deleted by an edit still
            // does, because it reaches this point with empty text.
            if (!first) {
                first = word.start;
                last = word.end;
            } else {
                last = std::max(last, word.end);
            }
        }
        start = end + 1;
        // Every word of the group was omitted, so it yields no passage.
        if (!first) {
            continue;
        }
        text = platform::trimmingWhitespaceAndNewlines(text);
        // Depends on edits being present, even as an empty list; without it the ending stays as
        // spoken. "Yes," becomes "Yes.", "Yes" gains a full stop and "Yes…" is kept.
        if (output.edits && !text.empty()) {
            std::string final = lastCharacter(text);
            if (!sentenceEnds.contains(final)) {
                if (softEnds.contains(final)) {
                    text.resize(text.size() - final.size());
                }
                text += ".";
            }
        }
        if (!text.empty()) {
            result.push_back(Speech { *first, last, text });
        }
    }
    return result;
}

} // namespace

std::vector<std::string> AIProcessing::numbers(std::string_view text)
{
    return platform::decimalDigitRuns(text);
}

std::vector<Speech> AIProcessing::organize(const AIOutput& output, const std::vector<Speech>& source)
{
    // The passage form takes precedence when a reply carries both forms.
    if (output.passages) {
        return mapPassages(*output.passages, source);
    }
    return mapEdits(output, source);
}

} // namespace orvek

/*
 * Gives the words of a text a start, an end and a confidence taken from timed segments. tokens()
 * breaks both the incoming and the stored segments into keyed words; apply() then walks the text
 * once with a cursor into each list and takes the match that starts earlier. The cursors only move
 * forward, so no entry of a list is used twice. The outcome replaces the stored segments, which
 * the next call reads as its existing words.
 */
#include "DictationCore/Speech/TimedTranscriptState.h"

#include "DictationCore/Speech/CumulativeTranscriptStabilizer.h"
#include "Platform/Text/Text.h"
#include "Platform/Text/TextWords.h"

#include <algorithm>
#include <optional>
#include <string>

namespace orvek {

namespace {

struct TimedWord {
    std::string key;
    double startTime = 0;
    double endTime = 0;
    float confidence = 0;
};

// The words of the segments' texts, walked character by character across segment boundaries: a
// word that runs across two segments takes the first one's start and the later end.
std::vector<TimedWord> tokens(const std::vector<TranscriptionSegment>& segments)
{
    std::vector<TimedWord> words;
    std::optional<TimedWord> current;
    std::string text;
    // Does nothing when no word has been started, so runs of white space and the last call after
    // the loop add no empty entries.
    auto emit = [&] {
        if (current) {
            current->key = CumulativeTranscriptStabilizer::wordKey(text);
            words.push_back(std::move(*current));
            current.reset();
            text.clear();
        }
    };
    for (const auto& segment : segments) {
        for (auto character : platform::graphemeClusters(segment.text)) {
            if (platform::isWhiteSpace(platform::firstScalar(character))) {
                emit();
                continue;
            }
            if (!current) {
                current = TimedWord { {}, segment.startTime, segment.endTime, segment.confidence };
            } else {
                // " hel" from 1.0 to 1.2 at 0.9 and "lo" from 1.2 to 1.5 at 0.7 become one word
                // from 1.0 to 1.5 at 0.7.
                current->endTime = std::max(current->endTime, segment.endTime);
                current->confidence = std::min(current->confidence, segment.confidence);
            }
            text.append(character);
        }
    }
    emit();
    return words;
}

std::optional<std::size_t> find(const std::vector<TimedWord>& words, std::size_t from, const std::string& key)
{
    for (std::size_t i = from; i < words.size(); ++i) {
        if (words[i].key == key)
            return i;
    }
    return std::nullopt;
}

} // namespace

void TimedTranscriptState::apply(std::string_view text, const std::vector<TranscriptionSegment>& incoming)
{
    std::string spelled;
    for (const auto& segment : incoming)
        spelled += segment.text;
    if (CumulativeTranscriptStabilizer::wordKey(spelled) == CumulativeTranscriptStabilizer::wordKey(text)) {
        segments = incoming;
        return;
    }

    auto fresh = tokens(incoming);
    auto existing = tokens(segments);
    std::size_t ci = 0;
    std::size_t ce = 0;
    std::vector<TranscriptionSegment> timed;
    for (const auto& word : platform::splittingOnWhiteSpace(text)) {
        auto key = CumulativeTranscriptStabilizer::wordKey(word);
        auto gi = find(fresh, ci, key);
        auto ge = find(existing, ce, key);
        const TimedWord* taken = nullptr;
        if (gi && ge) {
            // If the stored word starts at 1.0 and the new one at 1.4, the stored one is taken and
            // the new one stays available for a later equal word. On equal starts the new one
            // wins, bringing its end and confidence, and both cursors advance because both entries
            // stand for the same word.
            if (existing[*ge].startTime < fresh[*gi].startTime) {
                taken = &existing[*ge];
                ce = *ge + 1;
            } else {
                taken = &fresh[*gi];
                if (existing[*ge].startTime == fresh[*gi].startTime)
                    ce = *ge + 1;
                ci = *gi + 1;
            }
        } else if (gi) {
            taken = &fresh[*gi];
            ci = *gi + 1;
        } else if (ge) {
            taken = &existing[*ge];
            ce = *ge + 1;
        }
        if (taken && !(taken->endTime < taken->startTime))
            timed.push_back(TranscriptionSegment { word + " ", taken->startTime, taken->endTime, taken->confidence });
    }
    // Times drawn from two lists need not rise in text order. The sort must be stable because
    // words cut from one segment share its start time and would otherwise lose their order in the
    // text.
    std::stable_sort(timed.begin(), timed.end(),
        [](const TranscriptionSegment& a, const TranscriptionSegment& b) { return a.startTime < b.startTime; });
    segments = std::move(timed);
}

} // namespace orvek

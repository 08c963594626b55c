/*
 * Table tests for the pure helpers around Whisper decoding: gain normalization, speech filtering,
 * choice between two decodes, cutting the accumulated audio, the final pass with its text merge,
 * and building segments from tokens. Each test calls the helper directly with hand-made input, so
 * no model, thread or clock is involved. Sample positions and seconds are related by 16 kHz
 * throughout, and a VoiceSampleTimeline maps positions in a window to capture time, which need not
 * be continuous. Most rows sit on or next to a limit, so changing a threshold or a comparison in a
 * helper should show up as a named case.
 */
#include "DictationCore/Speech/WhisperAccumulatorBoundary.h"
#include "DictationCore/Speech/WhisperAudioNormalization.h"
#include "DictationCore/Speech/WhisperDecodeRecovery.h"
#include "DictationCore/Speech/WhisperFinalization.h"
#include "DictationCore/Speech/WhisperSegmentSpeechFilter.h"
#include "DictationCore/Speech/WhisperTokenAlignment.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

using namespace orvek;

namespace {

// A window of `count` samples with the given RMS and peak: one sample at the peak, the rest at the
// level that gives the RMS.
std::vector<float> window(double rms, double peak, std::size_t count = 10000)
{
    // Solves rms² · count = peak² + (count - 1) · rest² for the remaining level. With 0.005, 0.05
    // and 10000 samples that is sqrt((0.25 - 0.0025) / 9999), about 0.004975. It needs more than
    // one sample and rms² · count of at least peak², or the root is not a number.
    const double rest = std::sqrt((rms * rms * static_cast<double>(count) - peak * peak) / static_cast<double>(count - 1));
    std::vector<float> samples(count, static_cast<float>(rest));
    samples[0] = static_cast<float>(peak);
    return samples;
}

TranscriptionSegment whisperSegment(const std::string& text, double start, double end)
{
    return { text, start, end, 1 };
}

// A single span means capture without a pause: source time runs evenly from sourceStart for
// `count` samples.
VoiceSampleTimeline oneSpan(std::int64_t count, double sourceStart = 0)
{
    return VoiceSampleTimeline { { { count, sourceStart } } };
}

std::vector<std::uint8_t> bytes(const std::string& text)
{
    return { text.begin(), text.end() };
}

} // namespace

TEST(WhisperAudioNormalizationTest, GainTable)
{
    struct Case {
        const char* name;
        std::vector<float> samples;
        double gain; // 1: unchanged
    };
    // The figures fit a target RMS of 0.05 and a peak limit of 0.95. 0.05 / 0.005 gives the gain
    // of 10. For 0.02 the target alone would ask for 2.5, but the peak of 0.9 allows just 0.95 /
    // 0.9, about 1.056. 0.05 / 0.04996 is about 1.0008, close enough to 1 to leave the samples
    // alone. An RMS of 0.06 is above the target and is not lowered.
    const Case cases[] = {
        { "quiet: raised ten times", window(0.005, 0.05), 10 },
        { "near-clipping peak limits the raise", window(0.02, 0.9), 0.95 / 0.9 },
        { "loud: lowered to the peak limit", window(0.3, 1.0), 0.95 },
        { "at target: unchanged", window(0.06, 0.5), 1 },
        { "gain within 0.001 of 1: unchanged", window(0.04996, 0.5), 1 },
        { "silence", std::vector<float>(100, 0.0f), 1 },
        { "NaN", { 0.01f, std::numeric_limits<float>::quiet_NaN() }, 1 },
        { "empty", {}, 1 },
    };
    for (const auto& c : cases) {
        auto prepared = WhisperAudioNormalization::prepare(c.samples);
        // Stops the test on a size mismatch, since the loop indexes both vectors.
        ASSERT_EQ(prepared.size(), c.samples.size()) << c.name;
        for (std::size_t index = 0; index < prepared.size(); ++index) {
            if (c.gain == 1) {
                // Compares bytes because NaN is not equal to itself, so an ordinary comparison
                // would fail on samples that were in fact left unchanged.
                EXPECT_EQ(std::memcmp(&prepared[index], &c.samples[index], sizeof(float)), 0) << c.name;
            } else {
                EXPECT_NEAR(prepared[index], c.samples[index] * c.gain, 1e-5) << c.name;
            }
        }
    }
}

TEST(WhisperSegmentSpeechFilterTest, ThresholdsAtAndAroundTheirEdges)
{
    using Evidence = WhisperSegmentSpeechFilter::Evidence;
    struct Case {
        const char* name;
        Evidence evidence;
        bool speech;
    };
    // Each row holds token probabilities and a no-speech probability. The limit of 0.6 is itself
    // rejected. The mean of the natural logs decides next: ln 0.5 = -0.693 passes and ln 0.3 =
    // -1.204 does not. A value outside its valid range, a zero token probability or an empty token
    // list rejects the group whatever the rest says.
    const Case cases[] = {
        { "no-speech 0.6 rejects", { { 0.9f }, 0.6f }, false },
        { "no-speech just below 0.6", { { 0.9f }, 0.5999f }, true },
        { "negative no-speech", { { 0.9f }, -0.1f }, false },
        { "NaN no-speech", { { 0.9f }, std::numeric_limits<float>::quiet_NaN() }, false },
        { "mean log -0.693", { { 0.5f, 0.5f }, 0.1f }, true },
        { "mean log -1.204", { { 0.3f, 0.3f }, 0.1f }, false },
        { "probability 1 allowed", { { 1.0f }, 0 }, true },
        { "probability 0 not", { { 0.0f, 1.0f }, 0 }, false },
        { "probability above 1", { { 1.01f }, 0 }, false },
        { "no tokens", { {}, 0 }, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(WhisperSegmentSpeechFilter::isSpeech(c.evidence), c.speech) << c.name;

    WhisperSegmentSpeechFilter filter;
    // Takes a first index and a count, so this accepts segments 2, 3 and 4.
    filter.record(2, 3, { { 0.9f }, 0.1f });
    // A negative first index and, below, a count of zero. Both carry evidence that would be
    // rejected, so the flag would turn true if either group were not ignored.
    filter.record(-1, 1, { {}, 1 });
    filter.record(0, 0, { {}, 1 });
    EXPECT_FALSE(filter.hasRejectedSpeech()) << "ignored groups change nothing";
    // ln 0.1 is about -2.3, below the limit, so segment 5 is rejected and the flag is set.
    filter.record(5, 1, { { 0.1f }, 0.1f });
    EXPECT_EQ(filter.accepted(), (std::set<std::int32_t> { 2, 3, 4 }));
    EXPECT_TRUE(filter.hasRejectedSpeech());
    EXPECT_FALSE(filter.isAccepted(5));
}

TEST(WhisperDecodeRecoveryTest, UncoveredSpeechAndPreference)
{
    const auto timeline = oneSpan(80000); // 5 s from source time 0
    const std::vector<TranscriptionSegment> spoken { whisperSegment(" one", 0, 1.0), whisperSegment(" ...", 1.0, 3.0), whisperSegment(" two", 3.5, 4.5) };
    EXPECT_DOUBLE_EQ(WhisperDecodeRecovery::uncoveredSpeech(spoken, timeline, 5), 1.5);
    EXPECT_DOUBLE_EQ(WhisperDecodeRecovery::uncoveredSpeech(spoken, VoiceSampleTimeline {}, 5), 5) << "no spans: every end is 0";
    // A segment with punctuation but no word reports nothing uncovered, even though the window
    // goes on for four seconds after it.
    EXPECT_DOUBLE_EQ(WhisperDecodeRecovery::uncoveredSpeech({ whisperSegment(" ?", 0, 1) }, timeline, 5), 0);

    TranscriptionResult baseline;
    baseline.text = "one two";
    baseline.segments = spoken;
    // The candidate starts as the baseline plus one more word that reaches the end of the window,
    // so it wins until a case changes something.
    TranscriptionResult candidate = baseline;
    candidate.text = "one two three";
    candidate.segments.push_back(whisperSegment(" three", 4.5, 5.0));

    struct Case {
        const char* name;
        void (*change)(TranscriptionResult& candidate, TranscriptionResult& baseline);
        bool preferred;
    };
    // Each case alters one thing and leaves the other conditions favourable. "fewer words"
    // shortens the text but keeps the full segments; the two coverage cases shorten the segments
    // but keep the three-word text. The baseline leaves 1.5 s uncovered, so the half-second
    // allowance puts the limit at 2.0 s.
    const Case cases[] = {
        { "covers more", [](TranscriptionResult&, TranscriptionResult&) {}, true },
        { "failed", [](TranscriptionResult& c, TranscriptionResult&) { c.failure = "x"; }, false },
        { "rejected speech", [](TranscriptionResult& c, TranscriptionResult&) { c.hasRejectedSpeech = true; }, false },
        { "baseline without segments", [](TranscriptionResult&, TranscriptionResult& b) { b.segments.clear(); }, false },
        { "fewer words", [](TranscriptionResult& c, TranscriptionResult&) { c.text = "one"; }, false },
        { "leaves more than 0.5 s more uncovered",
            [](TranscriptionResult& c, TranscriptionResult&) { c.segments = { whisperSegment(" one", 0, 1.0) }; }, false },
        { "leaves at most 0.5 s more uncovered",
            [](TranscriptionResult& c, TranscriptionResult&) { c.segments = { whisperSegment(" one", 0, 1.0), whisperSegment(" two", 3.5, 4.0) }; },
            true },
    };
    for (const auto& c : cases) {
        // Fresh copies, because the change edits its arguments in place.
        auto cand = candidate;
        auto base = baseline;
        c.change(cand, base);
        EXPECT_EQ(WhisperDecodeRecovery::prefer(cand, base, timeline, 5), c.preferred) << c.name;
    }
}

TEST(WhisperAccumulatorBoundaryTest, WordStartsWithinTheLimit)
{
    const auto timeline = oneSpan(200000);
    // Positions are given in samples and turned into seconds at 16 kHz, so 48000 becomes 3.0 s and
    // should come back as 48000 in the boundary.
    auto at = [](std::vector<std::pair<std::string, double>> pieces) {
        std::vector<TranscriptionSegment> segments;
        for (const auto& [text, start] : pieces)
            segments.push_back(whisperSegment(text, start / 16000, start / 16000 + 0.5));
        return segments;
    };
    struct Case {
        const char* name;
        std::vector<TranscriptionSegment> segments;
        std::optional<WhisperAccumulatorBoundary> boundary;
    };
    // A boundary is a sample position and the index of the segment that starts there. The rows fit
    // a limit of 100000 - 32000 = 68000: 48000 lies within it and 90000 does not. A leading space
    // marks a word start, so "c" without one moves the cut back to " b" at 16000, unless no piece
    // has white space at all. A cut at sample 0 would remove nothing and gives no boundary.
    const Case cases[] = {
        { "the last word start within the limit", at({ { " a", 0 }, { " b", 16000 }, { " c", 48000 }, { " d", 90000 } }),
            WhisperAccumulatorBoundary { 48000, 2 } },
        { "a piece without a space continues a word", at({ { " a", 0 }, { " b", 16000 }, { "c", 48000 }, { " d", 90000 } }),
            WhisperAccumulatorBoundary { 16000, 1 } },
        { "no white space anywhere: every piece starts", at({ { "a", 0 }, { "b", 16000 }, { "c", 48000 } }),
            WhisperAccumulatorBoundary { 48000, 2 } },
        { "one segment", at({ { " a", 0 } }), std::nullopt },
        { "only a start at sample 0", at({ { " a", 0 }, { " b", 0 }, { " c", 90000 } }), std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(WhisperAccumulatorBoundary::choose(c.segments, timeline, 100000, 32000), c.boundary) << c.name;
}

TEST(WhisperFinalizationPlanTest, PlansAndTailMerges)
{
    struct PlanCase {
        std::int64_t sampleCount, samplesAtLastInference, overlap;
        bool hasLastResult;
        WhisperFinalizationPlan plan;
    };
    // A plan is the start position and the number of new samples. In the first row the start is
    // 80000 - 32000 = 48000 and 100000 - 80000 = 20000 samples are new. With nothing new there is
    // no start. 20000 - 32000 is raised to 0, a last inference of -1 counts as 0, and a negative
    // overlap counts as none, so that row starts at 10000.
    const PlanCase plans[] = {
        { 100000, 80000, 32000, true, { 48000, 20000 } },
        { 80000, 80000, 32000, true, { std::nullopt, 0 } },
        { 80000, 20000, 32000, true, { 0, 60000 } },
        { 50000, 0, 32000, false, { 0, 50000 } },
        { 50000, -1, 32000, true, { 0, 50000 } },
        { 50000, 10000, -5, true, { 10000, 40000 } },
    };
    for (const auto& c : plans)
        EXPECT_EQ(makeWhisperFinalizationPlan(c.sampleCount, c.samplesAtLastInference, c.overlap, c.hasLastResult), c.plan)
            << c.sampleCount << " " << c.samplesAtLastInference;

    std::string longText;
    // The words are all different, so the tail below can overlap the stable text in its full 25
    // words or not at all.
    for (int i = 0; i < 25; ++i)
        longText += "w" + std::to_string(i) + " ";
    struct MergeCase {
        std::string stable, tail, merged;
    };
    // Words at the end of the stable text are matched with the start of the tail regardless of
    // case and punctuation, and the stable spelling is kept: "the store" absorbs "The store,". The
    // last row repeats 25 words and stays doubled, so an overlap that long is not recognised.
    const MergeCase merges[] = {
        { "we went to the store", "The store, and then home", "we went to the store and then home" },
        { "hello there", "general kenobi", "hello there general kenobi" },
        { "  ", " tail text\n", "tail text" },
        { " stable ", "", "stable" },
        { "a - b", "- c", "a - b - c" }, // words without letters never overlap
        { longText, longText + "end", longText.substr(0, longText.size() - 1) + " " + longText + "end" },
    };
    for (const auto& c : merges)
        EXPECT_EQ(mergeWhisperTail(c.stable, c.tail), c.merged) << c.stable << " | " << c.tail;
    EXPECT_EQ(normalizedWhisperToken("Store,"), "store");
}

TEST(WhisperTokenAlignmentTest, SegmentsFromAlignedTokens)
{
    using WhisperTokenAlignment::Token;
    const std::string e = "\xC3\xA9"; // é, split over two tokens below
    // Each token has its bytes, its end time and its probability; a start is not given and comes
    // from the end of the piece before it.
    const std::vector<Token> tokens {
        { bytes(" caf"), 0.4, 0.9f },
        { bytes(e.substr(0, 1)), 0.5, 0.8f },
        { bytes(e.substr(1)), 0.6, 0.6f },
        { bytes(" au"), -1, 0.7f }, // unknown end: joins the next token
        { bytes(" lait"), 0.9, 0.95f },
    };
    // The last argument, 0.1, is where the first segment starts. The first piece then ends at 0.4,
    // which becomes the start of the next one. The timeline has no spans, and the times come back
    // unshifted.
    auto segments = WhisperTokenAlignment::segments(tokens, 5, VoiceSampleTimeline {}, 0.1);
    ASSERT_TRUE(segments);
    ASSERT_EQ(segments->size(), 3u);
    EXPECT_EQ((*segments)[0].text, " caf");
    EXPECT_DOUBLE_EQ((*segments)[0].startTime, 0.1);
    EXPECT_EQ((*segments)[1].text, e);
    EXPECT_DOUBLE_EQ((*segments)[1].startTime, 0.4);
    EXPECT_DOUBLE_EQ((*segments)[1].endTime, 0.6);
    EXPECT_FLOAT_EQ((*segments)[1].confidence, 0.6f) << "the lower probability of the split character";
    // The token with the unknown end has no time of its own, so its text is held and comes out
    // with " lait"; the lower of 0.7 and 0.95 becomes the confidence.
    EXPECT_EQ((*segments)[2].text, " au lait");
    EXPECT_FLOAT_EQ((*segments)[2].confidence, 0.7f);

    // Times are mapped onto the capture timeline: two spans with a pause between them.
    const VoiceSampleTimeline timeline { { { 16000, 10.0 }, { 16000, 20.0 } } };
    // The window covers two seconds: 0 to 1 maps to 10 to 11 and 1 to 2 maps to 20 to 21. The
    // third token's end of 9 is cut to 2, hence 21.0.
    auto mapped = WhisperTokenAlignment::segments({ { bytes(" a"), 1.0, 1 }, { bytes(" b"), 1.5, 1 }, { bytes(" c"), 9, 1 } }, 2, timeline, 0);
    ASSERT_TRUE(mapped);
    EXPECT_DOUBLE_EQ((*mapped)[0].startTime, 10.0);
    EXPECT_DOUBLE_EQ((*mapped)[0].endTime, 11.0) << "an end exactly at a span's end stays in it";
    EXPECT_DOUBLE_EQ((*mapped)[1].startTime, 20.0) << "a start exactly there belongs to the next span";
    EXPECT_DOUBLE_EQ((*mapped)[1].endTime, 20.5);
    EXPECT_DOUBLE_EQ((*mapped)[2].endTime, 21.0) << "ends are capped at the window's duration";

    EXPECT_FALSE(WhisperTokenAlignment::segments({ { bytes(e.substr(0, 1)), 0.5, 1 } }, 5, VoiceSampleTimeline {}, 0))
        << "a character left incomplete fails the alignment";
    // 0xFF cannot occur anywhere in UTF-8, so waiting for further bytes does not help, unlike with
    // the first half of a split character.
    EXPECT_FALSE(WhisperTokenAlignment::segments({ { { 0xFF }, 0.5, 1 }, { bytes("a"), 0.6, 1 } }, 5, VoiceSampleTimeline {}, 0))
        << "an invalid byte never becomes valid";
    // No tokens is a success with an empty list, distinct from the missing value that marks a
    // failed alignment.
    EXPECT_TRUE(WhisperTokenAlignment::segments({}, 5, VoiceSampleTimeline {}, 0)->empty());
    // Five seconds is beyond the two that the spans hold, so the time stops at the end of the last
    // span, 20.0 + 1.0.
    EXPECT_DOUBLE_EQ(timeline.sourceTime(5, VoiceSampleTimeline::SpanRule::start), 21.0);
}

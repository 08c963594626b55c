/*
 * Checks how a recording is cut into utterances from per-frame voice flags, how decoding is shared
 * among threads, and how many decoders are chosen. Spans are pairs of start and end samples, the
 * end exclusive. The decoding tests pass in small functions that note which index or worker they
 * got, so they check the sharing of work and the order of results, not speech. These functions can
 * run on several threads at once, hence the atomics and the lock.
 */
#include "Platform/Speech/WholeFileUtterances.h"
#include "Platform/Core/Processors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

using namespace orvek::platform;

namespace {

using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

// '#' a voiced frame, '.' a frame without voice.
std::vector<bool> frames(const std::string& pattern)
{
    std::vector<bool> voiced;
    for (char c : pattern)
        voiced.push_back(c == '#');
    return voiced;
}

} // namespace

TEST(WholeFileUtterancesTest, UtterancesAreTheVoicedRunsWithPreRollAndTailCutAtPauses)
{
    // Frames of 10 samples; a pause of 5 frames parts utterances; 30 samples of pre-roll and tail;
    // at least 3 voiced frames.
    const UtteranceRules rules { 10, 50, 30, 30, 30 };
    // samples is given apart from the pattern because the last frame may be partial: seven frames
    // with 67 samples end at 67, not 70.
    struct Case {
        const char* name;
        std::string pattern;
        std::size_t samples;
        Spans utterances;
    };
    // For one run, frames 6 to 9 are samples 60 to 100, widened by 30 on each side to 30 and 130.
    // In the short pause, the tail would reach 60 and the next pre-roll would start at 50, so both
    // stop at 55. In the last case no single run has three voiced frames, but the merged runs do.
    const Case cases[] = {
        { "nothing", "", 0, {} },
        { "silence", "..........", 100, {} },
        { "one run", "......####......", 160, { { 30, 130 } } },
        { "a click is left out", "....##........", 140, {} },
        { "a gap shorter than the pause is inside the utterance", "..###....###....", 160, { { 0, 150 } } },
        { "a pause shorter than pre-roll and tail is cut in its middle", "###.....###.....", 160, { { 0, 55 }, { 55, 140 } } },
        { "a long pause lies between them", "###..........###.......", 230, { { 0, 60 }, { 100, 190 } } },
        { "pre-roll and tail stop at the recording's ends", "..#####", 67, { { 0, 67 } } },
        { "a voiced frame counts once across the merged runs", "#.#.#", 50, { { 0, 50 } } },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utterancesOf(frames(c.pattern), c.samples, rules), c.utterances) << c.name;
    }
    // The defaults, at 16 kHz: 1 s of voice after 2 s of silence, then silence.
    std::vector<bool> voiced(400, false);
    // 64000 samples over 400 frames make 160 a frame, so the voiced frames from 200 up to 300 are
    // samples 32000 to 48000; the default pre-roll and tail are 4800 samples, 0.3 s.
    std::fill(voiced.begin() + 200, voiced.begin() + 300, true);
    EXPECT_EQ(utterancesOf(voiced, 64000), (Spans { { 32000 - 4800, 48000 + 4800 } }));
}

TEST(WholeFileUtterancesTest, DecodingOnSeveralWorkersJoinsTheResultsInOrder)
{
    for (std::size_t workers : { 1u, 2u, 3u, 8u }) {
        for (std::size_t count : { 0u, 1u, 7u }) {
            SCOPED_TRACE(std::to_string(workers) + " workers, " + std::to_string(count) + " utterances");
            std::vector<std::atomic<int>> decoded(count);
            std::atomic<bool> workerInRange { true };
            auto decode = [&](std::size_t worker, std::size_t index) {
                workerInRange = workerInRange && worker < workers;
                ++decoded[index];
                return "u" + std::to_string(index);
            };
            // Longest first: any order of taking gives the results in index order.
            std::vector<std::size_t> reversed;
            for (std::size_t index = count; index > 0; --index)
                reversed.push_back(index - 1);
            for (const auto& order : { std::vector<std::size_t> {}, reversed }) {
                // The counters are shared by both orders, so without the reset the second pass
                // would find 2.
                for (auto& times : decoded)
                    times = 0;
                const auto results = decodeInOrder<std::string>(count, workers, decode, order);
                ASSERT_EQ(results.size(), count);
                for (std::size_t index = 0; index < count; ++index) {
                    EXPECT_EQ(results[index], "u" + std::to_string(index));
                    EXPECT_EQ(decoded[index], 1);
                }
            }
            EXPECT_TRUE(workerInRange);
        }
    }

    // A failure reaches the caller once every worker has stopped.
    auto failing = [](std::size_t, std::size_t index) -> int {
        if (index == 3)
            throw std::runtime_error("the decoder failed");
        return int(index);
    };
    EXPECT_THROW(decodeInOrder<int>(7, 3, failing), std::runtime_error);

    // Each helper gets ready on its own thread first; one that cannot leaves its share to the
    // others, and with none ready the calling thread decodes everything.
    for (const std::set<std::size_t>& unready : { std::set<std::size_t> { 2 }, std::set<std::size_t> { 1, 2, 3 } }) {
        std::mutex lock;
        std::set<std::size_t> used;
        std::set<std::thread::id> readyOn;
        const auto caller = std::this_thread::get_id();
        auto results = decodeInOrder<int>(
            9, 4,
            [&](std::size_t worker, std::size_t index) {
                // Up to four threads come through here at once, and std::set isn't made for
                // concurrent writes.
                std::lock_guard guard(lock);
                used.insert(worker);
                return int(index);
            },
            {},
            [&](std::size_t worker) {
                std::lock_guard guard(lock);
                readyOn.insert(std::this_thread::get_id());
                return !unready.contains(worker);
            });
        EXPECT_EQ(results, (std::vector<int> { 0, 1, 2, 3, 4, 5, 6, 7, 8 }));
        for (std::size_t worker : unready)
            EXPECT_FALSE(used.contains(worker)) << worker;
        // All three helpers are asked, even those that say no; the caller is the fourth worker and
        // is not asked, so it can still decode when no helper is ready.
        EXPECT_EQ(readyOn.size(), 3u);
        EXPECT_FALSE(readyOn.contains(caller));
    }
}

TEST(WholeFileUtterancesTest, ARecordingGetsADecoderPerCoreBoundedAndNoMoreThanItsUtterances)
{
    struct Case {
        std::size_t cores, most, utterances, decoders;
    };
    // The smallest of the three numbers, but at least 1: no utterances still gives one decoder.
    const Case cases[] = { { 8, 4, 9, 4 }, { 1, 4, 9, 1 }, { 8, 4, 2, 2 }, { 8, 4, 0, 1 }, { 3, 4, 9, 3 } };
    for (const auto& c : cases) {
        EXPECT_EQ(decoderCount(c.cores, c.most, c.utterances), c.decoders) << c.cores << " cores, " << c.utterances << " utterances";
    }
    EXPECT_GE(coresOffered(), 1u);
}

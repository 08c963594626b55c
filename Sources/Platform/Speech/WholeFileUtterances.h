#pragma once

// The utterances of a whole recording for the recogniser, and their decoding on several decoders.
//
// utterancesOf() cuts a recording where its voice-activity frames (10 ms each, true where the voice
// detector hears voice) show a pause: voiced runs less than `pause` apart are one utterance; each
// utterance reaches `preRoll` before its first voiced frame and `tail` after its last, so that the
// soft start of a word (a fricative, a breath) and the decay of its end, which the detector hears
// as no voice, stay in it; an utterance with less than `shortestVoice` of voiced frames is a click
// or a knock and is left out. Utterances are [begin, end) in samples, in time order, within the
// recording, and never overlap (a pause shorter than pre-roll plus tail parts them in its middle).
// Audio outside every utterance holds no voice and is not decoded: the recogniser, handed a long
// stretch of room noise, hears words in it.
//
// decodeInOrder() runs decode(worker, index) for every index of `count` on `workers` threads (the
// calling thread is worker 0), each thread taking the next index not yet taken (in `takingOrder`
// when it lists every index once, such as the longest utterances first, so that no thread is left
// with a long one at the end; else in index order), and returns the results in index order, so that the words of the utterances join in time order whichever decoder
// heard which. The first failure is rethrown once every thread has stopped; the indexes not yet
// taken by then are not decoded. A thread that cannot be started leaves its share to the others.
// Each worker but the calling one first runs ready(worker) on its own thread (making its decoder,
// while the others already decode) and takes no index when that returns false; ready() must not
// throw. When no worker is ready, the calling thread decodes everything.
//
// decoderCount() is how many decoders a recording gets: one per core this process may run on (its
// CPU affinity, so a taskset narrows it), at most `most`, and never more than there are utterances.

#include <atomic>
#include <system_error>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace orvek::platform {

struct UtteranceRules {
    // All in samples.
    std::int64_t frame = 160;
    std::int64_t pause = 8000;
    std::int64_t preRoll = 4800;
    std::int64_t tail = 4800;
    std::int64_t shortestVoice = 1600;
};

[[nodiscard]] std::vector<std::pair<std::size_t, std::size_t>> utterancesOf(
    const std::vector<bool>& voicedFrames, std::size_t sampleCount, const UtteranceRules& rules = {});

[[nodiscard]] std::size_t decoderCount(std::size_t cores, std::size_t most, std::size_t utterances);

inline bool everyWorkerReady(std::size_t) { return true; }

template <typename Result, typename Decode, typename Ready = bool (*)(std::size_t)>
std::vector<Result> decodeInOrder(std::size_t count, std::size_t workers, Decode decode,
    std::vector<std::size_t> takingOrder = {}, Ready ready = everyWorkerReady)
{
    if (takingOrder.size() != count) {
        takingOrder.resize(count);
        for (std::size_t index = 0; index < count; ++index)
            takingOrder[index] = index;
    }
    std::vector<std::optional<Result>> results(count);
    std::atomic<std::size_t> next { 0 };
    std::atomic<bool> failed { false };
    std::exception_ptr failure;
    std::mutex failureMutex;
    auto work = [&](std::size_t worker) {
        if (worker != 0 && !ready(worker))
            return;
        try {
            for (std::size_t taken; !failed && (taken = next++) < count;)
                results[takingOrder[taken]].emplace(decode(worker, takingOrder[taken]));
        } catch (...) {
            std::lock_guard lock(failureMutex);
            if (!failure)
                failure = std::current_exception();
            failed = true;
        }
    };
    std::vector<std::thread> threads;
    for (std::size_t worker = 1; worker < workers; ++worker) {
        try {
            threads.emplace_back(work, worker);
        } catch (const std::system_error&) {
            break; // the threads there are take the work
        }
    }
    work(0);
    for (auto& thread : threads)
        thread.join();
    if (failure)
        std::rethrow_exception(failure);
    std::vector<Result> ordered;
    ordered.reserve(count);
    for (auto& result : results)
        ordered.push_back(std::move(*result));
    return ordered;
}

} // namespace orvek::platform

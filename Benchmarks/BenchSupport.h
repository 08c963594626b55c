#pragma once

// Timing and reporting shared by the benchmark programs.
//
// A figure is compared with its reference in the same run: interleaved() runs every side once per
// round, in turn, so that a change in the machine's load falls on all sides alike, and in the
// opposite order every other round (A, B, then B, A, ...), so that no side always runs right after
// another: a side that reads the same input as the one before it finds that input in the
// processor's caches (a small record's Json value, read by both writers, costs the first one to
// read it about twice what it costs the second). A ratio is the median of the ratios of pairs of
// rounds, one in each order (or, for work that waits for the disk, the ratio of the medians). Each
// figure is printed with its spread: the lowest and highest of the same figure over five equal
// blocks of the rounds, which is how far it moves with a fifth of the rounds (a run with all of
// them moves less).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <time.h>
#include <utility>
#include <vector>

namespace orvek::bench {

// Wall time, or the processor time of the calling thread (for work done entirely on this thread:
// steadier than wall time on a busy machine).
enum class Clock { wall, thread };

inline double milliseconds(Clock clock)
{
    if (clock == Clock::wall) {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    timespec time {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_nsec) / 1e6;
}

// The edit distance of two sequences (characters of a text, words of a transcript): the fewest
// insertions, deletions and substitutions that turn `a` into `b`.
template <typename Sequence> std::size_t editDistance(const Sequence& a, const Sequence& b)
{
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({ row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1) });
            diagonal = above;
        }
    }
    return row[b.size()];
}

inline double median(std::vector<double> values)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// A figure from repetitions: the median, and the range of the medians of five blocks of them.
struct Figure {
    double value = 0;
    double low = 0;
    double high = 0;

    // The spread as a share of the figure: the larger distance of a block's median from it.
    double spread() const { return value > 0 ? std::max(value - low, high - value) / value : 0; }
};

// `summary` of all the values, and its lowest and highest over five equal blocks of them.
template <typename Summary> Figure blockwise(std::size_t count, Summary&& summary)
{
    Figure result { summary(0, count), 0, 0 };
    constexpr std::size_t blocks = 5;
    if (count < blocks) {
        result.low = result.high = result.value;
        return result;
    }
    result.low = 1e300;
    result.high = -1e300;
    for (std::size_t block = 0; block < blocks; ++block) {
        double value = summary(block * count / blocks, (block + 1) * count / blocks);
        result.low = std::min(result.low, value);
        result.high = std::max(result.high, value);
    }
    return result;
}

inline std::vector<double> slice(const std::vector<double>& values, std::size_t begin, std::size_t end)
{
    return { values.begin() + std::ptrdiff_t(begin), values.begin() + std::ptrdiff_t(end) };
}

inline Figure figure(const std::vector<double>& values)
{
    return blockwise(values.size(), [&](std::size_t begin, std::size_t end) { return median(slice(values, begin, end)); });
}

// The milliseconds of each repetition of one side.
using Times = std::vector<double>;

// One side of a comparison: `work` is timed; `setup`, when given, runs untimed just before it.
struct Side {
    std::function<void()> work;
    std::function<void()> setup = {};
};

// Runs each side once per round, in the order given in even rounds and in the opposite order in
// odd ones, for `rounds` rounds; the times of each.
inline std::vector<Times> interleaved(int rounds, Clock clock, const std::vector<Side>& sides)
{
    std::vector<Times> times(sides.size());
    for (auto& side : times) {
        side.reserve(std::size_t(rounds));
    }
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t step = 0; step < sides.size(); ++step) {
            const std::size_t index = round % 2 == 0 ? step : sides.size() - 1 - step;
            if (sides[index].setup) {
                sides[index].setup();
            }
            const double start = milliseconds(clock);
            sides[index].work();
            times[index].push_back(milliseconds(clock) - start);
        }
    }
    return times;
}

// Sleeps for a random time of up to `longest` milliseconds (the same sequence in every run): a
// pause before each side of work that waits for the disk, whose flushes complete on a cycle of
// their own, so that the sides are not locked to one phase of it by the fixed length of the work
// before them.
inline std::function<void()> randomPause(double longest)
{
    return [longest, state = std::make_shared<std::uint64_t>(0x9E3779B97F4A7C15ULL)] {
        *state = *state * 6364136223846793005ULL + 1442695040888963407ULL;
        const double fraction = static_cast<double>(*state >> 11) / 9007199254740992.0;
        const auto pause = std::chrono::duration<double, std::milli>(fraction * longest);
        std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(pause));
    };
}

// How a ratio of two sides is formed.
enum class Pairing {
    rounds, // the median of the ratios of pairs of rounds (one in each order): drift in the machine's
            // load cancels pair by pair, and so does the order of the sides
    medians, // the ratio of the medians: for sides whose rounds are independent (random pauses)
};

inline Figure ratioFigure(const Times& ours, const Times& reference, Pairing pairing)
{
    const std::size_t count = std::min(ours.size(), reference.size());
    if (pairing == Pairing::medians) {
        return blockwise(count, [&](std::size_t begin, std::size_t end) {
            return median(slice(ours, begin, end)) / std::max(median(slice(reference, begin, end)), 1e-9);
        });
    }
    // Rounds 2k and 2k + 1 ran the sides in opposite orders.
    std::vector<double> ratios;
    for (std::size_t round = 0; round + 1 < count; round += 2) {
        ratios.push_back((ours[round] + ours[round + 1]) / std::max(reference[round] + reference[round + 1], 1e-9));
    }
    return figure(ratios);
}

// Collects target checks and prints each with its spread and verdict; the last line is PASS or
// FAIL.
class Report {
public:
    // `ours` against `reference`, measured by interleaved(): passes when the ratio is at most
    // `limit` (a negative limit: no target, printed only).
    void ratio(const std::string& what, const Times& ours, const Times& reference, double limit,
        Pairing pairing = Pairing::rounds)
    {
        Figure value = ratioFigure(ours, reference, pairing);
        std::printf("%-44s %9.3f ms vs %9.3f ms  ratio %6.2f (%.2f-%.2f, ±%2.0f %%)", what.c_str(), median(ours),
            median(reference), value.value, value.low, value.high, 100 * value.spread());
        check(value.value <= limit, limit);
    }

    // A figure against an upper limit (a negative limit: no target).
    void atMost(const std::string& what, const std::vector<double>& values, const char* unit, double limit)
    {
        Figure value = figure(values);
        std::printf("%-44s %9.3f %s (%.3f-%.3f, ±%2.0f %%)", what.c_str(), value.value, unit, value.low, value.high,
            100 * value.spread());
        check(value.value <= limit, limit);
    }

    // A figure against a lower limit.
    void atLeast(const std::string& what, const std::vector<double>& values, const char* unit, double limit)
    {
        Figure value = figure(values);
        std::printf("%-44s %9.3f %s (%.3f-%.3f, ±%2.0f %%)  (target >= %.2f) %s\n", what.c_str(), value.value, unit,
            value.low, value.high, 100 * value.spread(), limit, value.value >= limit ? "ok" : "MISSED");
        m_passed = m_passed && value.value >= limit;
    }

    int finish() const
    {
        std::printf("%s\n", m_passed ? "PASS" : "FAIL");
        return m_passed ? 0 : 1;
    }

    bool passed() const { return m_passed; }

private:
    void check(bool ok, double limit)
    {
        if (limit < 0) {
            std::printf("  (no target)\n");
            return;
        }
        m_passed = m_passed && ok;
        std::printf("  (target <= %.2f) %s\n", limit, ok ? "ok" : "MISSED");
    }

    bool m_passed = true;
};

} // namespace orvek::bench

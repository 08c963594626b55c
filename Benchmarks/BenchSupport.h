#pragma once

// Timing and reporting shared by the benchmark programs.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <time.h>
#include <vector>

namespace orvek::bench {

// The fastest of `repeats` runs of `work`, in milliseconds (the least disturbed by other load).
template <typename Work> double fastest(int repeats, Work&& work)
{
    double best = 1e300;
    for (int run = 0; run < repeats; ++run) {
        auto start = std::chrono::steady_clock::now();
        work();
        std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count());
    }
    return best;
}

// The least processor time of the calling thread over `repeats` runs of `work`, in milliseconds:
// for work done entirely on this thread, steadier than wall time on a busy machine.
template <typename Work> double fastestOnThisThread(int repeats, Work&& work)
{
    auto now = [] {
        timespec time {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
        return time.tv_sec * 1e3 + time.tv_nsec / 1e6;
    };
    double best = 1e300;
    for (int run = 0; run < repeats; ++run) {
        double start = now();
        work();
        best = std::min(best, now() - start);
    }
    return best;
}

// Collects target checks and prints each with its verdict; the last line is PASS or FAIL.
class Report {
public:
    // `ours` against `reference`: passes when ours <= limit x reference.
    void ratio(const std::string& what, double ours, double reference, double limit)
    {
        double value = ours / reference;
        bool ok = value <= limit;
        m_passed = m_passed && ok;
        std::printf("%-44s %10.3f ms  vs %10.3f ms  ratio %6.2f  (target <= %.2f) %s\n", what.c_str(), ours,
            reference, value, limit, ok ? "ok" : "MISSED");
    }

    int finish() const
    {
        std::printf("%s\n", m_passed ? "PASS" : "FAIL");
        return m_passed ? 0 : 1;
    }

private:
    bool m_passed = true;
};

} // namespace orvek::bench

// How recorded input is dated when several events reach the process at once: the last keeps the
// moment of arrival, the earlier ones are dated back by the server's own times (which wrap at 32
// bits), never by more than maximumSpread.

#include "Platform/X11/InputRecordX11.h"

#include <gtest/gtest.h>

using namespace orvek::platform;
using namespace std::chrono_literals;

TEST(InputRecordX11Test, EventsThatArriveTogetherAreDatedBackByTheServerTimes)
{
    struct Case {
        const char* name;
        std::vector<std::uint32_t> serverTimes;
        std::vector<std::chrono::nanoseconds> arrivals; // at an arrival of 10 s
    };
    const std::vector<Case> cases {
        { "one event", { 5000 }, { 10s } },
        { "a double tap read at once", { 1000, 1050, 1170, 1220 }, { 10s - 220ms, 10s - 170ms, 10s - 50ms, 10s } },
        { "server time wrapping", { 0xFFFFFFF0u, 0x10u }, { 10s - 32ms, 10s } },
        { "an event far older than the rest", { 1000, 9000 }, { 10s - InputRecordX11::maximumSpread, 10s } },
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.name);
        std::vector<RecordedInput> batch;
        for (auto time : example.serverTimes) {
            RecordedInput input;
            input.time = time;
            batch.push_back(input);
        }
        InputRecordX11::stampArrival(batch, 10s);
        std::vector<std::chrono::nanoseconds> arrivals;
        for (const auto& input : batch)
            arrivals.push_back(input.arrivedAt);
        EXPECT_EQ(arrivals, example.arrivals);
    }
}

#pragma once

// Host time: the machine's monotonic time base that hardware buffers are stamped with.
//
// A host time is a count of nanoseconds on the uptime clock (CLOCK_MONOTONIC), so one tick is one
// nanosecond and the conversions are exact divisions. Reading the current host time goes through
// an injected Clock, so buffers stamped by the hardware model under virtual time and the product's
// own reads agree. The conversions never lock, allocate or throw: the real-time audio thread uses
// them.

#include <cstdint>

namespace orvek::platform {

class Clock;

// The clock's uptime reading as a host time.
[[nodiscard]] std::uint64_t currentHostTime(const Clock& clock) noexcept;
// Seconds of a host time (ticks / 1e9).
[[nodiscard]] double secondsForHostTime(std::uint64_t hostTime) noexcept;
// The host time of a number of seconds, rounded to the nearest tick; negative or NaN give 0, values
// beyond the range give its maximum.
[[nodiscard]] std::uint64_t hostTimeForSeconds(double seconds) noexcept;
// The host time of the first frame of a fragment of captured audio read at `now`: its frames were
// captured `latency` ticks before, but never before `earliest`, the end of the fragment read before
// it. A sound server's latency is an estimate that jitters from read to read, while frames arrive in
// capture order: without the floor, a fragment could be stamped before the one that preceded it.
[[nodiscard]] std::uint64_t capturedFragmentHostTime(
    std::uint64_t now, std::uint64_t latency, std::uint64_t earliest) noexcept;

} // namespace orvek::platform

#pragma once

// The time axis of a stored session's review: which capture is shown at any moment, and which
// transcript passage is spoken then. A namespace of pure operations without state; every input,
// not-a-number and infinities included, yields a result. Callable from any thread.

#include "CaptureCore/Session/Capture.h"
#include "CaptureCore/Session/Speech.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace orvek {

class ReviewTimeline {
public:
    ReviewTimeline() = delete;

    // The span during which one capture is shown: from the capture's time (or one of its repeat
    // times) until the next interval begins, or the session's duration for the last one.
    struct Interval {
        Capture capture;
        double start = 0; // seconds
        double end = 0; // seconds

        // The capture's id in upper-case UUID text, "-", and the start in the shortest decimal form
        // that reads back to it, whole numbers with ".0" ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F-12.5").
        // Each repeat of a capture has its own id.
        [[nodiscard]] std::string id() const;
    };

    // One interval per capture time and repeat time within 0...duration, ordered by start (equal
    // times by capture id text, of which only the last keeps an interval). Times that are not
    // finite, negative or past the duration are left out; the last interval ends at the duration
    // and is dropped when that is not finite.
    [[nodiscard]] static std::vector<Interval> intervals(
        const std::vector<Capture>& captures, double duration);

    // The interval with start <= time <= end; at a shared boundary the later one. None when no
    // interval holds the time or it is not a number.
    [[nodiscard]] static std::optional<Interval> current(double time, const std::vector<Interval>& intervals);

    // The index of the last passage with start <= time < end, or none.
    [[nodiscard]] static std::optional<std::size_t> passage(double time, const std::vector<Speech>& speech);

    // The time limited to 0...duration (a negative duration counts as 0); 0 when either is not finite.
    [[nodiscard]] static double clamped(double time, double duration);
};

} // namespace orvek

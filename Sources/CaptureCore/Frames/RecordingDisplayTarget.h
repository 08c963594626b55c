#pragma once

// The display a recording follows, and the rule that decides which display an event proposes: the
// start of a recording and a click on a display propose that display; a pointer move never moves
// the recording to another display. The app model keeps one target, asks `candidate` when an event
// happens and `commit`s the proposal when it acts on it.
//
// A plain value; the app model owns and mutates it on the main loop.

#include <cstdint>
#include <optional>

namespace orvek {

struct RecordingDisplayTarget {
    enum class Input { start, click, move };

    std::optional<std::uint32_t> displayID; // the display the recording follows

    // The display the target should follow after an event of kind `input` on `displayID`: the given
    // display for `start` and `click`, the current one (possibly none) for `move`. Does not change
    // the target; the caller does nothing when the result is none or equals the current display.
    [[nodiscard]] std::optional<std::uint32_t> candidate(std::uint32_t displayID, Input input) const;

    // The target follows `displayID` from now on.
    void commit(std::uint32_t displayID);

    bool operator==(const RecordingDisplayTarget&) const = default;
};

} // namespace orvek

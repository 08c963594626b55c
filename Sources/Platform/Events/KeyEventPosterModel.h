#pragma once

// The in-process key event poster: it records every posted event with its target, can be told to
// fail the creation of events for a key code, and calls an optional reaction for each posted event
// (a test's stand-in for the receiving application, such as one that copies its selection on
// Command-C).
//
// The reaction runs on the posting thread, after the event was recorded and without the model's
// lock held, so it may read the model.
//
// Executors: any thread (one mutex).

#include "Platform/Events/KeyEventPoster.h"

#include <functional>
#include <mutex>
#include <set>
#include <vector>

namespace orvek::platform {

class KeyEventPosterModel final : public KeyEventPoster {
public:
    // One posted event and where it went (no process: the hardware input stream).
    struct Posted {
        SyntheticKeyEvent event;
        std::optional<std::int32_t> processIdentifier;

        bool operator==(const Posted&) const = default;
    };
    using Reaction = std::function<void(const Posted&)>;

    [[nodiscard]] std::optional<SyntheticKeyEvent> makeKeyEvent(std::uint16_t keyCode, bool keyDown) override;
    void post(const SyntheticKeyEvent& event, std::optional<std::int32_t> processIdentifier) override;

    // Events for `keyCode` cannot be made from now on.
    void failCreation(std::uint16_t keyCode);
    void setReaction(Reaction reaction);
    [[nodiscard]] std::vector<Posted> posted() const;

private:
    mutable std::mutex m_mutex;
    std::set<std::uint16_t> m_failingKeyCodes;
    std::vector<Posted> m_posted;
    Reaction m_reaction;
};

} // namespace orvek::platform

#pragma once

// The one place that names the dictation runner which may currently hold the microphone, so that
// a stop, or the shutdown's emergency close of the input, can reach a start that still holds the
// lifecycle gate. The registry holds its runner strongly.
//
// Executor: an actor; every member runs on its strand (callers use platform::enter()).

#include "Platform/Async/Actor.h"
#include "Platform/Async/Forward.h"

#include <memory>

namespace orvek {

class DictationRunner;

class DictationEmergencyRunnerRegistry final : public platform::Actor {
public:
    // Makes `runner` the registered one, releasing any earlier one.
    platform::Awaitable<void> register_(std::shared_ptr<DictationRunner> runner);
    // Clears the registration only when it is this very runner (identity): a runner that was
    // replaced meanwhile leaves the newer registration alone.
    platform::Awaitable<void> clear(std::shared_ptr<DictationRunner> ifMatching);
    platform::Awaitable<std::shared_ptr<DictationRunner>> current();

private:
    std::shared_ptr<DictationRunner> m_runner;
};

} // namespace orvek

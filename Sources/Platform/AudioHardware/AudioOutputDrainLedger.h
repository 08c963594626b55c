#pragma once

// The drains of one playback stream that have not been answered yet, each under a token of its own.
//
// A stream opens an entry when it starts a drain and answers that entry by its token when the
// drain's own operation answers, never by position: a sound server may leave drains unanswered
// (PulseAudio never answers a drain that a flush overtook), so the oldest open entry is not the one
// an answer belongs to. A flush ends every open entry as cancelled, a failed stream ends them as
// failed, and a close forgets them unanswered. The answers come back as calls for the stream to
// make outside its locks, on its completion executor.
//
// Not thread-safe: the stream guards it with its own lock.

#include "Platform/AudioHardware/AudioOutputStream.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace orvek::platform {

class AudioOutputDrainLedger {
public:
    using Token = std::uint64_t;

    // One drain's completion with its result, to be called once.
    struct Answer {
        AudioOutputDrainCompletion completion;
        AudioOutputDrainResult result = AudioOutputDrainResult::drained;

        void operator()() const
        {
            if (completion)
                completion(result);
        }
    };

    // Opens an entry for a drain that was started; its token is never given out again.
    [[nodiscard]] Token open(AudioOutputDrainCompletion completion);
    // Ends the drain `token` with `result`; absent when it is not open (already answered or ended).
    [[nodiscard]] std::optional<Answer> answer(Token token, AudioOutputDrainResult result);
    // Ends every open drain with `result`, oldest first.
    [[nodiscard]] std::vector<Answer> endAll(AudioOutputDrainResult result);
    // Forgets every open drain without answering it.
    void clear() { m_open.clear(); }

private:
    Token m_next = 1;
    std::vector<std::pair<Token, AudioOutputDrainCompletion>> m_open; // oldest first
};

} // namespace orvek::platform

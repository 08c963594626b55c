#pragma once

// The delegate of the cue being played: it keeps the first result the player reports.
//
// A finish stores its success flag, a decode error stores false; whatever arrives after the first
// result is ignored. The cue player also stores false itself when it gives a playback up. The
// player calls it on the output's thread; every member is safe from any thread (one lock).

#include "Platform/AudioEngine/AudioPlayer.h"

#include <mutex>
#include <optional>

namespace orvek {

class DictationCuePlaybackObserver final : public platform::AudioPlayerDelegate {
public:
    [[nodiscard]] std::optional<bool> storedResult() const;
    // Stores `result` unless a result is stored already.
    void storeIfEmpty(bool result);

    void audioPlayerDidFinishPlaying(platform::AudioPlayer& player, bool successfully) override;
    void audioPlayerDecodeErrorDidOccur(
        platform::AudioPlayer& player, const std::optional<std::string>& error) override;

private:
    mutable std::mutex m_lock;
    std::optional<bool> m_storedResult;
};

} // namespace orvek

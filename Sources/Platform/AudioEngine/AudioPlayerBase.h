#pragma once

// What every player keeps the same way: the loop count, the volume (clamped to 0...1), the
// metering flag and the delegate (held weakly), all under the player's one lock, which the
// derived player also uses for its own state.

#include "Platform/AudioEngine/AudioPlayer.h"

#include <mutex>

namespace orvek::platform {

class AudioPlayerBase : public AudioPlayer {
public:
    std::int64_t numberOfLoops() const override;
    void setNumberOfLoops(std::int64_t loops) override;
    float volume() const override;
    void setVolume(float volume) override;
    bool isMeteringEnabled() const override;
    void setMeteringEnabled(bool enabled) override;
    std::shared_ptr<AudioPlayerDelegate> delegate() const override;
    void setDelegate(std::shared_ptr<AudioPlayerDelegate> delegate) override;

protected:
    mutable std::mutex m_mutex;
    std::int64_t m_loops = 0;
    float m_volume = 1;
    bool m_metering = false;
    std::weak_ptr<AudioPlayerDelegate> m_delegate;
};

} // namespace orvek::platform

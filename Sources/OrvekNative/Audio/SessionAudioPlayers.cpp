#include "OrvekNative/Audio/SessionAudioPlayers.h"

#include "Platform/AudioHardware/AudioHardwarePulse.h"

namespace orvek {

platform::AudioFilePlayerFactory sessionAudioPlayers()
{
    return [hardware = std::shared_ptr<platform::AudioHardwarePulse>()](
               const std::filesystem::path& path) mutable -> std::shared_ptr<platform::AudioPlayer> {
        if (!hardware) {
            hardware = platform::AudioHardwarePulse::create();
        }
        return platform::FileStreamAudioPlayer::factory(hardware)(path);
    };
}

} // namespace orvek

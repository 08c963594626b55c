/*
 * Builds factories that open a player per path and keep one sound server connection inside the
 * closure, made at the first opening and reused afterwards. The audio factory lets a failed
 * connection throw, while the movie factory logs it and goes on.
 */
#include "OrvekNative/Audio/SessionAudioPlayers.h"

#include "Platform/AudioHardware/AudioHardwarePulse.h"
#include "SupportCore/OrvekDiagnosticLogger.h"
#include "Platform/Movie/MoviePlayerFFmpeg.h"

namespace orvek {

platform::AudioFilePlayerFactory sessionAudioPlayers()
{
    return [hardware = std::shared_ptr<platform::AudioHardwarePulse>()](
               const std::filesystem::path& path) mutable -> std::shared_ptr<platform::AudioPlayer> {
        // When create() throws, hardware stays null, so a later opening tries to connect again.
        if (!hardware) {
            hardware = platform::AudioHardwarePulse::create();
        }
        return platform::FileStreamAudioPlayer::factory(hardware)(path);
    };
}

MoviePlayerFactory sessionMoviePlayers(std::shared_ptr<const platform::Clock> clock)
{
    return [clock = std::move(clock), hardware = std::shared_ptr<platform::AudioHardwarePulse>()](
               const std::filesystem::path& path) mutable -> std::shared_ptr<platform::MoviePlayer> {
        if (!hardware) {
            try {
                hardware = platform::AudioHardwarePulse::create();
            } catch (const std::exception&) {
                // The pictures matter more than the sound: the movie still opens, silently.
                static const OrvekDiagnosticLogger logger("ai.orvek.diagnostics", "OriginalMovie");
                logger.error("The original movie plays without sound: no sound server answered.");
            }
        }
        // hardware may still be null here, which is how the movie is opened without sound.
        return platform::FFmpegMoviePlayer::create(path, clock, hardware);
    };
}

} // namespace orvek

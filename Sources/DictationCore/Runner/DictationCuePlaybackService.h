#pragma once

// The cue player: the actor that prepares, plays and verifies the start and end cue sounds of
// dictation sessions. One per process (shared()); tests build their own with create().
//
// This part covers:
//   - the cue cache: the bytes of every cue file read (kept for the life of the service, keyed by
//     path, re-read only when the file's size or modification time changes) and at most one
//     prepared player per path, which stays usable while the file, the service's output route
//     generation and the boundary monitor's generation all match the ones it was made for;
//   - preload, silent prime, replenishing the consumed players after a stop, and the invalidation
//     of every prepared player when the output route is declared changed;
//   - the output side: the route token and drain report (DictationCuePhysicalOutput.h), the settle
//     wait after a restored output, interrupting the active cue and the clean-up at the end of a
//     playback;
//   - play(): playing one cue and vouching that it reached the current physical output.
// Cue files are read into memory, never mapped: a mapped file that another process truncates
// kills the process with SIGBUS on Linux.
//
// Executor: every member runs on the actor's strand (callers use platform::enter()); its
// operations interleave at each co_await, so each re-reads the tables and generations after one.
// The active player's delegate (DictationCuePlaybackObserver) is called on the output's thread and
// the boundary monitor's listeners on the monitor's queue; both only store under their own locks.

#include "DictationCore/Capture/ActionSkillAudioDiagnostics.h"
#include "DictationCore/Runner/DictationCuePhysicalOutput.h"
#include "DictationCore/Runner/DictationCuePhysicalOutputBoundaryMonitor.h"
#include "DictationCore/Runner/DictationCuePlaybackError.h"
#include "DictationCore/Runner/DictationCuePlaybackObserver.h"
#include "Platform/Async/Actor.h"
#include "Platform/Async/Forward.h"
#include "Platform/AudioEngine/AudioPlayer.h"
#include "Platform/AudioHardware/AudioHardware.h"
#include "Platform/Time/Clock.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek {

// Identifies the content of a cue file without reading it. Equal when both fields are equal (a
// modification time that is not a number never matches).
struct DictationCueAssetFingerprint {
    // Bytes; 0 when the file system reports none.
    std::int64_t byteCount = 0;
    // Seconds since 2001-01-01 00:00:00 UTC, with the file system's nanoseconds; 0 when none.
    double modificationTime = 0;

    bool operator==(const DictationCueAssetFingerprint&) const = default;
};

// Coroutines return this record, so it has a constructor of its own: GCC 12 destroys a returned
// aggregate twice (see Platform/Async/Forward.h).
struct DictationCuePreloadReport {
    DictationCuePreloadReport() = default;

    std::int64_t requestedCount = 0;
    std::int64_t preparedCount = 0;
    std::int64_t cacheHitCount = 0;
    // Path -> the localized description of the error that path raised.
    std::map<std::string, std::string> failures;
};

// Whole milliseconds, rounded to the nearest with halves away from zero.
[[nodiscard]] std::int64_t millisecondsRounded(std::chrono::nanoseconds duration);

class DictationCuePlaybackService final : public platform::Actor,
                                          public std::enable_shared_from_this<DictationCuePlaybackService> {
public:
    // What the service runs on.
    struct Environment {
        std::shared_ptr<platform::AudioHardware> hardware;
        // Builds a player from a cue file's bytes.
        platform::AudioPlayerFactory makePlayer;
        // Every instant and sleep (continuous time).
        std::shared_ptr<const platform::Clock> clock = platform::SystemClock::shared();
        // Sees every cue diagnostic with all its fields, before the audio diagnostics drop the
        // fields from the event they make. Nothing in the application sets it; tests do.
        std::function<void(std::string_view level, std::string_view event, const AudioDiagnosticFields& fields)>
            diagnostics = {};
    };

    struct CachedAudioData {
        DictationCueAssetFingerprint fingerprint;
        std::shared_ptr<const std::vector<std::uint8_t>> data;
    };

    // Returned by a coroutine, so not an aggregate (see DictationCuePreloadReport).
    struct PreparedCue {
        PreparedCue() = default;
        PreparedCue(DictationCueAssetFingerprint fingerprint, std::shared_ptr<const std::vector<std::uint8_t>> data,
            std::shared_ptr<platform::AudioPlayer> player, std::chrono::nanoseconds preparedAt,
            std::uint64_t outputRouteGeneration, std::uint64_t physicalOutputBoundaryGeneration)
            : fingerprint(fingerprint)
            , data(std::move(data))
            , player(std::move(player))
            , preparedAt(preparedAt)
            , outputRouteGeneration(outputRouteGeneration)
            , physicalOutputBoundaryGeneration(physicalOutputBoundaryGeneration)
        {
        }

        DictationCueAssetFingerprint fingerprint;
        std::shared_ptr<const std::vector<std::uint8_t>> data;
        // Shared, not copied, with the record.
        std::shared_ptr<platform::AudioPlayer> player;
        // Continuous time.
        std::chrono::nanoseconds preparedAt {};
        std::uint64_t outputRouteGeneration = 0;
        std::uint64_t physicalOutputBoundaryGeneration = 0;
    };

    // The volume of every cue player.
    static constexpr float cueVolume = 0.175f;
    // The wait between two looks at the active cue, and between two polls of a playing cue.
    static constexpr std::chrono::milliseconds pollInterval { 4 };

    [[nodiscard]] static std::shared_ptr<DictationCuePlaybackService> create(Environment environment);

    // The process's cue player, created on first use with the environment given to
    // configureShared(), which the application calls once at start-up, before the first use.
    [[nodiscard]] static std::shared_ptr<DictationCuePlaybackService> shared();
    static void configureShared(Environment environment);

    // MARK: Cue assets and prepared players

    // Prepares a player for each distinct path (in order); never throws.
    platform::Awaitable<DictationCuePreloadReport> preload(
        std::vector<std::filesystem::path> urls, std::optional<std::string> traceID);
    // Starts and at once pauses the cue's prepared player at volume 0, to wake the output path
    // without a sound. False when a cue plays, the route changed meanwhile or the prime failed.
    platform::Awaitable<bool> prime(std::filesystem::path url, std::optional<std::string> traceID);
    // Drops every prepared player and prepares one again for every cached path; never throws.
    platform::Awaitable<void> replenishConsumedPlayersAfterStableRoute(std::optional<std::string> traceID);
    // Raises the route generation and drops every prepared player (released, not stopped).
    platform::Awaitable<void> invalidatePreparedOutputRoute(std::optional<std::string> traceID);

    // MARK: Output route and interruption

    // Sleeps the drain estimate clamped to 20..250 ms; never throws.
    platform::Awaitable<void> waitForRestoredOutputToBecomeAudible(
        std::optional<std::string> traceID, std::optional<std::string> sessionID);
    // Stops the active cue, if any. Synchronous; on the actor.
    void interruptActivePlayback(std::optional<std::string> traceID);

    // MARK: Playback

    // Plays the cue and returns only once it is vouched to have reached the current physical
    // output. Throws DictationCuePlaybackError or the file system's error of the fingerprint.
    // `onScheduled` runs once on the actor right after the player accepted the start;
    // `onVerifiedCompletion` is awaited once on success, after the player was released.
    platform::Awaitable<void> play(std::filesystem::path url, std::string kind, std::optional<std::string> traceID,
        std::optional<std::string> sessionID, std::function<void()> onScheduled,
        std::function<platform::Awaitable<void>()> onVerifiedCompletion);

    [[nodiscard]] const std::shared_ptr<DictationCuePhysicalOutputBoundaryMonitor>& physicalOutputBoundaryMonitor() const
    {
        return m_physicalOutputBoundaryMonitor;
    }

private:
    friend struct DictationCuePlaybackServiceTestAccess;

    explicit DictationCuePlaybackService(Environment environment);

    [[nodiscard]] static DictationCueAssetFingerprint assetFingerprint(const std::filesystem::path& url);
    [[nodiscard]] std::shared_ptr<platform::AudioPlayer> makePlayer(const std::vector<std::uint8_t>& data);
    platform::Awaitable<bool> ensurePreparedCue(std::filesystem::path url, std::optional<std::string> traceID);
    platform::Awaitable<PreparedCue> prepareFreshCue(
        std::filesystem::path url, bool replacingAnyCachedPlayer, std::optional<std::string> traceID);
    // Whether preload and replenish should sleep 4 ms more before they prepare a player: a cue
    // plays and the task is not cancelled. (A separate coroutine for this wait was laid out wrongly
    // by GCC 12 and crashed; the callers loop themselves.)
    [[nodiscard]] bool isWaitingForActiveCue() const;
    void interruptActivePlaybackInternal(const std::optional<std::string>& traceID);
    void cleanupActivePlaybackIfMatching(const std::shared_ptr<platform::AudioPlayer>& player,
        std::uint64_t generation, bool completionWasAccepted, const std::optional<std::string>& traceID);
    // Puts a player in the ready state: loops 0, cue volume, metering on, time 0.
    static void makeReady(platform::AudioPlayer& player);

    [[nodiscard]] std::chrono::nanoseconds now() const;
    void emit(std::string_view level, std::string_view event, const std::optional<std::string>& traceID,
        const AudioDiagnosticFields& fields) const;

    const Environment m_environment;
    std::map<std::string, CachedAudioData> m_audioDataByPath;
    std::map<std::string, PreparedCue> m_preparedCueByPath;
    const std::shared_ptr<DictationCuePhysicalOutputBoundaryMonitor> m_physicalOutputBoundaryMonitor;
    std::uint64_t m_outputRouteGeneration = 0;
    std::shared_ptr<platform::AudioPlayer> m_activePlayer;
    std::shared_ptr<DictationCuePlaybackObserver> m_activeObserver;
    std::uint64_t m_activeGeneration = 0;
};

} // namespace orvek

/*
 * Prepares cue players ahead of time and hands them out only while they still fit the file and the
 * output. File bytes are cached by path under the file's fingerprint; prepared players sit in a
 * second map together with the fingerprint and two generations, one raised by
 * invalidatePreparedOutputRoute(), the other by the boundary monitor. preload() and prime() go
 * through ensurePreparedCue(), which reuses a matching player or has prepareFreshCue() build one.
 * An invalidation drops the players but keeps the bytes, so unchanged files are not read again.
 * The monitor has to be started before a generation is recorded, since starting can raise it.
 */
#include "DictationCore/Runner/DictationCuePlaybackService.h"

#include "DictationCore/Capture/AudioCallGuards.h"
#include "Platform/Async/Asio.h"
#include "Platform/Async/Cancellation.h"
#include "Platform/Async/Continuation.h"
#include "Platform/Async/Sleep.h"
#include "Platform/Files/FileSystem.h"

#include <cassert>
#include <cmath>
#include <mutex>
#include <set>
#include <stdexcept>

namespace orvek {

using namespace platform;

namespace {

// Lets the other work of the actor and the process run once: a continuation resumed at once
// still resumes its coroutine through a post to the actor's executor.
Awaitable<void> yieldOnce()
{
    auto resumeAtOnce = [](Continuation<void> continuation) { continuation.resume(); };
    co_await withContinuation<void>(resumeAtOnce);
    co_return;
}

// Guards sharedEnvironment, which is set and read outside any actor.
std::mutex sharedMutex;
std::optional<DictationCuePlaybackService::Environment> sharedEnvironment;

} // namespace

// Rounds to the nearest millisecond, halves away from zero: 1,500,000 ns gives 2 and 1,499,999 ns
// gives 1.
std::int64_t millisecondsRounded(std::chrono::nanoseconds duration)
{
    return std::llround(static_cast<double>(duration.count()) / 1e6);
}

// Hardware, player factory and clock are required, checked in debug builds. Diagnostics may be
// left out, as emit() tests for it.
std::shared_ptr<DictationCuePlaybackService> DictationCuePlaybackService::create(Environment environment)
{
    assert(environment.hardware && environment.makePlayer && environment.clock);
    return std::shared_ptr<DictationCuePlaybackService>(new DictationCuePlaybackService(std::move(environment)));
}

// Has to run before the first shared(). Once that instance exists it holds its own copy, and a
// later call here does not reach it.
void DictationCuePlaybackService::configureShared(Environment environment)
{
    std::lock_guard lock(sharedMutex);
    sharedEnvironment = std::move(environment);
}

std::shared_ptr<DictationCuePlaybackService> DictationCuePlaybackService::shared()
{
    // Built once, even with several threads calling. If the lambda throws, the static stays
    // uninitialised and the next call tries again, so a later configureShared() still helps.
    static const auto instance = [] {
        std::lock_guard lock(sharedMutex);
        if (!sharedEnvironment)
            throw std::logic_error("DictationCuePlaybackService::shared() used before configureShared()");
        return create(*sharedEnvironment);
    }();
    return instance;
}

// The monitor takes the hardware from m_environment, as the parameter has been moved from;
// m_environment must therefore be declared before it in the class.
DictationCuePlaybackService::DictationCuePlaybackService(Environment environment)
    : m_environment(std::move(environment))
    , m_physicalOutputBoundaryMonitor(DictationCuePhysicalOutputBoundaryMonitor::create(m_environment.hardware))
{
}

std::chrono::nanoseconds DictationCuePlaybackService::now() const
{
    return m_environment.clock->now(ClockKind::continuous);
}

// Sends the event to the environment's own sink, if there is one, and to the shared diagnostics.
// The sink does not receive the trace ID.
void DictationCuePlaybackService::emit(std::string_view level, std::string_view event,
    const std::optional<std::string>& traceID, const AudioDiagnosticFields& fields) const
{
    if (m_environment.diagnostics)
        m_environment.diagnostics(level, event, fields);
    ActionSkillAudioDiagnostics::emit(level, event, traceID, std::nullopt, fields);
}

// Gives the player the state play() relies on: frame zero, audible, no repeats, and metering on,
// without which there would be no peaks to judge. It also undoes the muting done by prime().
void DictationCuePlaybackService::makeReady(AudioPlayer& player)
{
    player.setNumberOfLoops(0);
    player.setVolume(cueVolume);
    player.setMeteringEnabled(true);
    player.setCurrentTime(0);
}

// Size and modification time stand for the contents, so checking a cached cue does not read the
// file. Anything but a regular file is refused.
DictationCueAssetFingerprint DictationCuePlaybackService::assetFingerprint(const std::filesystem::path& url)
{
    auto attributes = files::attributesOfItem(url);
    if (attributes.type != files::ItemType::regular)
        throw DictationCuePlaybackError::assetUnavailable(url.string(), "path is not a regular file");
    return { static_cast<std::int64_t>(attributes.size), attributes.modificationDate.timeIntervalSinceReferenceDate };
}

// Turns a null player into an exception, so prepareFreshCue() handles it together with the
// factory's own errors.
std::shared_ptr<AudioPlayer> DictationCuePlaybackService::makePlayer(const std::vector<std::uint8_t>& data)
{
    auto player = m_environment.makePlayer(data);
    if (!player)
        throw Error("the player could not be created");
    return player;
}

// Builds a player for the file as it is now and returns it. With replacingAnyCachedPlayer false an
// existing entry stays in the cache, and the new player reaches the caller alone.
Awaitable<DictationCuePlaybackService::PreparedCue> DictationCuePlaybackService::prepareFreshCue(
    std::filesystem::path url, bool replacingAnyCachedPlayer, std::optional<std::string> traceID)
{
    assertIsolated();
    auto path = url.string();
    // Read before any work on the player and compared after prepareToPlay(), so an output change
    // in between is noticed.
    auto boundaryGeneration = m_physicalOutputBoundaryMonitor->generation();
    auto fingerprint = assetFingerprint(url);

    std::shared_ptr<const std::vector<std::uint8_t>> data;
    // Unchanged files are served from memory; a different fingerprint leads to a new read that
    // overwrites the old entry.
    if (auto cached = m_audioDataByPath.find(path);
        cached != m_audioDataByPath.end() && cached->second.fingerprint == fingerprint) {
        data = cached->second.data;
    } else {
        std::vector<std::uint8_t> bytes;
        try {
            bytes = files::readFile(url);
        } catch (const std::exception& error) {
            throw DictationCuePlaybackError::assetUnavailable(path, error.what());
        }
        if (bytes.empty())
            throw DictationCuePlaybackError::assetUnavailable(path, "file is empty");
        data = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
        // This map also tells replenishConsumedPlayersAfterStableRoute() which paths to rebuild,
        // so a path stays listed after its player has been used up.
        m_audioDataByPath[path] = { fingerprint, data };
    }

    std::shared_ptr<AudioPlayer> player;
    try {
        player = makePlayer(*data);
    } catch (const std::exception& error) {
        throw DictationCuePlaybackError::assetUnavailable(path, error.what());
    }
    makeReady(*player);
    // Written as a negated comparison so that a NaN duration is refused along with zero and
    // negative ones.
    if (!(player->duration() > 0) || !player->prepareToPlay())
        throw DictationCuePlaybackError::playbackDidNotStart(path, "AVAudioPlayer could not prepare the decoded asset");

    if (m_physicalOutputBoundaryMonitor->generation() != boundaryGeneration) {
        // The output changed while the player was being prepared.
        (void)OrvekStopAudioPlayer(player);
        co_await invalidatePreparedOutputRoute(traceID);
        throw DictationCuePlaybackError::playbackInterrupted(path);
    }

    // Stores the boundary generation read at the start, just found unchanged. A change after that
    // check makes the entry stale at its next use.
    auto prepared = PreparedCue { fingerprint, data, player, now(), m_outputRouteGeneration, boundaryGeneration };
    if (replacingAnyCachedPlayer || !m_preparedCueByPath.contains(path))
        m_preparedCueByPath[path] = prepared;
    co_return prepared;
}

// Returns true if the cached player could be kept and false if a new one was made. In both cases
// the path has a matching entry; failures are thrown.
Awaitable<bool> DictationCuePlaybackService::ensurePreparedCue(
    std::filesystem::path url, std::optional<std::string> traceID)
{
    assertIsolated();
    auto path = url.string();
    auto fingerprint = assetFingerprint(url);
    auto boundaryGeneration = m_physicalOutputBoundaryMonitor->generation();

    // A hit needs the file and both generations to match. The iterator must not be used after the
    // branches below, since both can remove the entry.
    auto entry = m_preparedCueByPath.find(path);
    if (entry != m_preparedCueByPath.end() && entry->second.fingerprint == fingerprint
        && entry->second.outputRouteGeneration == m_outputRouteGeneration
        && entry->second.physicalOutputBoundaryGeneration == boundaryGeneration)
        co_return true;

    if (entry != m_preparedCueByPath.end() && entry->second.outputRouteGeneration == m_outputRouteGeneration
        && entry->second.physicalOutputBoundaryGeneration != boundaryGeneration) {
        // Same route generation, other boundary generation: the physical output changed since the
        // player was prepared, so no prepared player can be trusted.
        co_await invalidatePreparedOutputRoute(traceID);
    } else {
        // A missing entry, a changed file or an older route generation concerns this path alone,
        // so the other prepared players stay.
        m_preparedCueByPath.erase(path);
    }
    (void)co_await prepareFreshCue(url, true, traceID);
    co_return false;
}

// Also false for a cancelled task, so a cancellation ends the waiting loops but not the preparing
// that follows them.
bool DictationCuePlaybackService::isWaitingForActiveCue() const
{
    assertIsolated();
    return m_activePlayer && !isTaskCancelled();
}

Awaitable<DictationCuePreloadReport> DictationCuePlaybackService::preload(
    std::vector<std::filesystem::path> urls, std::optional<std::string> traceID)
{
    assertIsolated();
    // Duplicates are dropped by path text and the first order is kept: a, b, a gives two files,
    // and requestedCount is 2.
    std::vector<std::filesystem::path> distinct;
    std::set<std::string> seen;
    for (auto& url : urls) {
        if (seen.insert(url.string()).second)
            distinct.push_back(url);
    }

    auto start = now();
    bool monitoring = m_physicalOutputBoundaryMonitor->start();
    DictationCuePreloadReport report;
    std::set<std::string> prepared;
    for (const auto& url : distinct) {
        // Tested before each file and not just once, because another call on the actor can start a
        // cue while this one is suspended.
        while (isWaitingForActiveCue())
            if (!co_await sleepUnlessCancelled(m_environment.clock, ClockKind::continuous, pollInterval))
                break;
        try {
            bool hit = co_await ensurePreparedCue(url, traceID);
            prepared.insert(url.string());
            if (hit)
                ++report.cacheHitCount;
        } catch (const std::exception& error) {
            // A failure is noted under its path and the loop goes on, so one bad file does not
            // keep the others from being prepared.
            report.failures[url.string()] = error.what();
        }
        co_await yieldOnce();
    }
    report.requestedCount = static_cast<std::int64_t>(distinct.size());
    report.preparedCount = static_cast<std::int64_t>(
        std::ranges::count_if(prepared, [&](const std::string& path) { return !report.failures.contains(path); }));

    // An empty list counts as incomplete and is logged as an error. With three files and one
    // failure, preparedCount is 2 and the level is error too; the caller gets the report either
    // way.
    bool complete = report.requestedCount > 0 && report.preparedCount == report.requestedCount && report.failures.empty();
    emit(complete ? "info" : "error", "dictation_cue_preload_completed", traceID,
        { { "requestedCount", std::to_string(report.requestedCount) },
            { "preparedCount", std::to_string(report.preparedCount) },
            { "cacheHitCount", std::to_string(report.cacheHitCount) },
            { "failureCount", std::to_string(report.failures.size()) },
            { "physicalOutputBoundaryMonitoring", diagnosticFlag(monitoring) },
            { "elapsedMs", std::to_string(millisecondsRounded(now() - start)) } });
    co_return report;
}

// Plays the prepared player muted and pauses it at once, so the output is already started when the
// real cue comes. Failures inside the try block are logged and returned as false, not thrown.
Awaitable<bool> DictationCuePlaybackService::prime(std::filesystem::path url, std::optional<std::string> traceID)
{
    assertIsolated();
    // An active cue already uses the output, and priming must not disturb it.
    if (m_activePlayer)
        co_return false;
    auto path = url.string();
    auto start = now();
    bool monitoring = m_physicalOutputBoundaryMonitor->start();

    std::optional<std::string> failure;
    try {
        (void)co_await ensurePreparedCue(url, traceID);
        auto entry = m_preparedCueByPath.find(path);
        if (entry == m_preparedCueByPath.end() || entry->second.outputRouteGeneration != m_outputRouteGeneration)
            co_return false;
        auto cue = entry->second;
        auto& player = *cue.player;
        // Without a delegate the silent run reports no result to an observer; the volume of zero
        // below keeps it inaudible.
        player.setDelegate(nullptr);
        player.setCurrentTime(0);
        player.setNumberOfLoops(0);
        player.setMeteringEnabled(false);
        player.setVolume(0);

        auto playStart = now();
        bool started = false;
        if (auto raised = OrvekPlayAudioPlayer(cue.player, started))
            throw DictationCuePlaybackError::playbackDidNotStart(path, raised->localizedDescription());
        if (!started)
            throw DictationCuePlaybackError::playbackDidNotStart(path, "AVAudioPlayer rejected silent output prime");
        if (auto raised = OrvekPauseAudioPlayer(cue.player))
            throw DictationCuePlaybackError::playbackDidNotStart(path, raised->localizedDescription());
        // Rewinds and restores the cue volume before the player goes back into the cache;
        // otherwise the next play() would depend on its own makeReady() alone.
        makeReady(player);

        // Counts the changes the prime's own output activity raised.
        auto boundaryGeneration = m_physicalOutputBoundaryMonitor->generationAfterDrainingCallbacks();
        // The entry is stored again under the new boundary generation. If it was prepared at 3 and
        // the priming raised the count to 4, keeping 3 would make the next ensurePreparedCue()
        // drop the player just primed.
        m_preparedCueByPath[path]
            = PreparedCue { cue.fingerprint, cue.data, cue.player, now(), m_outputRouteGeneration, boundaryGeneration };
        emit("info", "dictation_cue_output_primed", traceID,
            { { "path", path }, { "playCallMs", std::to_string(millisecondsRounded(now() - playStart)) },
                { "elapsedMs", std::to_string(millisecondsRounded(now() - start)) },
                { "physicalOutputBoundaryMonitoring", diagnosticFlag(monitoring) },
                { "physicalOutputBoundaryGeneration", std::to_string(boundaryGeneration) },
                { "samePlayerRetained", "true" }, { "audibleSamplesScheduled", "false" } });
        co_return true;
    } catch (const std::exception& error) {
        failure = error.what();
    }

    // The failed attempt may have left a cached player running or muted, so it is paused and
    // reset. There may be no entry if the preparation itself failed.
    if (auto entry = m_preparedCueByPath.find(path); entry != m_preparedCueByPath.end()) {
        (void)OrvekPauseAudioPlayer(entry->second.player);
        makeReady(*entry->second.player);
    }
    // The try block returns on each path that does not throw, so failure is set here.
    emit("warning", "dictation_cue_output_prime_failed", traceID, { { "error", *failure } });
    co_return false;
}

// Rebuilds a player for each path whose bytes are cached, including those used up by play(). With
// nothing cached it returns without an event.
Awaitable<void> DictationCuePlaybackService::replenishConsumedPlayersAfterStableRoute(std::optional<std::string> traceID)
{
    assertIsolated();
    if (m_audioDataByPath.empty())
        co_return;
    while (isWaitingForActiveCue())
        if (!co_await sleepUnlessCancelled(m_environment.clock, ClockKind::continuous, pollInterval))
            break;
    // Done before rebuilding, so players of the old route are gone even if the rebuilding stops
    // halfway.
    co_await invalidatePreparedOutputRoute(traceID);

    // The paths are copied because prepareFreshCue() can write to the map, and other work on the
    // actor can change it while this call is suspended.
    std::vector<std::string> paths;
    for (const auto& [path, cached] : m_audioDataByPath)
        paths.push_back(path);
    try {
        for (const auto& path : paths) {
            while (isWaitingForActiveCue())
                if (!co_await sleepUnlessCancelled(m_environment.clock, ClockKind::continuous, pollInterval))
                    break;
            (void)co_await prepareFreshCue(path, true, traceID);
            co_await yieldOnce();
        }
    } catch (const std::exception& error) {
        // The first failure ends the round; players rebuilt before it stay in the cache.
        emit("warning", "dictation_cue_player_replenish_failed", traceID, { { "error", error.what() } });
        co_return;
    }
    emit("info", "dictation_cue_players_replenished", traceID,
        { { "preparedCount", std::to_string(m_preparedCueByPath.size()) } });
    co_return;
}

// Leaves a running cue playing, but the raised number makes that cue fail its final check in
// play(). The cached bytes stay for the next preparation.
Awaitable<void> DictationCuePlaybackService::invalidatePreparedOutputRoute(std::optional<std::string> traceID)
{
    assertIsolated();
    ++m_outputRouteGeneration;
    m_preparedCueByPath.clear();
    emit("info", "dictation_cue_output_route_invalidated", traceID,
        { { "outputRouteGeneration", std::to_string(m_outputRouteGeneration) } });
    co_return;
}

} // namespace orvek

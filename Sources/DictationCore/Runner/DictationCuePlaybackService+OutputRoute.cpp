// The output side of the cue player: the settle wait after a restored output, interrupting the
// active cue and the clean-up at the end of a playback.

#include "DictationCore/Runner/DictationCuePlaybackService.h"

#include "DictationCore/Capture/AudioCallGuards.h"
#include "Platform/Async/Asio.h"
#include "Platform/Async/Sleep.h"

#include <algorithm>
#include <cstdio>

namespace orvek {

using namespace platform;

namespace {

std::string optionalNumber(const std::optional<std::uint32_t>& value)
{
    return value ? std::to_string(*value) : "unknown";
}

} // namespace

// Waits about as long as the device reports it needs to play out its buffers. The route is used
// for the event only, so an unknown device changes the logged fields and not the flow.
Awaitable<void> DictationCuePlaybackService::waitForRestoredOutputToBecomeAudible(
    std::optional<std::string> traceID, std::optional<std::string>)
{
    assertIsolated();
    auto report = DictationCuePhysicalOutput::physicalOutputDrainReport(*m_environment.hardware);
    // A report of 5 ms waits 20 ms and one of 900 ms waits 250 ms. The unclamped value is logged
    // as reportedPhysicalDrainMs.
    auto settleMs = std::clamp<std::int64_t>(report.milliseconds, 20, 250);
    std::string sampleRate = "unknown";
    if (report.sampleRate) {
        char text[64];
        std::snprintf(text, sizeof text, "%.1f", *report.sampleRate);
        sampleRate = text;
    }
    emit("info", "dictation_cue_restored_output_settle_started", traceID,
        { { "settleMs", std::to_string(settleMs) },
            { "reportedPhysicalDrainMs", std::to_string(report.milliseconds) },
            { "outputDeviceId", report.route ? std::to_string(report.route->deviceID) : "unknown" },
            { "outputDeviceUid", report.route ? report.route->deviceUID : "unknown" },
            { "sampleRate", sampleRate }, { "deviceLatencyFrames", optionalNumber(report.deviceLatencyFrames) },
            { "bufferFrameSize", optionalNumber(report.bufferFrameSize) },
            { "usedFallback", report.usedFallback ? "true" : "false" } });
    // A cancelled sleep ends the wait early; the completion is reported all the same.
    (void)co_await sleepUnlessCancelled(m_environment.clock, ClockKind::continuous, std::chrono::milliseconds(settleMs));
    emit("info", "dictation_cue_restored_output_settle_completed", traceID, { { "settleMs", std::to_string(settleMs) } });
    co_return;
}

// Also raises the generation when nothing is playing. A play() still polling then finds its
// generation and player replaced, leaves its loop and reports an interruption.
void DictationCuePlaybackService::interruptActivePlaybackInternal(const std::optional<std::string>& traceID)
{
    assertIsolated();
    ++m_activeGeneration;
    // Stored before the stop, so a finish that the player reports while being stopped cannot count
    // as a success.
    if (m_activeObserver)
        m_activeObserver->storeIfEmpty(false);
    // A failed stop is logged and goes no further; the delegate is detached and the player
    // released all the same.
    if (m_activePlayer) {
        if (auto raised = OrvekStopAudioPlayer(m_activePlayer))
            emit("warning", "dictation_cue_active_player_stop_failed", traceID,
                { { "error", raised->localizedDescription() } });
        m_activePlayer->setDelegate(nullptr);
    }
    m_activePlayer.reset();
    m_activeObserver.reset();
}

void DictationCuePlaybackService::interruptActivePlayback(std::optional<std::string> traceID)
{
    assertIsolated();
    // With no active player the generation stays as it is and no event is sent.
    if (!m_activePlayer)
        return;
    interruptActivePlaybackInternal(traceID);
    emit("info", "dictation_cue_playback_interrupted", traceID, { { "generation", std::to_string(m_activeGeneration) } });
}

// Ends the playback that play() started, provided it still owns the active slot. Both player and
// generation must match, because an interruption or a newer cue may have taken the slot while
// play() was suspended.
void DictationCuePlaybackService::cleanupActivePlaybackIfMatching(const std::shared_ptr<AudioPlayer>& player,
    std::uint64_t generation, bool completionWasAccepted, const std::optional<std::string>& traceID)
{
    assertIsolated();
    if (!m_activePlayer || m_activeGeneration != generation || m_activePlayer != player) {
        // A newer playback owns the output; only this player's delegate goes.
        player->setDelegate(nullptr);
        return;
    }
    // An accepted completion skips the stop and leaves the observer's result alone; the rest of
    // the clean-up is the same for both.
    if (!completionWasAccepted) {
        if (m_activeObserver)
            m_activeObserver->storeIfEmpty(false);
        if (auto raised = OrvekStopAudioPlayer(player))
            emit("warning", "dictation_cue_error_cleanup_stop_failed", traceID,
                { { "generation", std::to_string(generation) }, { "error", raised->localizedDescription() } });
    }
    player->setDelegate(nullptr);
    // Makes this playback's number stale: if it ran as generation 6, the counter is now 7 and a
    // second clean-up for 6 takes the early return above.
    ++m_activeGeneration;
    m_activePlayer.reset();
    m_activeObserver.reset();
}

} // namespace orvek

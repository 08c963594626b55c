/*
 * Turns a reported level and event name into a normalised diagnostic event and hands it to one
 * process-wide sink. An emit call reads the clock, builds the event, copies the shared pointer to
 * the sink under a lock and calls the sink after releasing it. The event's constructor reduces the
 * level to two values and checks the name against a fixed set, so a sink sees a closed vocabulary.
 * The lock and the sink pointer are the shared state, and configure may swap the sink while other
 * threads emit. Before a sink is configured, events are made and dropped.
 */
#include "DictationCore/Capture/ActionSkillAudioDiagnostics.h"

#include "Platform/Time/Clock.h"

#include <cmath>
#include <memory>
#include <mutex>

namespace orvek {

namespace {

// Uses the wall clock because the timestamp is a calendar time, not a duration. There is one retry
// and no loop: the second reading is returned whatever it is, so this call cannot hang on a clock
// that keeps giving values that are not finite.
double currentTimeSince1970()
{
    auto clock = platform::defaultClock();
    double now = clock->seconds(platform::ClockKind::wall);
    // A clock reading that is not finite is read once more.
    if (!std::isfinite(now))
        now = clock->seconds(platform::ClockKind::wall);
    return now;
}

// Folds the levels into two: "error", "warning" and "fault" become "error", and anything else,
// including an empty text, becomes "info". A warning is therefore no longer distinguishable from
// an error once the event is made.
std::string normalizedLevel(std::string_view level)
{
    // The comparison is exact and case-sensitive, so "Error" counts as "info".
    if (level == "error" || level == "warning" || level == "fault")
        return "error";
    return "info";
}

// Lets a name through only if it is listed in events(). An unlisted name, such as a misspelt one,
// is replaced and its original text is not kept anywhere in the event.
std::string normalizedEvent(std::string_view event)
{
    const auto& events = ActionSkillAudioDiagnosticEvent::events();
    // The set is keyed by std::string with the default hash, so the view has to be copied into a
    // string for the lookup. That copy may allocate and throw; emit catches it.
    if (events.contains(std::string(event)))
        return std::string(event);
    // This fallback is not itself in the list, yet passing it in gives the same text back, because
    // it is unlisted and so replaced by itself.
    return "native_audio_failed";
}

// The installed sink, read and replaced only under sinkLock(). It is held through a shared pointer so
// that emit can call it outside the lock while configure replaces it.
std::mutex& sinkLock()
{
    // A function-local static is created on first use, and the language makes that creation
    // thread-safe. The lock can thus be used from the initialiser of another static object without
    // depending on the order in which source files are initialised.
    static std::mutex lock;
    return lock;
}

std::shared_ptr<const ActionSkillAudioDiagnostics::Sink>& installedSink()
{
    // Starts as a null pointer, which stands for "no sink". The function returns a reference to
    // the pointer itself, so a caller has to copy or swap it before giving up the lock and must
    // not keep the reference.
    static std::shared_ptr<const ActionSkillAudioDiagnostics::Sink> sink;
    return sink;
}

} // namespace

// Normalises while initialising, so an event made here has a level of "error" or "info" and a
// listed name or the fallback. For example, a timestamp of NaN with "warning" and an unlisted name
// gives the current time, "error" and "native_audio_failed". Inside the parentheses the names mean
// the parameters, outside them the members, which is why timestamp can be tested before it is
// stored.
ActionSkillAudioDiagnosticEvent::ActionSkillAudioDiagnosticEvent(double timestamp, std::string_view level,
    std::string_view event, std::optional<std::string>, std::optional<std::string>,
    const AudioDiagnosticFields&)
    : timestamp(std::isfinite(timestamp) ? timestamp : currentTimeSince1970())
    , level(normalizedLevel(level))
    , event(normalizedEvent(event))
{
}

// Builds a fresh JSON object on each call and leaves the event unchanged, so a sink may call it
// more than once or not at all.
nlohmann::json ActionSkillAudioDiagnosticEvent::dictionary() const
{
    // Created explicitly as an object, because a default-constructed JSON value is null: an event
    // without fields must give {} and not null.
    nlohmann::json fieldsObject = nlohmann::json::object();
    for (const auto& [key, value] : fields)
        fieldsObject[key] = value;
    // The library reads a braced list whose elements are all pairs starting with a string as an
    // object. An element of another shape would turn the whole value into an array.
    nlohmann::json result {
        { "component", "ActionSkillAudio" },
        { "timestamp", timestamp },
        { "level", level },
        { "event", event },
        { "fields", std::move(fieldsObject) },
    };
    // The identifiers are optional, and an absent one leaves its key out instead of writing null.
    // Readers have to test for the key. Note the spelling "traceId" and "sessionId" in the output,
    // which differs from the member names.
    if (traceID)
        result["traceId"] = *traceID;
    if (sessionID)
        result["sessionId"] = *sessionID;
    return result;
}

// Replaces the sink for the whole process; passing an empty one switches delivery off. An emit
// that copied the previous sink just before the swap can still be calling it after this function
// has returned, so whatever the old sink refers to must outlive such calls.
void ActionSkillAudioDiagnostics::configure(Sink sink)
{
    std::shared_ptr<const Sink> replacement;
    // An empty function leaves the pointer null, so emit needs one null test and never calls an
    // empty function. The allocation happens before the lock is taken: if it throws, the installed
    // sink stays as it was, and other threads do not wait for it.
    if (sink)
        replacement = std::make_shared<const Sink>(std::move(sink));
    {
        std::lock_guard guard(sinkLock());
        // A swap merely exchanges two pointers, which keeps the locked section short and destroys
        // nothing inside it.
        installedSink().swap(replacement);
    }
    // `replacement` now holds the previous sink; it is released here, outside the lock, so that its
    // destruction cannot re-enter configure() while the lock is held.
}

// Delivers synchronously on the calling thread, so a slow sink delays the caller. Calls from
// several threads are not serialised here, and a sink must cope with being entered concurrently.
// Since the lock is free during the call, a sink may itself call configure or emit, though one
// that emits for every event it receives would recurse without end.
void ActionSkillAudioDiagnostics::emit(std::string_view level, std::string_view event,
    const std::optional<std::string>&, const std::optional<std::string>&,
    const AudioDiagnosticFields&) noexcept
{
    // The whole body is inside the try block because an exception leaving a noexcept function ends
    // the process.
    try {
        // Made before the sink is looked up, so the clock reading and the string work are spent
        // even when no sink is installed, and the timestamp does not include any wait for the
        // lock.
        ActionSkillAudioDiagnosticEvent made(currentTimeSince1970(), level, event);
        std::shared_ptr<const Sink> sink;
        {
            std::lock_guard guard(sinkLock());
            // Copying the pointer adds a reference. If configure replaces the sink right after
            // this block, the old one stays alive until this call is done with it, and the last
            // holder destroys it.
            sink = installedSink();
        }
        if (sink)
            (*sink)(made);
    } catch (...) {
        // Reporting a diagnostic never fails its caller: a failure to make the event (out of memory)
        // or an exception thrown by the sink is dropped.
    }
}

// The vocabulary of event names that pass normalizedEvent unchanged. A new event has to be added
// here with exactly the spelling used at its emit call, or it is reported as
// "native_audio_failed". Renaming an entry without its callers has the same effect.
const std::unordered_set<std::string>& ActionSkillAudioDiagnosticEvent::events()
{
    // Built once, on the first lookup, and constant afterwards, so threads can search it without a
    // lock. The order of the entries has no influence on the lookup, and a name listed twice would
    // simply be stored once.
    static const std::unordered_set<std::string> names {
        "capture_data_loss_detected",
        "capture_data_loss_during_unmute",
        "capture_engine_started",
        "capture_existing_input_revalidated",
        "capture_existing_input_revalidation_fell_back_to_rebuild",
        "capture_hal_route_boundary_observed",
        "capture_hal_route_boundary_received",
        "capture_input_binding_failed",
        "capture_input_binding_pending",
        "capture_input_binding_settled",
        "capture_input_format_ready",
        "capture_input_format_wait_begin",
        "capture_input_format_wait_timeout",
        "capture_input_tap_format_alignment_failed",
        "capture_input_tap_installed",
        "capture_permission_check",
        "capture_prepare_muted_input_begin",
        "capture_prepare_muted_input_ready",
        "capture_ready",
        "capture_route_boundary_ignored",
        "capture_route_boundary_snapshot",
        "capture_route_recovery_cancelled",
        "capture_route_recovery_complete",
        "capture_route_recovery_failed",
        "capture_sample_stream_seal_refused",
        "capture_sample_stream_seal_skipped",
        "capture_sample_stream_sealed",
        "capture_spool_create_failed",
        "capture_spool_failed",
        "capture_spool_prepared",
        "capture_spool_pump_attached",
        "capture_spool_pump_finished",
        "capture_spool_terminal_failure",
        "capture_start_adoption_cancelled",
        "capture_start_attempt",
        "capture_start_attempt_failed",
        "capture_start_attempt_interrupted",
        "capture_start_attempt_ready",
        "capture_start_failed",
        "capture_start_interrupted_by_graceful_stop",
        "capture_state_transition",
        "capture_stop_transaction_begin",
        "capture_stop_transaction_complete",
        "cue_asset_preload_failed",
        "cue_asset_preloaded",
        "cue_output_format_timeout",
        "cue_output_graph_capability_verified",
        "cue_output_graph_ready",
        "cue_output_hal_restore_blocked",
        "cue_output_hal_restore_failed",
        "cue_output_hal_restore_route_changed",
        "cue_output_hal_restore_skipped",
        "cue_output_hal_restore_verified",
        "cue_output_restore_attempt",
        "cue_output_restore_blocked",
        "cue_output_restore_failed",
        "cue_output_restore_skipped",
        "cue_output_restore_verified",
        "cue_playback_callback",
        "cue_playback_render_verified",
        "cue_playback_requested",
        "deferred_pipeline_failed",
        "deferred_pipeline_install_cancelled",
        "deferred_pipeline_prepare_cancelled",
        "deferred_pipeline_prepare_started",
        "deferred_pipeline_ready",
        "dictation_audio_runtime_prepared",
        "dictation_cue_active_player_stop_failed",
        "dictation_cue_error_cleanup_stop_failed",
        "dictation_cue_output_prime_failed",
        "dictation_cue_output_primed",
        "dictation_cue_output_route_invalidated",
        "dictation_cue_physical_output_drain_started",
        "dictation_cue_playback_interrupted",
        "dictation_cue_player_replenish_failed",
        "dictation_cue_players_replenished",
        "dictation_cue_preload_completed",
        "dictation_cue_restored_output_settle_completed",
        "dictation_cue_restored_output_settle_started",
        "emergency_input_close_complete",
        "emergency_input_close_requested",
        "end_cue_attempted_with_degraded_precondition",
        "end_cue_blocked_until_output_unmuted",
        "end_cue_retry_suppressed_after_scheduling",
        "end_cue_route_token_verified",
        "end_surface_claimed",
        "end_surface_duplicate_suppressed",
        "engine_configuration_change_ignored",
        "engine_configuration_changed",
        "first_muted_input_buffer_verified",
        "graceful_start_stop_without_capture_complete",
        "graceful_stop_after_microphone_unmute",
        "graceful_stop_before_microphone_unmute",
        "graceful_stop_observed_during_start",
        "graceful_stop_pending_capture_closed",
        "immediate_cue_finished",
        "immediate_cue_scheduled",
        "input_unmute_route_proof",
        "lifecycle_cancel_complete",
        "lifecycle_cancel_requested",
        "lifecycle_cancel_start_cancellation",
        "lifecycle_capture_stop_complete",
        "lifecycle_capture_stop_intent_scope_checked",
        "lifecycle_capture_stop_requested",
        "lifecycle_start_complete",
        "lifecycle_start_intent_created",
        "lifecycle_stop_complete",
        "lifecycle_stop_intent_scope_checked",
        "lifecycle_stop_requested",
        "microphone_stop_boundary_closed_immediately",
        "microphone_stop_fail_close_applied",
        "microphone_stop_mute_attempt",
        "microphone_stop_mute_failed",
        "microphone_stop_mute_readback_failed",
        "microphone_stop_mute_verified",
        "microphone_unmute_attempt",
        "microphone_unmute_attempt_error",
        "microphone_unmute_buffer_verified",
        "microphone_unmute_failed",
        "microphone_unmute_requested",
        "microphone_unmute_verification_failed",
        "microphone_unmute_verified",
        "physical_input_binding_stage",
        "physical_input_operation_failed",
        "physical_input_stop_failed",
        "physical_input_unit_released",
        "pipeline_preparation_abandoned_cleanup_finished",
        "pipeline_preparation_abandoned_leases_released",
        "pipeline_preparation_started",
        "pipeline_teardown_input_gate_failed",
        "post_start_cue_mute_requested",
        "precue_input_readiness_failed",
        "precue_input_route_proof",
        "precue_output_suppression_ready",
        "process_tap_immediate_end_surface_failed",
        "recording_ready",
        "route_monitor_start_failed",
        "route_monitor_started",
        "route_settle_verified",
        "route_settle_wait_begin",
        "route_settle_wait_failed",
        "runner_start_cancelled_before_audio",
        "runner_start_requested",
        "runner_stop_requested",
        "standalone_cue_output_blocked_by_owner",
        "standalone_cue_output_ready",
        "standalone_cue_ownerless_output_reconciled",
        "start_cue_attempt_suppressed",
        "start_cue_immediate_exhausted",
        "start_cue_retry_suppressed",
        "start_cue_route_token_verified",
        "stop_all_output_hal_fast_restore_active_default_unverified",
        "stop_all_output_hal_fast_restore_blocked",
        "stop_all_output_hal_fast_restore_complete",
        "stop_all_output_hal_fast_restore_exhausted",
        "stop_all_output_hal_fast_restore_postverify_failed",
        "stop_all_output_hal_fast_restore_refused",
        "stop_all_output_hal_fast_restore_release_mismatch",
        "stop_all_output_hal_fast_restore_skipped",
        "stop_all_output_hal_fast_restore_started",
        "stop_all_output_read_only_commit_complete",
        "stop_all_output_restore_active_default_failed",
        "stop_all_output_restore_attempt",
        "stop_all_output_restore_failed",
        "stop_all_output_restore_skipped",
        "stop_all_output_restore_verified",
        "stop_output_profile_hal_fast_restore_attempt",
        "stop_output_profile_hal_fast_restore_failed",
        "stop_output_profile_hal_fast_restore_verified",
        "stop_output_profile_read_only_commit_deferred",
        "stop_output_profile_read_only_commit_persist_failed",
        "stop_output_profile_read_only_commit_verified",
        "stop_output_read_only_commit_complete",
        "stop_output_read_only_commit_failed",
        "stop_route_boundary_callbacks_drained",
        "stop_route_settle_failed",
        "stop_route_settle_skipped_for_immediate_recovery",
        "stop_route_settle_verified",
        "stop_route_settle_wait_begin",
        "surface_end_boundary_resolved",
        "surface_start_boundary_complete",
        "system_output_continuity_guard_started",
        "system_output_continuity_guard_stopped",
        "system_output_control_watchdog_listener_remove_failed",
        "system_output_hal_cue_window_ended",
        "system_output_hal_cue_window_started",
        "system_output_hal_mute_attempt",
        "system_output_hal_mute_exhausted",
        "system_output_hal_mute_failed",
        "system_output_hal_mute_route_changed",
        "system_output_hal_mute_unsupported",
        "system_output_hal_mute_verified",
        "system_output_hal_pending_recovery_retained",
        "system_output_hal_restore_complete",
        "system_output_hal_restore_device_deferred",
        "system_output_hal_restore_device_verified",
        "system_output_hal_restore_skipped",
        "system_output_hal_runtime_mute_missing_owner",
        "system_output_hal_runtime_mute_route_changed",
        "system_output_hal_runtime_mute_verified",
        "system_output_mute_requested",
        "system_output_mute_skipped",
        "system_output_mute_verified",
        "system_output_precapture_baseline_captured",
        "system_output_precapture_baseline_failed",
        "system_output_precapture_baseline_skipped",
        "system_output_process_tap_mute_failed",
        "system_output_process_tap_mute_verified",
        "system_output_process_tap_primary_failed",
        "system_output_replay_saved_target_already_restored",
        "system_output_restore_attempt",
        "system_output_restore_blocked",
        "system_output_restore_failed",
        "system_output_restore_pending_profiles",
        "system_output_restore_skipped",
        "system_output_restore_skipped_after_final_cue",
        "system_output_restore_verified",
        "system_output_route_boundary_detected",
        "system_output_route_boundary_mute_best_effort_failed",
        "system_output_runtime_mute_requested",
        "system_output_runtime_mute_skipped",
        "system_output_suppression_policy_evaluated",
        "system_output_suppression_skipped_private_listening",
        "system_output_transient_muted_snapshot_rejected",
        "system_output_watchdog_recovery_begin",
        "system_output_watchdog_recovery_coalesced",
        "system_output_watchdog_recovery_failed",
        "vad_filtering_complete",
        "vad_final_partial_frame",
        "vad_final_partial_frame_failed",
    };
    return names;
}

} // namespace orvek

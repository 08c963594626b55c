#pragma once

// The actor through which the dictation stack talks to the audio hardware about devices and the
// system output.
//
// This part of the service covers:
//   - creation: the process's lease of the output recovery journal (waiting up to 3 s while another
//     process holds its lock) and the journal's load into the mute ledger. Creation never fails: a
//     lease or load failure is kept as the journal load error;
//   - the journal health rule that every output operation checks first, so that no output is
//     changed unless the journal can record it, and a journal that failed to load is never
//     overwritten;
//   - the output diagnostic events;
//   - the input devices: the list (devices with input channels; aggregate and virtual ones left
//     out of snapshots), the default input, making a listed device the default input, and
//     monitoring the device list and default input with a 50 ms debounce and a stream of snapshots;
//   - the system output's saved values that wait for a restore: the cue windows around start and
//     end cues (an open window holds back every hardware write of the retry), the standalone
//     window's preparation of the active output, the delayed retry of pending restores, the replay
//     at launch of what an earlier process left in the journal, the shutdown preparation and the
//     regular restore of an owner. The verified removal of a saved state writes the journal before
//     memory.
//
// Executor: every member runs on the actor's strand (callers use platform::enter()); the hardware
// layer's listener threads only touch the shared ListenerContext and start tasks that enter the
// strand. Creation runs on the caller's thread and may block it for the journal lock. The output
// operations sleep synchronously on the strand (ramp pauses, read-back delays), so no two of them
// interleave; only the delayed restore retry waits off the strand, in a detached task that holds
// the service weakly and enters the strand for each pass.
//
// Several services may exist at once; they share the process's one journal lease and each has its
// own ledger, loaded when it was created. Create services with create().

#include "DictationCore/Capture/ActionSkillAudioDiagnostics.h"
#include "DictationCore/AudioOutput/AudioDevice.h"
#include "DictationCore/AudioOutput/AudioDeviceMonitoringSession.h"
#include "DictationCore/AudioOutput/CoreAudioError.h"
#include "DictationCore/AudioOutput/SystemOutputHardwareAccess.h"
#include "DictationCore/AudioOutput/SystemOutputMuteRecoveryLedger.h"
#include "DictationCore/AudioOutput/SystemOutputRecoveryJournalLease.h"
#include "DictationCore/AudioOutput/SystemOutputRecoveryJournalStore.h"
#include "DictationCore/AudioOutput/SystemOutputRestoreWriter.h"
#include "Platform/Async/Forward.h"
#include "Platform/AudioHardware/AudioHardware.h"
#include "Platform/Time/Clock.h"
#include "SupportCore/OrvekDiagnosticLogger.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvek {

// Suppressing the system output through a process tap is not available in this system; the mute
// path reports that and uses the hardware volume and mute instead. Every flag stays false.
struct SystemOutputProcessTapSuppressor {
    bool helperCueIsExcluded = false;
    bool canPrepareBeforeHelperCue = false;
    bool isActive = false;
};

class CoreAudioService final : public AudioDeviceMonitoringSession,
                               public std::enable_shared_from_this<CoreAudioService> {
public:
    // What the service runs on. Tests pass the hardware model, its service resolver, virtual time
    // and a journal wait that advances it.
    struct Environment {
        std::shared_ptr<platform::AudioHardware> hardware;
        std::shared_ptr<platform::AudioHardwareServiceResolver> hardwareService;
        // Dates of snapshots and the debounce sleep (continuous time).
        std::shared_ptr<const platform::Clock> clock = platform::SystemClock::shared();
        // How creation waits for another process's journal lock.
        SystemOutputRecoveryJournalLease::Waiting journalWaiting
            = SystemOutputRecoveryJournalLease::Waiting::system();
        // How the system-output operations sleep while they hold the executor (ramp pauses,
        // read-back delays, retry pauses).
        SystemOutputHardwareAccess::Sleep outputSleep = SystemOutputHardwareAccess::threadSleep();
        // Sees every output diagnostic with all its fields, before the audio diagnostics drop the
        // fields from the event they make. Nothing in the application sets it; tests do.
        std::function<void(std::string_view level, std::string_view event, const AudioDiagnosticFields& fields)>
            outputDiagnostics = {};
    };

    // The quiet time after the last device change before a snapshot is taken.
    static constexpr std::chrono::milliseconds deviceChangeDebounce { 50 };

    // A service bound to the journal at the URL. Never fails; may block for about 3 s (see above).
    [[nodiscard]] static std::shared_ptr<CoreAudioService> create(
        std::filesystem::path outputRecoveryJournalURL, Environment environment);

    // A service released while monitoring finishes its stream; its listeners stay registered with
    // the hardware but do nothing.
    ~CoreAudioService() override;

    // The current input device list.
    platform::Awaitable<DeviceListSnapshot> getDevices();
    // Makes the listed, non-virtual input device with exactly this UID the system default input.
    // Throws CoreAudioError: deviceNotFound when no listed device has the UID (also for an empty
    // UID, so that a device whose UID could not be read is never picked), setDefaultFailed with the
    // device's name and the status when the hardware refuses. The new default is not read back.
    platform::Awaitable<void> setDefaultInputDevice(std::string uid);

    // AudioDeviceMonitoringSession.
    // The same list as getDevices().
    platform::Awaitable<DeviceListSnapshot> captureSnapshot() override;
    // Registers listeners for the device list and the default input (without a queue), makes a new
    // unbounded deviceStream() and yields the current list on it at once; afterwards every burst of
    // changes less than 50 ms apart yields one snapshot 50 ms after its last change, even when the
    // list did not change. Throws CoreAudioError: alreadyMonitoring, or osStatus with the context
    // "registering listener for selector <selector as a decimal number>" when a listener is refused
    // (the listeners already added are removed and nothing else changes).
    platform::Awaitable<void> startMonitoring() override;
    // Cancels a pending snapshot, removes the listeners and finishes the stream.
    platform::Awaitable<void> stopMonitoring() override;
    platform::Awaitable<std::shared_ptr<platform::AsyncStream<DeviceListSnapshot>>> deviceStream() override;

    // MARK: System output: cue windows, pending restores, launch, shutdown, regular restore

    // The waits of the delayed pending-restore retry: the first, then doubled after every pass that
    // leaves states pending, up to the last.
    static constexpr std::chrono::milliseconds pendingOutputRestoreFirstDelay { 250 };
    static constexpr std::chrono::milliseconds pendingOutputRestoreMaximumDelay { 5000 };

    // How the closing of a cue window treats saved values that wait for a restore.
    enum class PendingRecovery {
        // When the last window closes, start the delayed retry if values wait and none is
        // scheduled ("schedule_pending_hal_restore").
        schedule,
        // When the last window closes, stop a scheduled retry and keep the values in the ledger and
        // the journal without touching the hardware ("retain_without_hal_writes").
        retain,
    };

    // Opens a plain cue window: while any window is open the pending-restore retry writes nothing.
    // Never fails.
    platform::Awaitable<void> beginSystemOutputCueWindow();

    // Opens a standalone cue window and prepares the active default output for the cue. The
    // outermost window puts back an ownerless saved value of the active output (in practice one
    // that the journal of an earlier process listed), or drops it when the output already shows
    // it; a nested window, and an empty ledger with a healthy journal, touch no hardware. Throws
    // CoreAudioError: recoveryJournalFailed for an unhealthy journal; osStatus 'nope' when the
    // active output's saved value still has owners; osStatus 'what' when the default output
    // changed during the restore; the errors of the identity reads, the restore and the removal.
    // When it throws, the window it opened has been closed again (with PendingRecovery::schedule).
    platform::Awaitable<void> beginStandaloneSystemOutputCueWindow();

    // Closes one window of either kind (the count never goes below zero). See PendingRecovery.
    platform::Awaitable<void> endSystemOutputCueWindow(PendingRecovery pendingRecovery);

    // Ends the owner's hold on every saved value, restores and verifies every value that nobody
    // holds any more (whoever held it before), then checks the default output once it holds still.
    // A device that fails is reported and stays ownerless for the delayed retry. The outcome tells
    // whether the default output is back at its saved value and how many values still wait. Throws
    // CoreAudioError: with an empty ledger, the journal's health or write error; otherwise only the
    // errors of the final check. The owner is released whatever happens.
    platform::Awaitable<SystemOutputRestoreOutcome> restoreSystemVolume(SystemOutputMuteOwner owner);

    // Leases and loads the journal if that has not succeeded yet, restores every value it lists
    // (dropping, without a write, one whose output already shows it) and schedules the delayed
    // retry for what is left. Never throws.
    platform::Awaitable<void> recoverPersistedSystemOutputAfterLaunch();

    // From now on muting is refused. The facade sets it before it prepares the shutdown.
    platform::Awaitable<void> markShuttingDown();

    // Releases every owner, writes the journal once more and restores every saved value (unless a
    // cue window is open). Values that cannot be restored stay in the journal for the next
    // process. May be called more than once. Never throws.
    platform::Awaitable<void> prepareSystemOutputForShutdown();

    // MARK: System output: muting

    // What a mute does on a device whose saved value the owner already joined.
    enum class ExistingLeaseReapply {
        // Reads the device once and writes only when it no longer shows silence.
        whenNotSilent,
        // Writes silence again and proves it with two read-backs (at a route boundary).
        force,
    };

    // The owner the facade's plain mute uses.
    static constexpr const char* facadeMuteOwner = "previous-facade";

    // Notes the current default output's volume and mute just before a recording opens the
    // microphone, so that a mute a moment later does not save a silence the start itself caused.
    // True when a baseline was noted. Never throws.
    platform::Awaitable<bool> prepareSystemOutputRecoveryBaseline();

    // Silences the default output for the owner, after saving what it had: the saved value reaches
    // the ledger and the journal before any hardware write, a volume fades to 0, every write is
    // proven by read-back, and a default output that changes meanwhile is muted too (four route
    // attempts 20 ms apart). Private listening (headphones, a headset) is left alone: false. True
    // once the output is muted and verified. Throws CoreAudioError: shuttingDown; the errors of the
    // default-output read and of the journal's health; the process-tap error (osStatus 'unop')
    // when a device has no writable control; the last attempt's error after four failed attempts.
    // An owner that held nothing before a failed call holds nothing afterwards.
    platform::Awaitable<bool> muteSystemOutput(SystemOutputMuteOwner owner, ExistingLeaseReapply reapply);
    platform::Awaitable<bool> muteSystemOutput(SystemOutputMuteOwner owner);
    // The facade's mute, for the owner "previous-facade"; the result is dropped.
    platform::Awaitable<void> muteSystemOutput();

    // MARK: System output: fast stop restore and read-only commit

    // Before an end cue: writes the saved value back to every output the owner holds, with the
    // cue's short proofs (the default output first, then by UID; three attempts 20 ms apart per
    // output), then releases the owner in memory. The journal is not written: every saved value
    // stays there until the read-only commit or a regular restore removes it. Throws
    // CoreAudioError: the journal's health error; osStatus 'nope' when the owner holds nothing but
    // ownerless values wait, or when another owner shares one of its outputs (before any write);
    // the last error of an output that failed three times; osStatus 'nope' or 'what', or the
    // default-output read's error, when the outcome cannot be trusted afterwards. Whenever it
    // throws, the owner holds all its values again.
    platform::Awaitable<SystemOutputRestoreOutcome> restoreAllOwnedSystemOutputsForCue(SystemOutputMuteOwner owner);

    // After the end cue: proves by three read-backs alone that the default output still holds its
    // saved value and, only then, removes that one value from the journal and the ledger. Writes no
    // hardware and the journal at most once. Values it cannot commit stay for a later restore and
    // are reported as events. Throws CoreAudioError: the journal's health error and the errors of
    // the two reads of the stable default output.
    platform::Awaitable<SystemOutputRestoreOutcome> finalizeFastRestoredSystemOutputsWithoutHALWrites();

private:
    friend struct CoreAudioServiceTestAccess;
    friend struct CoreAudioServiceOutputTestAccess;
    friend struct CoreAudioServiceMutingTestAccess;
    friend struct CoreAudioServiceRestoreTestAccess;

    // The state the hardware listener threads share with the service. The listener refers to the
    // context weakly, the context to the service weakly.
    struct ListenerContext {
        std::weak_ptr<CoreAudioService> service;
        std::atomic<bool> isValid { true };
        platform::AudioPropertyListenerBlock listenerBlock;
    };
    struct Monitoring;

    CoreAudioService(std::filesystem::path outputRecoveryJournalURL, Environment environment);

    // Actor-isolated helpers.
    [[nodiscard]] DeviceListSnapshot currentDeviceList();
    [[nodiscard]] std::vector<AudioDevice> queryAllInputDevices();
    [[nodiscard]] std::string getDeviceName(platform::AudioObjectID deviceID);
    [[nodiscard]] std::string getDeviceUID(platform::AudioObjectID deviceID);
    void setDefaultInputDeviceProperty(const AudioDevice& device);
    void handlePropertyChange();

    // For the output operations: report one output event with the ledger's counts added.
    void emitOutputDiagnostic(std::string_view level, std::string_view event,
        const std::optional<SystemOutputDeviceIdentity>& device, AudioDiagnosticFields fields) const;
    // Throws CoreAudioError::recoveryJournalFailed unless the journal is leased and loaded, after
    // retrying a failed initialisation.
    void ensureRecoveryJournalIsHealthy();
    // Leases and loads the journal again when the last attempt failed; a success replaces the
    // ledger and the startup UIDs and clears the load error.
    void retryRecoveryJournalInitializationIfNeeded();

    // Restoring system output: the steps that change the ledger and the journal. The hardware side
    // (ramps, the two restore writers, the stability proof) is m_restoreWriter; the volume and
    // mute access with read-back is m_outputAccess.
    //
    // Drops a state that an earlier process's journal left (its UID is in m_startupReplayUIDs) when
    // the device already shows the saved value for three read-backs 100 ms apart: the state leaves
    // the journal and the ledger without any hardware write, with a warning line and the
    // "system_output_replay_saved_target_already_restored" event. Returns whether it was dropped;
    // false for any other state and when the proof fails. Read and removal errors are thrown.
    [[nodiscard]] bool discardStartupReplayIfSavedTargetAlreadyRestored(
        const SystemOutputMuteRecoveryState& state, const SystemOutputDeviceIdentity& device);
    // Removes the state stored under the state's UID once its device was shown to hold the saved
    // value: first from the journal (a write of the whole ledger without it, which also records the
    // lastKnownDeviceID values refreshed in memory), then from the ledger and m_startupReplayUIDs.
    // Throws recoveryJournalFailed for an unhealthy journal or a failed write (the write error's
    // description as the reason); memory is then left as it was.
    void removeRecoveryStateAfterVerifiedRestore(const SystemOutputMuteRecoveryState& state);
    // Restores one ownerless state on the device that now carries its UID (lastKnownDeviceID is
    // refreshed in memory first): drops a replayed state that the device already shows, otherwise
    // writes the saved value back with the regular writer and removes the state once verified.
    // Returns the device when it was written, nothing when the state was dropped. Errors are
    // thrown; the state then stays in the ledger and the journal.
    [[nodiscard]] std::optional<SystemOutputDeviceIdentity> restoreOwnerlessState(
        const SystemOutputMuteRecoveryState& state);
    // Sets the lastKnownDeviceID of the ledger state stored under the UID, if there is one.
    void refreshLastKnownDeviceID(const std::string& uid, platform::AudioObjectID deviceID);
    // The number of ownerless states in decimal (the "pendingRecoveries" of events).
    [[nodiscard]] std::string pendingRecoveryCount() const;

    // Pending restores.
    // Starts the delayed retry when ownerless states exist and no retry task is scheduled.
    void schedulePendingOutputRestoreRetryIfNeeded();
    // One pass: restores every ownerless state, unless an owner still holds a state or a cue window
    // is open. True when ownerless states remain. Never throws; failures are silent.
    [[nodiscard]] bool retryPendingOutputRestores();
    // The pass as the retry task enters it.
    platform::Awaitable<bool> runPendingOutputRestorePass();
    // The body of the retry task: waits on the continuous clock, then enters the service for a pass.
    static platform::Awaitable<void> pendingOutputRestoreRetryLoop(
        std::weak_ptr<CoreAudioService> service, std::shared_ptr<const platform::Clock> clock);

    // Cue windows.
    void openSystemOutputCueWindow();
    void closeSystemOutputCueWindow(PendingRecovery pendingRecovery);
    void prepareActiveOwnerlessOutputForStandaloneCue();

    // The final check of the regular restore against the default output.
    [[nodiscard]] SystemOutputRestoreOutcome verifyRegularRestoreAgainstStableActiveDefault();

    // Muting.
    // The result of a mute of a device whose only control is the volume.
    struct VolumeMuteAttempt {
        enum class Stage { getter, journal, transition };
        // Absent when the device is muted.
        std::optional<Stage> failedStage;
        std::optional<CoreAudioError> error;
        // After the rollback the ledger still holds a saved state for the device.
        bool recoveryPending = false;
    };
    // Which of a device's controls a mute may write.
    struct OutputControls {
        bool volume = false;
        bool mute = false;
    };
    [[nodiscard]] OutputControls usableOutputControls(platform::AudioObjectID deviceID);
    [[nodiscard]] SystemOutputMuteRecovery recoveryUsingPreCaptureBaselineIfNeeded(
        const SystemOutputMuteRecovery& observed, const SystemOutputDeviceIdentity& device);
    void muteOutputDevice(
        const SystemOutputDeviceIdentity& device, const SystemOutputMuteOwner& owner, ExistingLeaseReapply reapply);
    void reapplyExistingMute(const SystemOutputMuteRecoveryState& state, const SystemOutputDeviceIdentity& device,
        int stableReadCount, bool forced);
    void muteUsingVolumeAndHardwareMuteProperties(
        const SystemOutputDeviceIdentity& device, const SystemOutputMuteOwner& owner);
    [[nodiscard]] VolumeMuteAttempt attemptVolumeMute(
        const SystemOutputDeviceIdentity& device, const SystemOutputMuteOwner& owner);
    void muteUsingHardwareMuteProperty(const SystemOutputDeviceIdentity& device, const SystemOutputMuteOwner& owner);
    // Saves the value of a first mute in the ledger and the journal; when the journal cannot take
    // it, the state leaves the ledger again and the journal's error is thrown.
    [[nodiscard]] SystemOutputMuteRecoveryState saveFirstMuteRecovery(const SystemOutputDeviceIdentity& device,
        const SystemOutputMuteRecovery& observed, const SystemOutputMuteOwner& owner);
    // The volume's fade to silence from `from`, ending with a verified write of 0.
    void fadeVirtualMainVolumeToSilence(const SystemOutputDeviceIdentity& device, float from, int stableReadCount,
        std::chrono::microseconds readbackDelay);
    // Puts back a state whose mute failed, or leaves it ownerless for the retry. Never throws.
    void rollbackFailedMute(const SystemOutputMuteRecoveryState& state, const SystemOutputMuteOwner& owner);
    // Writes the ledger to the journal (after the health rule); a failed write becomes
    // recoveryJournalFailed.
    void persistRecoveryJournal(const SystemOutputMuteRecoveryLedger& ledger);

    // Fast stop restore.
    // Gives the owner back its hold on the given states that are still in the ledger.
    void reacquireFastStopRestoreOwner(
        const SystemOutputMuteOwner& owner, const std::vector<SystemOutputMuteRecoveryState>& states);
    // Whether a stability result is strong enough to commit a state by read-back alone.
    [[nodiscard]] static bool readOnlyCommitConditionIsMet(const SystemOutputRecoveryStabilityResult& stability);

    Environment m_environment;
    std::unique_ptr<Monitoring> m_state; // null while idle
    std::shared_ptr<platform::AsyncStream<DeviceListSnapshot>> m_deviceStream;
    OrvekDiagnosticLogger m_logger;
    std::unique_ptr<platform::Task<void>> m_pendingSnapshotTask;
    std::unique_ptr<platform::Task<void>> m_pendingOutputRestoreTask;
    std::int64_t m_activeCueWindowCount = 0;
    SystemOutputMuteRecoveryLedger m_muteLedger;
    SystemOutputProcessTapSuppressor m_processTapSuppressor;
    SystemOutputRecoveryJournalStore m_outputRecoveryJournal;
    std::shared_ptr<SystemOutputRecoveryJournalLease> m_outputRecoveryJournalLease;
    std::optional<std::string> m_outputRecoveryJournalLoadError;
    std::set<std::string> m_startupReplayUIDs;
    struct PreCaptureOutputBaseline {
        SystemOutputDeviceIdentity device;
        SystemOutputMuteRecovery recovery;
        platform::Date capturedAt;
    };
    std::optional<PreCaptureOutputBaseline> m_preCaptureOutputBaseline;
    bool m_isShuttingDown = false;
    // The system output's hardware side, on the environment's hardware and sleep.
    SystemOutputHardwareAccess m_outputAccess { m_environment.hardware, m_environment.hardwareService,
        m_environment.outputSleep };
    SystemOutputRestoreWriter m_restoreWriter { m_outputAccess };
};

} // namespace orvek

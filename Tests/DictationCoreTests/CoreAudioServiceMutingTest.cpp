/*
 * Checks how CoreAudioService silences the default output for an owner, against modelled devices
 * and a clock that tests can advance. A mute evaluates the policy, falls back from the process tap
 * to the device's own controls, saves the present value in the ledger and the journal, fades to 0,
 * sets the mute, reads both back and checks that the default has not moved. Failed or overtaken
 * attempts are repeated, up to four in total. The value must be saved before the first hardware
 * write, because afterwards the device no longer shows what the user had. Diagnostics, reads and
 * writes accumulate, so tests clear them before the step they check.
 */
#include "CoreAudioServiceMutingTestSupport.h"

using namespace orvek;
using namespace orvek::testing;

namespace {

// The process tap is tried first and fails with this text, which sends the mute on to the volume
// and mute controls. If the output has neither, this is also the error that the caller gets.
const std::string processTapErrorText
    = "CoreAudio error 1970171760 during system-output capture is disabled in Orvek";

class CoreAudioServiceMutingTest : public CoreAudioServiceMutingFixture {
protected:
    // The successful data writes of one property of a device, as values.
    std::vector<double> writtenValues(AudioObjectID device, const AudioPropertyAddress& address) const
    {
        std::vector<double> values;
        for (const auto& write : model->writes()) {
            // The model records refused writes too. Skipping those with a status other than 0
            // leaves the values that actually reached the device.
            if (write.object != device || write.address != address || write.status != 0)
                continue;
            // Volumes are stored as float and mutes as a 32-bit integer, so a mute shows up as 0
            // or 1. std::get throws for a value of another type.
            if (const auto* volume = std::get_if<float>(&write.value))
                values.push_back(*volume);
            else
                values.push_back(std::get<std::uint32_t>(write.value));
        }
        return values;
    }
    // Tells a write that was merely tried from one that changed the device, which model->writes()
    // alone does not.
    bool anySuccessfulWrite() const
    {
        return std::ranges::any_of(model->writes(), [](const auto& write) { return write.status == 0; });
    }
};

} // namespace

TEST_F(CoreAudioServiceMutingTest, PrivateListeningIsLeftAloneWithoutSavingAnything)
{
    // These headphones have the same writable controls as other outputs, and their policy event
    // shows the same transportType as the speakers' event in the next test. The terminal type is
    // what makes the policy skip them.
    auto headphones = addOutput("WiredHeadphones", 0.5f, false, fourCC("hdph"));
    model->setDefaultOutputDevice(headphones);
    makeService();

    // Being skipped is a normal result: the call returns false and does not throw.
    EXPECT_FALSE(mute("session:A"));

    AudioDiagnosticFields policy { { "decision", "skip_private_listening" },
        { "terminalTypes", "headphones" }, { "transportType", "0x626C746E" },
        { "bluetoothInputCompanion", "false" } };
    auto device = deviceFields(headphones, "WiredHeadphones");
    EXPECT_EQ(*diagnostics,
        (std::vector<RecordedOutputDiagnostic> { { "info", "system_output_suppression_policy_evaluated",
                                                     fieldsOf({ policy, device, counts(0, 0) }) },
            { "info", "system_output_suppression_skipped_private_listening",
                fieldsOf({ policy, { { "releasedExistingTap", "false" } }, device, counts(0, 0) }) } }));
    EXPECT_TRUE(model->writes().empty());
    EXPECT_TRUE(Access::ledger(*service).statesByUID.empty());
    EXPECT_FALSE(std::filesystem::exists(journal));
}

TEST_F(CoreAudioServiceMutingTest, FirstMuteSavesTheValueThenFadesMutesAndVerifies)
{
    setVolume(speakers, 0.8f);
    makeHookedService();
    // The first pause comes after the first hardware write: by then the saved value is durable.
    std::optional<SystemOutputMuteRecovery> journaledAtFirstPause;
    *sleepHook = [&] {
        // Keeps the first reading alone, so later pauses cannot replace it. If the journal were
        // written after the first fade step, the value would still be empty here and the
        // comparison below would fail.
        if (!journaledAtFirstPause && std::filesystem::exists(journal))
            journaledAtFirstPause = journalRecovery(speakersUID);
    };
    auto start = now();

    EXPECT_TRUE(mute("session:A"));

    EXPECT_EQ(journaledAtFirstPause, Recovery::volumeAndMute(0.8f, false));
    // The fade's smooth curve 8 ms apart, 0 proven after 20 ms, the mute proven after 20 ms, both
    // read once more after 10 ms.
    struct Step {
        const char* control;
        double value;
        double atMs;
    };
    // Step k of 8 writes 0.8 * (1 - (3t² - 2t³)) with t = k / 8. For k = 2, t is 0.25, the curve
    // gives 0.15625 and the volume is 0.675; for k = 4 it is 0.4. Seven steps run from 0 to 48 ms,
    // the final 0 follows at 56 ms and the mute at 56 + 20 = 76 ms.
    const Step expected[] = { { "volume", 0.765625, 0 }, { "volume", 0.675, 8 }, { "volume", 0.546875, 16 },
        { "volume", 0.4, 24 }, { "volume", 0.253125, 32 }, { "volume", 0.125, 40 },
        { "volume", 0.034375, 48 }, { "volume", 0, 56 }, { "mute", 1, 76 } };
    auto writes = model->writes();
    // Stops the test on a different number of writes, since the loop below indexes expected by the
    // position in writes.
    ASSERT_EQ(writes.size(), std::size(expected));
    for (std::size_t index = 0; index < writes.size(); ++index) {
        const auto& write = writes[index];
        bool isVolume = write.address == volumeAddress;
        EXPECT_EQ(isVolume ? "volume" : "mute", std::string(expected[index].control)) << index;
        double value = isVolume ? std::get<float>(write.value) : std::get<std::uint32_t>(write.value);
        // The curve is computed in floating point, so the values are compared with a tolerance.
        EXPECT_NEAR(value, expected[index].value, 1e-6) << index;
        auto atMs = std::chrono::duration<double, std::milli>(write.time - start).count();
        EXPECT_DOUBLE_EQ(atMs, expected[index].atMs) << index;
    }
    auto elapsedMs = std::chrono::duration<double, std::milli>(now() - start).count();
    // The mute is written at 76 ms, proven 20 ms later, and both controls are read once more after
    // another 10 ms: 76 + 20 + 10 = 106.
    EXPECT_DOUBLE_EQ(elapsedMs, 106);

    EXPECT_EQ(ownersOf(speakersUID), owners({ "session:A" }));
    EXPECT_EQ(journalRecovery(speakersUID), Recovery::volumeAndMute(0.8f, false));
    auto device = speakersFields();
    // The order matters here: the policy comes first, then the failed process tap, and only then
    // the attempt on the device's controls.
    EXPECT_EQ(eventNames(),
        (std::vector<std::string> { "system_output_suppression_policy_evaluated",
            "system_output_process_tap_primary_failed", "system_output_hal_mute_attempt",
            "system_output_hal_mute_verified" }));
    EXPECT_EQ(only("system_output_suppression_policy_evaluated").fields,
        fieldsOf({ { { "decision", "suppress" }, { "terminalTypes", "speaker" },
                       { "transportType", "0x626C746E" }, { "bluetoothInputCompanion", "false" } },
            device, counts(0, 0) }));
    // This is a warning and not an error because the fallback to the device's controls is still to
    // come.
    EXPECT_EQ(only("system_output_process_tap_primary_failed"),
        (RecordedOutputDiagnostic { "warning", "system_output_process_tap_primary_failed",
            fieldsOf({ { { "suppressionMode", "global_process_tap" }, { "fallingBackToHAL", "true" },
                           { "error", processTapErrorText } },
                counts(0, 0) }) }));
    // The counts have gone from (0, 0) to (1, 0): one saved value, held by an owner.
    EXPECT_EQ(only("system_output_hal_mute_verified"),
        (RecordedOutputDiagnostic { "info", "system_output_hal_mute_verified",
            fieldsOf({ { { "method", "volume_and_mute" }, { "ownerCount", "1" }, { "restoreVolume", "0.800" },
                           { "restoreMuted", "false" }, { "routeAttempt", "1" } },
                device, counts(1, 0) }) }));
}

TEST_F(CoreAudioServiceMutingTest, FirstMuteUsesTheControlsTheOutputCanWrite)
{
    struct Case {
        const char* uid;
        std::optional<float> volume;
        std::optional<bool> muted;
        bool muteSettable;
        // Lists just the controls that the mute will write. A control that cannot be written is
        // left out, so that a restore does not try to set it.
        SystemOutputMuteRecovery saved;
        std::size_t volumeWrites;
        std::vector<double> muteWrites;
    };
    const Case cases[] = {
        // The fade's seven steps and the verified 0.
        { "VolumeOnlyOutput", 0.5f, std::nullopt, true, Recovery::volume(0.5f), 8, {} },
        // A mute that cannot be written leaves the volume alone to do the job (and is the first
        // case to log a control that cannot be written).
        { "FixedMuteOutput", 0.5f, false, false, Recovery::volume(0.5f), 8, {} },
        { "MuteOnlyOutput", std::nullopt, false, true, Recovery::mute(false), 0, { 1 } },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.uid);
        // Each case but the first would otherwise start with the entry that the case before it
        // left in the journal.
        std::filesystem::remove(journal);
        auto output = addOutput(entry.uid, entry.volume, entry.muted);
        // The last argument makes the mute readable but not writable, which is a different case
        // from having no mute at all.
        if (!entry.muteSettable)
            model->setProperty(output, muteAddress, std::uint32_t { 0 }, false);
        model->setDefaultOutputDevice(output);
        makeService();
        diagnostics->clear();

        EXPECT_TRUE(mute("session:A"));

        EXPECT_EQ(journalRecovery(entry.uid), entry.saved);
        EXPECT_EQ(ownersOf(entry.uid), owners({ "session:A" }));
        auto volumes = writtenValues(output, volumeAddress);
        EXPECT_EQ(volumes.size(), entry.volumeWrites);
        // The output with a mute alone gets no volume writes, and back() on an empty vector is
        // undefined.
        if (!volumes.empty()) {
            EXPECT_EQ(volumes.back(), 0);
        }
        EXPECT_EQ(writtenValues(output, muteAddress), entry.muteWrites);
        EXPECT_EQ(only("system_output_hal_mute_verified").fields.at("method"), recoveryMethodLabel(entry.saved));
        if (!entry.muteSettable) {
            EXPECT_TRUE(logged("[CoreAudio] event=output_property_not_settable device_id=[omitted] "
                               "method=[omitted] selector=[omitted] status=[omitted]"));
        }
        // The service goes first so that it does not see its output vanish, and the default
        // returns to the speakers before the device is removed.
        service.reset();
        model->setDefaultOutputDevice(speakers);
        model->removeDevice(output);
    }
}

TEST_F(CoreAudioServiceMutingTest, JournalFailureLeavesTheHardwareUntouched)
{
    makeService();
    // Once the service holds the journal, a folder in its place makes every write fail at the
    // final rename.
    std::filesystem::create_directories(journal);

    EXPECT_CORE_AUDIO_ERROR(mute("session:A"), Kind::recoveryJournalFailed,
        "Failed to update the output recovery journal: Failed while committing recovery journal: Is a "
        "directory "
        "(errno 21).");

    // The value is saved before the device is touched, so when saving fails the volume is still
    // 0.5 and the ledger has no entry for a mute that never happened.
    EXPECT_TRUE(model->writes().empty());
    EXPECT_EQ(storedVolume(speakers), 0.5f);
    EXPECT_TRUE(Access::ledger(*service).statesByUID.empty());
    // A journal failure is retried like other failures, so the four attempts each leave a failed
    // event before the single exhausted one.
    EXPECT_EQ(diagnosticsNamed("system_output_hal_mute_failed").size(), 4u);
    EXPECT_EQ(only("system_output_hal_mute_exhausted").fields.at("ownerHadExistingLease"), "false");
}

TEST_F(CoreAudioServiceMutingTest, PreCaptureBaselineReplacesASilenceFoundWithinFiveSeconds)
{
    struct Case {
        std::chrono::seconds age;
        SystemOutputMuteRecovery saved;
    };
    // The limit is inclusive. At 2 and 5 seconds the baseline of 0.6 is saved in place of the
    // silence; at 6 seconds it is too old, and the silence is taken to be what the user had set.
    const Case cases[] = {
        { 2s, Recovery::volumeAndMute(0.6f, false) },
        { 5s, Recovery::volumeAndMute(0.6f, false) },
        { 6s, Recovery::volumeAndMute(0, true) },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.age.count());
        std::filesystem::remove(journal);
        // The previous case ended with the speakers silenced, so the values for the baseline have
        // to be set again.
        setVolume(speakers, 0.6f);
        setMute(speakers, false);
        makeService();
        diagnostics->clear();

        // The baseline is held in memory without becoming a saved state: the counts stay at (0, 0)
        // and there is no owner.
        EXPECT_TRUE(prepareBaseline());
        EXPECT_EQ(only("system_output_precapture_baseline_captured").fields,
            fieldsOf({ { { "method", "volume_and_mute" }, { "ownerCount", "0" }, { "restoreVolume", "0.600" },
                           { "restoreMuted", "false" } },
                speakersFields(), counts(0, 0) }));
        // The recording's start silenced the output on its own.
        clock->advance(entry.age);
        // Volume 0 with mute on is exactly the state that a mute aims for, so the reading alone
        // cannot show whether the user chose it. The age of the baseline decides.
        setVolume(speakers, 0);
        setMute(speakers, true);

        EXPECT_TRUE(mute("session:A"));

        EXPECT_EQ(Access::ledger(*service).statesByUID.at(speakersUID).recovery, entry.saved);
        EXPECT_EQ(journalRecovery(speakersUID), entry.saved);
        auto rejected = diagnosticsNamed("system_output_transient_muted_snapshot_rejected");
        // The age is reported in milliseconds, so the 2 second case expects "2000" and the 5
        // second case "5000".
        if (entry.age <= 5s) {
            ASSERT_EQ(rejected.size(), 1u);
            EXPECT_EQ(rejected.front(),
                (RecordedOutputDiagnostic { "warning", "system_output_transient_muted_snapshot_rejected",
                    fieldsOf({ { { "method", "volume_and_mute" }, { "ownerCount", "0" },
                                   { "restoreVolume", "0.600" }, { "restoreMuted", "false" },
                                   { "observedState", "orvek_mute_target" },
                                   { "baselineAgeMs", std::to_string(entry.age.count() * 1000) } },
                        speakersFields(), counts(0, 0) }) }));
        } else {
            EXPECT_TRUE(rejected.empty());
        }
        service.reset();
    }
}

TEST_F(CoreAudioServiceMutingTest, BaselineIsSkippedForAnOutputThatIsAlreadySaved)
{
    makeService();
    EXPECT_TRUE(mute("session:A"));
    diagnostics->clear();

    // The output is muted now, so a baseline taken here would record the silence as the user's
    // value. The saved state already has the right one, and the call returns false.
    EXPECT_FALSE(prepareBaseline());

    EXPECT_EQ(*diagnostics,
        (std::vector<RecordedOutputDiagnostic> { { "info", "system_output_precapture_baseline_skipped",
            fieldsOf({ { { "reason", "existing_recovery_state" } }, speakersFields(), counts(1, 0) }) } }));
}

TEST_F(CoreAudioServiceMutingTest, SecondOwnerJoinsWithoutWritingAndAForcedReapplyWritesAgain)
{
    makeService();
    ASSERT_TRUE(mute("session:A"));
    model->clearWrites();

    // The output is already silent for session:A, so joining takes one read-back and adds an
    // owner. The forced reapply further down writes again and needs two read-backs.
    EXPECT_TRUE(mute("session:B"));

    EXPECT_TRUE(model->writes().empty());
    EXPECT_EQ(ownersOf(speakersUID), owners({ "session:A", "session:B" }));
    // The saved value remains the 0.5 that session:A found. Reading the device again at this point
    // would have saved silence.
    EXPECT_EQ(journalRecovery(speakersUID), Recovery::volumeAndMute(0.5f, false));
    auto fast = only("system_output_hal_mute_fast_readback_verified");
    EXPECT_EQ(fast.fields.at("ownerCount"), "2");
    EXPECT_EQ(fast.fields.at("stableReadbacks"), "1");

    // The user turned the output up again; a route boundary forces the mute back.
    setVolume(speakers, 0.3f);
    // Force makes the mute write again for an owner that already holds the output.
    EXPECT_TRUE(mute("session:B", Reapply::force));

    EXPECT_EQ(writtenValues(speakers, volumeAddress).back(), 0);
    // The seven fade steps and the final 0. The writes were cleared before session:B joined, and
    // joining added none.
    EXPECT_EQ(writtenValues(speakers, volumeAddress).size(), 8u);
    // Still 0.5 and not 0.3: a reapply does not replace the value saved by the first mute.
    EXPECT_EQ(journalRecovery(speakersUID), Recovery::volumeAndMute(0.5f, false));
    auto reapplied = only("system_output_hal_mute_reapplied");
    EXPECT_EQ(reapplied.fields.at("forcedRouteBoundaryReapply"), "true");
    EXPECT_EQ(reapplied.fields.at("stableReadbacks"), "2");
}

TEST_F(CoreAudioServiceMutingTest, ValueLeftByAnEarlierProcessIsDroppedWhenShownElseJoined)
{
    // The earlier process saved {0.7, unmuted}. Shown by the device: that mute is over and this one
    // saves afresh. Not shown: the earlier value is what the user had, and the owner joins it.
    for (float current : { 0.7f, 0.2f }) {
        SCOPED_TRACE(current);
        // Written before the service is made, so the service finds the value without an owner, as
        // one left by an earlier process.
        writeJournal({ savedState(speakersUID, Recovery::volumeAndMute(0.7f, false), speakers) });
        setVolume(speakers, current);
        setMute(speakers, false);
        makeService();
        diagnostics->clear();

        EXPECT_TRUE(mute("session:A"));

        // Exact comparison is sound because current is a copy of the same float literal.
        bool shown = current == 0.7f;
        EXPECT_EQ(
            diagnosticsNamed("system_output_replay_saved_target_already_restored").size(), shown ? 1u : 0u);
        // The result is the same by two routes. With 0.7 shown, the old entry is dropped and 0.7
        // is saved again; with 0.2 shown, the old 0.7 is kept and the 0.2 is not saved.
        EXPECT_EQ(journalRecovery(speakersUID), Recovery::volumeAndMute(0.7f, false));
        EXPECT_EQ(ownersOf(speakersUID), owners({ "session:A" }));
        // Once session:A has taken the output, the entry must no longer wait for the startup
        // replay, which would put the volume back in the middle of the recording.
        EXPECT_TRUE(Access::startupReplayUIDs(*service).empty());
        EXPECT_EQ(storedVolume(speakers), 0);
        EXPECT_TRUE(storedMute(speakers));
        // Joining an earlier value means reapplying its mute, while a value saved afresh goes
        // through the ordinary first mute.
        EXPECT_EQ(diagnosticsNamed("system_output_hal_mute_reapplied").size(), shown ? 0u : 1u);
        service.reset();
    }
}

TEST_F(CoreAudioServiceMutingTest, RouteChangesAreRetriedFourTimes20msApart)
{
    // Runs the same route changes for an owner new to the call and for one that already holds the
    // speakers, as the two end with different owners.
    for (bool ownerHadLease : { false, true }) {
        SCOPED_TRACE(ownerHadLease);
        std::filesystem::remove(journal);
        model->setDefaultOutputDevice(speakers);
        setVolume(speakers, 0.5f);
        setMute(speakers, false);
        std::vector<AudioObjectID> outputs { speakers };
        for (const char* uid : { "OutputB", "OutputC", "OutputD", "OutputE" })
            outputs.push_back(addOutput(uid));
        makeService();
        if (ownerHadLease) {
            ASSERT_TRUE(mute("session:A"));
        }
        diagnostics->clear();
        // The earlier mute for the owner with a lease read the default output as well, and those
        // reads must not be mixed with the nine below.
        model->clearReads();
        // Each attempt finds a new default once its device is muted.
        scriptDefaultOutput({ outputs[0], outputs[0], outputs[1], outputs[1], outputs[2], outputs[2],
            outputs[3], outputs[3], outputs[4] });
        auto start = now();

        // The error names the move seen by the fourth and last attempt, from OutputD to OutputE.
        EXPECT_CORE_AUDIO_ERROR(mute("session:A"), Kind::osStatus,
            "CoreAudio error 2003329396 during default output changed from ID " + std::to_string(outputs[3])
                + " / UID OutputD to ID " + std::to_string(outputs[4]) + " / UID OutputE while muting");

        auto reads = readTimes(defaultOutputAddress, start);
        // Read 0 comes before the attempts, then each attempt takes two: one to find its device
        // and one to check it after the mute. That makes 1 + 4 * 2 = 9, and the assertion also
        // protects the indexing below.
        ASSERT_EQ(reads.size(), 9u);
        // Read 2 * attempt is the check that ends an attempt and the next read starts the
        // following one. Reads 2 and 3, 4 and 5, and 6 and 7 are therefore 20 ms apart.
        for (std::size_t attempt = 1; attempt < 4; ++attempt)
            EXPECT_DOUBLE_EQ(reads[2 * attempt + 1] - reads[2 * attempt], 20) << attempt;
        EXPECT_EQ(diagnosticsNamed("system_output_hal_mute_attempt").size(), 4u);
        EXPECT_EQ(diagnosticsNamed("system_output_hal_mute_route_changed").size(), 4u);
        // A route change is reported as such, not as a failed attempt.
        EXPECT_TRUE(diagnosticsNamed("system_output_hal_mute_failed").empty());
        EXPECT_FALSE(logged("[CoreAudio] event=output_mute_attempt_failed route_attempt=[omitted] "
                            "saved_state_preserved=true error=[omitted]"));
        EXPECT_TRUE(logged("[CoreAudio] event=output_mute_route_changed route_attempt=[omitted] "
                           "muted_device_id=[omitted] observed_device_id=[omitted] saved_state_preserved=true"));
        EXPECT_EQ(only("system_output_hal_mute_exhausted").level, "fault");
        EXPECT_EQ(only("system_output_hal_mute_exhausted").fields.at("ownerHadExistingLease"),
            ownerHadLease ? "true" : "false");

        // Every device muted on the way keeps its saved value in the ledger and the journal. Who
        // holds them follows the algorithm: an owner new to the call lets go (the delayed retry then
        // puts them back), an owner that held a lease before keeps them.
        std::vector<std::string> mutedUIDs { "BuiltInSpeakerDevice", "OutputB", "OutputC", "OutputD" };
        EXPECT_EQ(ledgerUIDs(), mutedUIDs);
        EXPECT_EQ(journalUIDs(), mutedUIDs);
        for (std::size_t index = 0; index < 4; ++index) {
            EXPECT_EQ(storedVolume(outputs[index]), 0) << index;
            EXPECT_EQ(ownersOf(mutedUIDs[index]), ownerHadLease ? owners({ "session:A" }) : owners({}))
                << index;
        }
        // The delayed retry is needed just when the values have no owner. An owner that keeps its
        // lease is expected to restore them itself.
        EXPECT_EQ(Access::hasPendingRestoreTask(*service), !ownerHadLease);
        service.reset();
        // Starts at 1 because outputs[0] is the speakers, which the next round uses again.
        for (std::size_t index = 1; index < outputs.size(); ++index)
            model->removeDevice(outputs[index]);
    }
}

TEST_F(CoreAudioServiceMutingTest, OutputWithoutControlsEndsWithTheProcessTapErrorAndReleasesANewOwner)
{
    // Has neither a volume nor a mute, so there is nothing on it that a mute could write.
    auto bare = addOutput("BareOutput", std::nullopt, std::nullopt);
    makeService();
    // The speakers are muted on the first attempt, then the default moves to the bare output.
    scriptDefaultOutput({ speakers, speakers, bare, bare });

    EXPECT_CORE_AUDIO_ERROR(mute("session:A"), Kind::osStatus, processTapErrorText);

    auto unsupported = "CoreAudio error 1970171760 during muting output device " + std::to_string(bare)
        + ": no writable virtual main volume or mute property";
    // The first attempt's route change is no failure; the second attempt's missing controls are.
    auto failures = diagnosticsNamed("system_output_hal_mute_failed");
    // Checked before failures[0] is read, since indexing an empty vector is undefined.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].fields.at("error"), unsupported);
    EXPECT_EQ(failures[0].fields.at("routeAttempt"), "2");
    // The counts are (1, 0) here and (1, 1) in the process tap event below: the speakers' value is
    // still owned at first, and the owner is released in between.
    EXPECT_EQ(only("system_output_hal_mute_unsupported"),
        (RecordedOutputDiagnostic { "warning", "system_output_hal_mute_unsupported",
            fieldsOf(
                { { { "routeAttempt", "2" }, { "ownerHadExistingLease", "false" }, { "error", unsupported } },
                    counts(1, 0) }) }));
    EXPECT_EQ(only("system_output_process_tap_mute_failed"),
        (RecordedOutputDiagnostic { "fault", "system_output_process_tap_mute_failed",
            fieldsOf({ { { "suppressionMode", "global_process_tap" }, { "error", processTapErrorText } },
                counts(1, 1) }) }));
    // Missing controls end the retries at once, on attempt 2, so the four attempts are never used
    // up.
    EXPECT_TRUE(diagnosticsNamed("system_output_hal_mute_exhausted").empty());
    EXPECT_TRUE(logged("[CoreAudio] event=output_mute_unsupported device_id=[omitted] "
                       "virtual_main_volume_present=[omitted] mute_property_present=[omitted]"));
    // The muted speakers are nobody's now and wait for the delayed retry.
    EXPECT_EQ(ownersOf(speakersUID), owners({}));
    EXPECT_TRUE(Access::hasPendingRestoreTask(*service));
}

TEST_F(CoreAudioServiceMutingTest, FailedMuteIsRolledBackBeforeTheNextAttempt)
{
    makeService();
    // The first three mute writes fail: the first attempt's verified write gives up.
    model->injectStatus({ .call = AudioHardwareModel::Call::setPropertyData,
        .object = speakers,
        .selector = platform::AudioSelector::mute,
        .status = platform::AudioHardwareStatus::unspecified,
        .times = 3 });

    EXPECT_TRUE(mute("session:A"));

    // Attempt 1: faded, mute refused three times; the rollback puts mute (already off) and volume
    // back and drops the saved state. Attempt 2 saves the same value again and mutes.
    auto volumes = writtenValues(speakers, volumeAddress);
    // The first 8 are attempt 1's fade to 0, the next 1 + 7 + 1 belong to the rollback, and the
    // last 8 are attempt 2's fade. The rollback's final write is therefore at index 8 + 1 + 7 =
    // 16.
    ASSERT_EQ(volumes.size(), 8u + 1u + 7u + 1u + 8u);
    EXPECT_EQ(volumes[7], 0);
    EXPECT_FLOAT_EQ(volumes[16], 0.5f);
    EXPECT_EQ(volumes.back(), 0);
    // The three refused writes are filtered out. The first 1 and the 0 come from the rollback, and
    // the last 1 is attempt 2's mute.
    EXPECT_EQ(writtenValues(speakers, muteAddress), (std::vector<double> { 1, 0, 1 }));
    auto failed = diagnosticsNamed("system_output_hal_mute_failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed.front().fields.at("error"),
        "CoreAudio error " + std::to_string(platform::AudioHardwareStatus::unspecified)
            + " during setting output mute for device " + std::to_string(speakers) + " to true");
    EXPECT_EQ(only("system_output_hal_mute_verified").fields.at("routeAttempt"), "2");
    // Attempt 2 can save 0.5 again only because the rollback had brought the device back to it.
    // Otherwise it would have saved a silenced output.
    EXPECT_EQ(journalRecovery(speakersUID), Recovery::volumeAndMute(0.5f, false));
    EXPECT_EQ(ownersOf(speakersUID), owners({ "session:A" }));
}

TEST_F(CoreAudioServiceMutingTest, RollbackThatCannotWriteKeepsTheSavedValueForTheRetry)
{
    auto volumeOnly = addOutput("VolumeOnlyOutput", 0.5f, std::nullopt);
    model->setDefaultOutputDevice(volumeOnly);
    makeService();
    // No number of times is given, and the failure holds for the whole call, so the rollback's
    // writes are refused along with those of the mute.
    model->injectStatus({ .call = AudioHardwareModel::Call::serviceSetPropertyData,
        .object = volumeOnly,
        .status = platform::AudioHardwareStatus::unspecified });

    auto caught = caughtCoreAudioError([&] { mute("session:A"); });
    // Ends the test if nothing was thrown, before caught is dereferenced.
    ASSERT_TRUE(caught);
    EXPECT_EQ(caught->kind(), Kind::osStatus);
    EXPECT_EQ(caught->status(), platform::AudioHardwareStatus::unspecified);

    // Not one write reached the device, yet the value to put back is in the journal: it was saved
    // before the first write was tried.
    EXPECT_FALSE(anySuccessfulWrite());
    // Shows that writes were tried and refused; without it, the check above would also pass if the
    // service had written nothing at all.
    EXPECT_FALSE(model->writes().empty());
    EXPECT_EQ(journalRecovery("VolumeOnlyOutput"), Recovery::volume(0.5f));
    // The owner is let go after the failure, but the entry stays, so the delayed retry checked
    // below still has the value to put back.
    EXPECT_EQ(ownersOf("VolumeOnlyOutput"), owners({}));
    EXPECT_TRUE(Access::hasPendingRestoreTask(*service));
    EXPECT_TRUE(logged("[CoreAudio] event=output_mute_rollback_deferred last_known_device_id=[omitted] "
                       "method=[omitted] saved_state_preserved=true error=[omitted]"));
    EXPECT_TRUE(logged("[CoreAudio] event=output_mute_fallback_blocked device_id=[omitted] from=volume "
                       "to=mute_property stage=[omitted] reason=volume_recovery_pending error=[omitted]"));
    // Later attempts find the saved value and try to reapply the mute to it.
    EXPECT_TRUE(
        logged("[CoreAudio] event=output_mute_verification_failed device_id=[omitted] method=[omitted] "
               "saved_state_preserved=true error=[omitted]"));
    EXPECT_EQ(only("system_output_hal_mute_exhausted").level, "fault");
}

TEST_F(CoreAudioServiceMutingTest, ShuttingDownRefusesMutesAndBaselines)
{
    makeService();
    // The flag is set through the service itself before either call, so both meet it at their
    // start.
    call<void>([](CoreAudioService& s) { return s.markShuttingDown(); });

    // The two entry points refuse differently: a mute throws, while a baseline just returns false.
    EXPECT_CORE_AUDIO_ERROR(mute("session:A"), Kind::shuttingDown, "The audio helper is shutting down.");
    EXPECT_FALSE(prepareBaseline());
    // The refusal comes before any look at the hardware, and it leaves no diagnostic either.
    EXPECT_TRUE(model->reads().empty());
    EXPECT_TRUE(diagnostics->empty());
}

/*
 * Checks the exact writes, read-backs and pauses with which a saved volume or mute state is put
 * back on an output device. Each test sets the model device's current state, runs the writer in
 * virtual time, and compares the model's logs with a list of timed steps. Regular restores use a
 * ramp of eight segments and end with three read-backs 100 ms apart; cue restores use four
 * segments and a single read-back after 10 ms. Further tests cover the stability proof, which only
 * reads, and the diagnostic fields that describe a recovery. All expected times follow from the
 * order of writes and pauses, so a changed delay shifts each later step.
 */
#include "DictationCore/AudioOutput/SystemOutputRestoreWriter.h"

#include "SystemOutputTestSupport.h"

using namespace orvek;
using namespace orvek::testing;
using Kind = CoreAudioError::Kind;

namespace {

// One write as a test states it: which control, which value, when (ms after the start).
struct WriterStep {
    const char* control; // "volume" or "mute"
    double value;
    double atMs;

    // Compares the control by its text and not by its pointer. The value needs a tolerance because
    // floats are widened to double: 0.6f differs from 0.6 by about 0.00000002, well within the
    // limit.
    bool operator==(const WriterStep& other) const
    {
        return std::string(control) == other.control && std::abs(value - other.value) < 1e-6
            && std::abs(atMs - other.atMs) < 1e-9;
    }
};

// Lets a failed comparison print readable steps such as volume=0.4@24ms.
std::ostream& operator<<(std::ostream& stream, const WriterStep& step)
{
    return stream << step.control << "=" << step.value << "@" << step.atMs << "ms";
}

// The saved device ID is 0 throughout. The device to write to comes from the identity passed
// beside the state, and the UID is what ties the two together.
SystemOutputMuteRecoveryState savedState(SystemOutputMuteRecovery recovery, std::string uid = "BuiltInSpeakerDevice")
{
    return { std::move(uid), 0, recovery, {} };
}

class SystemOutputRestoreWriterTest : public SystemOutputFixture {
protected:
    // Turns the model's write log into steps, leaving out writes to other properties. It does not
    // filter by time: a write made before the given moment would appear with a negative time.
    // Failed attempts are in the log too.
    std::vector<WriterStep> steps(std::chrono::nanoseconds since) const
    {
        std::vector<WriterStep> found;
        for (const auto& write : model->writes()) {
            if (write.address == volumeAddress)
                found.push_back({ "volume", std::get<float>(write.value), millisecondsSince(since, write.time) });
            else if (write.address == muteAddress)
                found.push_back(
                    { "mute", static_cast<double>(std::get<std::uint32_t>(write.value)), millisecondsSince(since, write.time) });
        }
        return found;
    }

    // The base fixture is complete before this member is built, so the access object and the clock
    // behind its sleeps already exist.
    SystemOutputRestoreWriter writer { access };
};

} // namespace

TEST(SystemOutputVolumeRampTest, FactorsOfTheRegularAndCueRamps)
{
    const auto& regular = SystemOutputVolumeRamp::regular;
    EXPECT_EQ(regular.segments, 8);
    EXPECT_EQ(regular.pause, std::chrono::milliseconds(8));
    // Each factor equals 3t² − 2t³ with t = step / 8. For step 1 that is 3/64 − 2/512 =
    // 0.04296875. These fractions have an exact binary form, so they can be compared without a
    // tolerance. Step 8 is missing because the restore ends with a write of the target value
    // itself.
    const double regularFactors[] = { 0.04296875, 0.15625, 0.31640625, 0.5, 0.68359375, 0.84375, 0.95703125 };
    for (int step = 1; step <= 7; ++step)
        EXPECT_EQ(regular.factor(step), regularFactors[step - 1]) << step;

    const auto& cue = SystemOutputVolumeRamp::cue;
    EXPECT_EQ(cue.segments, 4);
    EXPECT_EQ(cue.pause, std::chrono::milliseconds(3));
    // The cue ramp follows the same curve with t = step / 4, so its steps 1, 2 and 3 match steps
    // 2, 4 and 6 of the regular ramp.
    EXPECT_EQ(cue.factor(1), 0.15625);
    EXPECT_EQ(cue.factor(2), 0.5);
    EXPECT_EQ(cue.factor(3), 0.84375);

    // Downwards the same curve runs from the start value.
    EXPECT_FLOAT_EQ(regular.value(0.8f, 0, 1), 0.8f - 0.8f * 0.04296875f);
}

TEST_F(SystemOutputRestoreWriterTest, RegularVolumeRestoreRampsThenVerifiesThreeTimes100msApart)
{
    setVolume(speakers, 0);
    writer.restoreMuteState(savedState(SystemOutputMuteRecovery::volume(0.8f)), speakersIdentity());

    // Seven ramp steps at 8 ms intervals, then the exact target at 7 × 8 = 56 ms. The first value
    // is 0.8 × 0.04296875 = 0.034375.
    std::vector<WriterStep> expected = {
        { "volume", 0.034375, 0 },
        { "volume", 0.125, 8 },
        { "volume", 0.253125, 16 },
        { "volume", 0.4, 24 },
        { "volume", 0.546875, 32 },
        { "volume", 0.675, 40 },
        { "volume", 0.765625, 48 },
        { "volume", 0.8, 56 },
    };
    EXPECT_EQ(steps(start), expected);
    // The first read is the current value; then the three read-backs of the final write.
    EXPECT_EQ(readTimes(volumeAddress, start), (std::vector<double> { 0, 156, 256, 356 }));
    // The last write is the saved float itself and not a ramp result, so it can be compared
    // exactly.
    EXPECT_EQ(storedVolume(speakers), 0.8f);
}

TEST_F(SystemOutputRestoreWriterTest, NoRampWhenTheVolumeIsAlreadyThere)
{
    // The fixture starts the speakers at 0.5, the saved value. The ramp is left out, but the value
    // is still written once and verified, which takes 3 × 100 = 300 ms.
    writer.restoreMuteState(savedState(SystemOutputMuteRecovery::volume(0.5f)), speakersIdentity());
    EXPECT_EQ(steps(start), (std::vector<WriterStep> { { "volume", 0.5, 0 } }));
    EXPECT_DOUBLE_EQ(millisecondsSince(start, now()), 300);
}

TEST_F(SystemOutputRestoreWriterTest, RegularMuteRestoreIsOneVerifiedWrite)
{
    // The fixture starts unmuted, so the mute is set first to give the restore something to
    // change.
    setMute(speakers, true);
    writer.restoreMuteState(savedState(SystemOutputMuteRecovery::mute(false)), speakersIdentity());
    EXPECT_EQ(steps(start), (std::vector<WriterStep> { { "mute", 0, 0 } }));
    // No read at 0 ms: a mute has no ramp, so its current value is not needed before the write.
    EXPECT_EQ(readTimes(muteAddress, start), (std::vector<double> { 100, 200, 300 }));
}

TEST_F(SystemOutputRestoreWriterTest, RegularVolumeAndMuteRestoreToAnUnmutedOutputUnmutesAtSilence)
{
    setVolume(speakers, 0);
    setMute(speakers, true);
    writer.restoreMuteState(savedState(SystemOutputMuteRecovery::volumeAndMute(0.6f, false)), speakersIdentity());

    const auto& ramp = SystemOutputVolumeRamp::regular;
    // The mute is written although the output is muted already, and the volume is brought to 0
    // before the unmute, so nothing is heard until the ramp begins. Each of these three writes is
    // verified for 20 ms before the next one, which puts them at 0, 20 and 40 and the start of the
    // ramp at 60.
    std::vector<WriterStep> expected = { { "mute", 1, 0 }, { "volume", 0, 20 }, { "mute", 0, 40 } };
    for (int step = 1; step <= 7; ++step)
        expected.push_back({ "volume", ramp.value(0, 0.6f, step), 60 + 8.0 * (step - 1) });
    // Seven steps from 60 ms at 8 ms intervals put the final write at 60 + 56 = 116. Its own proof
    // ends at 136, and the closing reads follow 100 ms apart from there.
    expected.push_back({ "volume", 0.6, 116 });
    EXPECT_EQ(steps(start), expected);
    // The closing proof reads both values three times, 100 ms apart, after the last inner proof.
    auto volumeReads = readTimes(volumeAddress, start);
    // Stops the test if there are fewer than three reads, because the iterator arithmetic below
    // would otherwise step before the start of the vector.
    ASSERT_GE(volumeReads.size(), 3u);
    // Only the last three reads are compared, since the ramps and the inner proofs have added
    // earlier ones.
    EXPECT_EQ(std::vector<double>(volumeReads.end() - 3, volumeReads.end()), (std::vector<double> { 236, 336, 436 }));
    auto muteReads = readTimes(muteAddress, start);
    EXPECT_EQ(std::vector<double>(muteReads.end() - 3, muteReads.end()), (std::vector<double> { 236, 336, 436 }));
    EXPECT_EQ(storedVolume(speakers), 0.6f);
    EXPECT_FALSE(storedMute(speakers));
}

TEST_F(SystemOutputRestoreWriterTest, RegularVolumeAndMuteRestoreToAMutedOutputMovesTheVolumeWhileMuted)
{
    setVolume(speakers, 0.7f);
    writer.restoreMuteState(savedState(SystemOutputMuteRecovery::volumeAndMute(0.3f, true)), speakersIdentity());

    const auto& ramp = SystemOutputVolumeRamp::regular;
    // The output is audible at 0.7 to begin with, so the mute goes on first and the whole move
    // down to 0.3 happens behind it.
    std::vector<WriterStep> expected = { { "mute", 1, 0 } };
    for (int step = 1; step <= 7; ++step)
        expected.push_back({ "volume", ramp.value(0.7f, 0.3f, step), 20 + 8.0 * (step - 1) });
    expected.push_back({ "volume", 0.3, 76 });
    // The mute is written once more after the volume has been verified at 76 + 20 = 96 ms, so the
    // saved mute state is also the last thing written.
    expected.push_back({ "mute", 1, 96 });
    EXPECT_EQ(steps(start), expected);
    // The last write at 96 ms, its own proof of 20 ms and three closing read-backs of 100 ms add
    // up to 416.
    EXPECT_DOUBLE_EQ(millisecondsSince(start, now()), 416);
}

TEST_F(SystemOutputRestoreWriterTest, CueVolumeRestoreUsesTheShortRampAndOneReadBack)
{
    setVolume(speakers, 0);
    writer.restoreMuteStateForCue(savedState(SystemOutputMuteRecovery::volume(0.8f)), speakersIdentity());
    std::vector<WriterStep> expected
        = { { "volume", 0.125, 0 }, { "volume", 0.4, 3 }, { "volume", 0.675, 6 }, { "volume", 0.8, 9 } };
    EXPECT_EQ(steps(start), expected);
    // The final write at 9 ms plus one read-back 10 ms later. The regular restore of the same
    // volume takes 356 ms.
    EXPECT_DOUBLE_EQ(millisecondsSince(start, now()), 19);
}

TEST_F(SystemOutputRestoreWriterTest, CueVolumeAndMuteRestoreFollowsTheCurrentMuteState)
{
    const auto& ramp = SystemOutputVolumeRamp::cue;
    struct Case {
        const char* name;
        bool savedMuted;
        bool currentlyMuted;
        std::vector<WriterStep> expected;
    };
    // Gives the three cue ramp steps between two volumes, in either direction, starting at the
    // given time. The final write of the target is left to the caller, because it comes 3 ms after
    // the last step and carries the exact value.
    auto up = [&](float from, float to, double at) {
        std::vector<WriterStep> ramped;
        for (int step = 1; step <= 3; ++step)
            ramped.push_back({ "volume", ramp.value(from, to, step), at + 3.0 * (step - 1) });
        return ramped;
    };
    auto join = [](std::initializer_list<std::vector<WriterStep>> parts) {
        std::vector<WriterStep> all;
        for (const auto& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    // In the first case the volume ramps down and reaches 0 at 9 ms, a 10 ms read-back puts the
    // unmute at 19, and a second one starts the upward ramp at 29, which ends at 38. Where no
    // unmute is needed there is a single ramp, straight from 0.2 to 0.5. A mute write comes first
    // only if the output has to be muted and is not yet.
    const Case cases[] = {
        { "unmute a muted output at silence", false, true,
            join({ up(0.2f, 0, 0), { { "volume", 0, 9 }, { "mute", 0, 19 } }, up(0, 0.5f, 29),
                { { "volume", 0.5, 38 } } }) },
        { "an unmuted output only moves its volume", false, false, join({ up(0.2f, 0.5f, 0), { { "volume", 0.5, 9 } } }) },
        { "mute first, then move the volume", true, false,
            join({ { { "mute", 1, 0 } }, up(0.2f, 0.5f, 10), { { "volume", 0.5, 19 } } }) },
        { "an output that is muted already is not muted again", true, true,
            join({ up(0.2f, 0.5f, 0), { { "volume", 0.5, 9 } } }) },
    };
    for (const auto& c : cases) {
        setVolume(speakers, 0.2f);
        setMute(speakers, c.currentlyMuted);
        // All cases share one model and one clock, so the log is emptied and a new starting time
        // taken for each. Otherwise the writes of the previous case would be counted again.
        model->clearWrites();
        auto begin = now();
        writer.restoreMuteStateForCue(
            savedState(SystemOutputMuteRecovery::volumeAndMute(0.5f, c.savedMuted)), speakersIdentity());
        EXPECT_EQ(steps(begin), c.expected) << c.name;
        // The closing proof: one read-back 10 ms after the last verified write's own read-back.
        EXPECT_DOUBLE_EQ(millisecondsSince(begin, now()), c.expected.back().atMs + 20) << c.name;
        EXPECT_EQ(storedVolume(speakers), 0.5f);
        EXPECT_EQ(storedMute(speakers), c.savedMuted);
    }
}

TEST_F(SystemOutputRestoreWriterTest, AWriterRefusesADeviceWithAnotherUIDBeforeAnyWrite)
{
    auto state = savedState(SystemOutputMuteRecovery::volume(0.8f), "USBHeadsetDevice");
    // The message names the ID of the device passed in, not the ID 0 held by the saved state.
    auto id = std::to_string(speakers);
    EXPECT_CORE_AUDIO_ERROR(writer.restoreMuteState(state, speakersIdentity()), Kind::deviceNotFound,
        "Audio device not found: output UID USBHeadsetDevice at ID " + id);
    EXPECT_CORE_AUDIO_ERROR(writer.restoreMuteStateForCue(state, speakersIdentity()), Kind::deviceNotFound,
        "Audio device not found: cue output UID USBHeadsetDevice at ID " + id);
    EXPECT_TRUE(model->writes().empty());
    // The saved UID is compared with the one in the identity, so the refusal needs no read from
    // the device either.
    EXPECT_TRUE(model->reads().empty());
}

TEST_F(SystemOutputRestoreWriterTest, TheFirstFailedStepEndsTheRestore)
{
    setVolume(speakers, 0);
    // The injected status hits the service call that sets the volume. The mute does not go through
    // that call, so it still succeeds.
    model->injectStatus({ .call = AudioHardwareModel::Call::serviceSetPropertyData, .status = -50 });
    EXPECT_CORE_AUDIO_ERROR(writer.restoreMuteState(savedState(SystemOutputMuteRecovery::volumeAndMute(0.6f, false)),
                                speakersIdentity()),
        Kind::osStatus, "CoreAudio error -50 during setting virtual main volume for device " + std::to_string(speakers) + " to 0.0");
    // The mute went on and was verified; the first volume write failed three times; nothing after.
    auto made = steps(start);
    // One mute write and three attempts at the first volume write. The count is asserted because
    // the next line reads an element.
    ASSERT_EQ(made.size(), 4u);
    EXPECT_EQ(made[0], (WriterStep { "mute", 1, 0 }));
    // The failure is not rolled back: the output stays muted, as the last successful step left it.
    EXPECT_TRUE(storedMute(speakers));
}

TEST_F(SystemOutputRestoreWriterTest, StabilityProofReadsThreeTimes100msApartAndNeverWrites)
{
    // A device that settles half a percent off the saved volume holds it.
    model->scriptReads(speakers, volumeAddress,
        { AudioHardwareModel::ScriptedRead::of(0.505f), AudioHardwareModel::ScriptedRead::of(0.505f),
            AudioHardwareModel::ScriptedRead::of(0.505f) });
    auto state = savedState(SystemOutputMuteRecovery::volume(0.5f));
    // The result holds the verdict, the read-backs made, the read-backs required and the window in
    // microseconds. The first read comes without a wait, so three reads 100 ms apart span 200 ms,
    // or 200000.
    EXPECT_EQ(writer.recoveryTargetIsStable(state, speakersIdentity()),
        (SystemOutputRecoveryStabilityResult { true, 3, 3, 200000 }));
    EXPECT_EQ(readTimes(volumeAddress, start), (std::vector<double> { 0, 100, 200 }));
    EXPECT_TRUE(model->writes().empty());

    struct Case {
        const char* name;
        SystemOutputMuteRecovery saved;
        std::vector<float> volumes;
        std::vector<std::uint32_t> mutes;
        SystemOutputRecoveryStabilityResult expected;
        double elapsedMs;
    };
    // The proof stops at the first read-back that does not match, so the elapsed time is 100 ms
    // for each read-back after the first. In the last case the volume matches twice, but the
    // second mute read does not, which gives two observed read-backs and 100 ms.
    const Case cases[] = {
        { "silence never holds a saved volume", SystemOutputMuteRecovery::volume(0.5f), { 0 }, {},
            { false, 1, 3, 200000 }, 0 },
        { "a change on the third read-back", SystemOutputMuteRecovery::volume(0.5f), { 0.5f, 0.5f, 0.7f }, {},
            { false, 3, 3, 200000 }, 200 },
        { "a mute that holds", SystemOutputMuteRecovery::mute(true), {}, { 1, 1, 1 }, { true, 3, 3, 200000 }, 200 },
        { "a mute that does not", SystemOutputMuteRecovery::mute(false), {}, { 1 }, { false, 1, 3, 200000 }, 0 },
        { "volume and mute need both", SystemOutputMuteRecovery::volumeAndMute(0.5f, false), { 0.5f, 0.5f },
            { 0, 1 }, { false, 2, 3, 200000 }, 100 },
    };
    for (const auto& c : cases) {
        auto begin = now();
        std::vector<AudioHardwareModel::ScriptedRead> volumes;
        for (auto value : c.volumes)
            volumes.push_back(AudioHardwareModel::ScriptedRead::of(value));
        // Each script holds just as many values as the proof is expected to read.
        model->scriptReads(speakers, volumeAddress, volumes);
        std::vector<AudioHardwareModel::ScriptedRead> mutes;
        for (auto value : c.mutes)
            mutes.push_back(AudioHardwareModel::ScriptedRead::of(value));
        model->scriptReads(speakers, muteAddress, mutes);

        EXPECT_EQ(writer.recoveryTargetIsStable(savedState(c.saved), speakersIdentity()), c.expected) << c.name;
        EXPECT_DOUBLE_EQ(millisecondsSince(begin, now()), c.elapsedMs) << c.name;
    }
    EXPECT_TRUE(model->writes().empty());
}

TEST_F(SystemOutputRestoreWriterTest, StabilityProofThrowsReadFailuresAndRecycledNumbers)
{
    auto id = std::to_string(speakers);
    // A read that fails is thrown to the caller and not reported as an unstable target, so a false
    // result means that a value was really read and did not match.
    model->scriptReads(speakers, muteAddress, { AudioHardwareModel::ScriptedRead::failure(-50) });
    EXPECT_CORE_AUDIO_ERROR(writer.recoveryTargetIsStable(savedState(SystemOutputMuteRecovery::mute(false)), speakersIdentity()),
        Kind::osStatus, "CoreAudio error -50 during getting output mute state for device " + id);

    // The first UID read matches and the error arises at the second, which shows that the UID is
    // queried again within one proof.
    model->scriptReads(speakers, uidAddress,
        { AudioHardwareModel::ScriptedRead::of(platform::AudioStringValue { "BuiltInSpeakerDevice" }),
            AudioHardwareModel::ScriptedRead::of(platform::AudioStringValue { "" }) });
    EXPECT_CORE_AUDIO_ERROR(writer.recoveryTargetIsStable(savedState(SystemOutputMuteRecovery::volume(0.5f)), speakersIdentity()),
        Kind::osStatus, "CoreAudio error 2003329396 during querying persistent UID for output device " + id);

    // The device number now answers with another device's UID. The error names both UIDs, so a log
    // shows that the ID was reused and not merely lost.
    model->scriptReads(speakers, uidAddress,
        { AudioHardwareModel::ScriptedRead::of(platform::AudioStringValue { "Other" }) });
    EXPECT_CORE_AUDIO_ERROR(writer.recoveryTargetIsStable(savedState(SystemOutputMuteRecovery::mute(false)), speakersIdentity()),
        Kind::deviceNotFound, "Audio device not found: output UID BuiltInSpeakerDevice at recycled ID " + id + " (now Other)");
    EXPECT_TRUE(model->writes().empty());
}

TEST(SystemOutputRecoveryDiagnosticsTest, RecoveryFieldsPerMethodWithThreeDecimalVolumes)
{
    // Builds the state by hand because savedState leaves the owners empty, and the owner count is
    // one of the fields checked here.
    auto owned = [](SystemOutputMuteRecovery recovery, std::initializer_list<const char*> owners) {
        SystemOutputMuteRecoveryState state { "uid", 7, recovery, {} };
        for (const auto* owner : owners)
            state.owners.insert({ owner });
        return state;
    };
    EXPECT_EQ(recoveryDiagnosticFields(owned(SystemOutputMuteRecovery::volume(0.3f), {})),
        (AudioDiagnosticFields { { "method", "volume" }, { "ownerCount", "0" }, { "restoreVolume", "0.300" } }));
    // The method is called mute_property here, whereas the journal file calls it mute. Only the
    // values that belong to a method are listed, so there is no restoreVolume.
    EXPECT_EQ(recoveryDiagnosticFields(owned(SystemOutputMuteRecovery::mute(true), { "session:A", "session:B" })),
        (AudioDiagnosticFields { { "method", "mute_property" }, { "ownerCount", "2" }, { "restoreMuted", "true" } }));
    EXPECT_EQ(recoveryDiagnosticFields(owned(SystemOutputMuteRecovery::volumeAndMute(1.0f, false), { "session:A" })),
        (AudioDiagnosticFields { { "method", "volume_and_mute" }, { "ownerCount", "1" }, { "restoreVolume", "1.000" },
            { "restoreMuted", "false" } }));
    // Rounded to three places from the float's own value.
    EXPECT_EQ(recoveryDiagnosticFields(owned(SystemOutputMuteRecovery::volume(0.0125f), {})).at("restoreVolume"), "0.013");
    // 0.6665 has no exact float; the nearest one is just below it, about 0.66649997, so it rounds
    // down. The nearest float to 0.0125 is slightly above, which is why that one goes up to 0.013.
    EXPECT_EQ(recoveryDiagnosticFields(owned(SystemOutputMuteRecovery::volume(0.6665f), {})).at("restoreVolume"), "0.666");
    EXPECT_EQ(recoveryDiagnosticFields(owned(SystemOutputMuteRecovery::volume(0.0f), {})).at("restoreVolume"), "0.000");
}

TEST(SystemOutputRecoveryDiagnosticsTest, ReadOnlyFieldsComeFromTheConstantsAndMergeInOrder)
{
    AudioDiagnosticFields base { { "halWrites", "0" }, { "stableReadbacksRequired", "3" },
        { "stableReadbackWindowMs", "200" } };
    // Without a result the field for observed read-backs is left out altogether and not set to 0.
    EXPECT_EQ(readOnlyRecoveryDiagnosticFields(std::nullopt), base);
    // The required count and window are the proof's, whatever the result says.
    auto withResult = readOnlyRecoveryDiagnosticFields(SystemOutputRecoveryStabilityResult { false, 2, 5, 1000 });
    // Only the observed count is taken from the result. Its 5 and 1000 do not appear, and the
    // fields keep 3 and 200.
    base["stableReadbacksObserved"] = "2";
    EXPECT_EQ(withResult, base);

    // A later group wins where keys repeat: pendingRecoveries goes from 0 to 2, and keys found in
    // just one group are kept.
    auto merged = mergedDiagnosticFields({ { { "method", "volume" }, { "pendingRecoveries", "0" } },
        { { "ownerlessActiveRecovery", "true" }, { "pendingRecoveries", "2" } } });
    EXPECT_EQ(merged,
        (AudioDiagnosticFields { { "method", "volume" }, { "ownerlessActiveRecovery", "true" }, { "pendingRecoveries", "2" } }));
}

/*
 * Checks reading, writing and proving the output volume and mute against a model of the audio
 * hardware and a clock the tests can measure exactly. A device is named by its number together
 * with its persistent UID, and guarded operations compare the UID again because numbers can pass
 * to other devices. Tests script the answers to coming reads or inject failing statuses, then
 * check the error text, the recorded reads and writes, and the elapsed time. Scripted answers are
 * used up in order, after which the model answers from its own state.
 */
#include "DictationCore/AudioOutput/SystemOutputHardwareAccess.h"

#include "SystemOutputTestSupport.h"

#include <cmath>
#include <limits>

using namespace orvek;
using namespace orvek::testing;
using Kind = CoreAudioError::Kind;
namespace Status = platform::AudioHardwareStatus;

namespace {

// Adds device set-ups to the shared fixture, which supplies the model, the access object under
// test and the speakers.
class SystemOutputHardwareAccessTest : public SystemOutputFixture {
protected:
    // Gives the speakers' number to another device, as the hardware does once a device is gone.
    void recycleSpeakersNumber()
    {
        // The old device has to go first, since the new one takes over the same number. Its volume
        // of 0.9 differs from the values the tests try to write, so a stray write would be
        // visible.
        model->removeDevice(speakers);
        model->addDevice({ .id = speakers,
            .uid = "USBHeadsetDevice",
            .outputStreams = { { 2, fourCC("hdph") } },
            .volume = 0.9f,
            .muted = false });
    }

    // Adds a device with an input half, an output half or both, as a headset may show up in the
    // system. The transport defaults to classic Bluetooth; tests pass another code for Bluetooth
    // LE or USB.
    AudioObjectID addBluetooth(std::string uid, std::string name, bool withInput, bool withOutput,
        std::optional<std::string> modelUID = std::nullopt, platform::FourCharCode transport = fourCC("blue"))
    {
        AudioHardwareModel::DeviceSetup setup { .uid = std::move(uid),
            .name = std::move(name),
            .modelUID = std::move(modelUID),
            .transportType = transport };
        if (withInput)
            setup.inputStreams = { { 1, fourCC("micr") } };
        if (withOutput)
            setup.outputStreams = { { 2, fourCC("hdph") } };
        return model->addDevice(setup);
    }
};

} // namespace

TEST_F(SystemOutputHardwareAccessTest, VolumeMatchRule)
{
    struct Case {
        float target;
        float readBack;
        bool matches;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A target of 0 needs an exact 0, so a millionth either way fails. Other targets accept a
    // difference up to about 0.01: 0.509 matches 0.5 and 0.511 does not. A negative target accepts
    // silence, and a read-back that is not a number never matches.
    const Case cases[] = {
        { 0, 0, true },
        { 0, 0.000001f, false },
        { 0, -0.000001f, false },
        { 0.5f, 0.509f, true },
        { 0.5f, 0.491f, true },
        { 0.5f, 0.511f, false },
        { 0.5f, 0.505f, true },
        // Within 0.01, but silence never counts as a quiet non-zero volume.
        { 0.005f, 0, false },
        { 0.005f, -0.001f, false },
        { 0.005f, 0.004f, true },
        { -0.005f, 0, true },
        { 0.5f, nan, false },
        { 0, nan, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SystemOutputHardwareAccess::volumeMatches(c.target, c.readBack), c.matches)
            << "target " << c.target << " read-back " << c.readBack;
}

TEST_F(SystemOutputHardwareAccessTest, GuardedReadsAndWritesCheckTheUIDAroundEveryAccess)
{
    auto device = speakersIdentity();
    EXPECT_EQ(access.getVirtualMainVolume(device), 0.5f);
    EXPECT_FALSE(access.getOutputMute(device));
    access.setVirtualMainVolume(device, 0.25f);
    EXPECT_EQ(storedVolume(speakers), 0.25f);

    // Each getter reads the UID before and after its value; the setter reads it before.
    auto uidReads = readsOf(uidAddress);
    // Two getters with two UID reads each, plus one for the setter, make five.
    EXPECT_EQ(uidReads.size(), 5u);
    // Stops the test here if the count is wrong, because the next line indexes the list.
    ASSERT_EQ(model->writes().size(), 1u);
    // Volume goes through the audio service's functions, unlike mute, which is written on the
    // device object itself.
    EXPECT_TRUE(model->writes()[0].throughService);
}

TEST_F(SystemOutputHardwareAccessTest, ARecycledDeviceNumberIsDetectedAndNothingIsWritten)
{
    // Taken before the number is recycled, so it pairs the number with the UID of the device that
    // is gone.
    auto device = speakersIdentity();
    recycleSpeakersNumber();
    // The same text is expected from the operations below, whether they read, write or verify: it
    // names the UID looked for, the number, and the UID now found there.
    auto expected = "Audio device not found: output UID BuiltInSpeakerDevice at recycled ID " + std::to_string(speakers)
        + " (now USBHeadsetDevice)";

    EXPECT_CORE_AUDIO_ERROR(access.validateOutputDeviceIdentity(device), Kind::deviceNotFound, expected);
    EXPECT_CORE_AUDIO_ERROR(access.getVirtualMainVolume(device), Kind::deviceNotFound, expected);
    EXPECT_CORE_AUDIO_ERROR(access.getOutputMute(device), Kind::deviceNotFound, expected);
    EXPECT_CORE_AUDIO_ERROR(access.setVirtualMainVolume(device, 0), Kind::deviceNotFound, expected);
    // Here the identity error also comes through the retrying operations unchanged, and is not
    // replaced by a verification error.
    EXPECT_CORE_AUDIO_ERROR(access.setVirtualMainVolumeAndVerify(device, 0, 1, 10ms), Kind::deviceNotFound, expected);
    EXPECT_CORE_AUDIO_ERROR(access.setOutputMuteAndVerify(device, true, 1, 10ms), Kind::deviceNotFound, expected);
    EXPECT_CORE_AUDIO_ERROR(
        access.verifyOutputVolumeAndMute(device, 0, true, 1, 10ms), Kind::deviceNotFound, expected);

    EXPECT_TRUE(model->writes().empty());
    // These are the new device's own initial values, still as they were when it was added.
    EXPECT_EQ(storedVolume(speakers), 0.9f);
    EXPECT_FALSE(storedMute(speakers));
}

TEST_F(SystemOutputHardwareAccessTest, ANumberThatChangesHandsDuringAProofIsNotWrittenAgain)
{
    // The first read-back finds another device behind the number: each later attempt refuses it
    // before writing.
    auto device = speakersIdentity();
    // The answers serve the UID reads in order. The first passes the check before the write, the
    // second fails the read-back, and the last two refuse the second and third attempts before
    // they write.
    model->scriptReads(speakers, uidAddress,
        { AudioHardwareModel::ScriptedRead::of(platform::AudioStringValue { "BuiltInSpeakerDevice" }),
            AudioHardwareModel::ScriptedRead::of(platform::AudioStringValue { "USBHeadsetDevice" }),
            AudioHardwareModel::ScriptedRead::of(platform::AudioStringValue { "USBHeadsetDevice" }),
            AudioHardwareModel::ScriptedRead::of(platform::AudioStringValue { "USBHeadsetDevice" }) });
    EXPECT_CORE_AUDIO_ERROR(access.setVirtualMainVolumeAndVerify(device, 0.3f, 1, 10ms), Kind::deviceNotFound,
        "Audio device not found: output UID BuiltInSpeakerDevice at recycled ID " + std::to_string(speakers)
            + " (now USBHeadsetDevice)");
    // Only the first attempt got as far as writing.
    EXPECT_EQ(model->writes().size(), 1u);
}

TEST_F(SystemOutputHardwareAccessTest, UIDReadsHideTheHardwareStatus)
{
    // One device has no UID property at all and the other an empty UID; both are to fail just like
    // a read that returns an error.
    auto quiet = model->addDevice({ .outputStreams = { { 2, fourCC("spkr") } } });
    auto empty = model->addDevice({ .uid = "", .outputStreams = { { 2, fourCC("spkr") } } });
    // Used up by one call, so the read after the loop succeeds again. The speakers come first in
    // the loop and take it.
    model->injectStatus({ .call = AudioHardwareModel::Call::getPropertyData,
        .object = speakers,
        .selector = platform::AudioSelector::deviceUID,
        .status = -50,
        .times = 1 });
    // The three causes give one and the same error code, and the injected -50 appears nowhere in
    // the text.
    for (auto device : { speakers, quiet, empty }) {
        EXPECT_CORE_AUDIO_ERROR(access.queryOutputDeviceUID(device), Kind::osStatus,
            "CoreAudio error 2003329396 during querying persistent UID for output device " + std::to_string(device));
    }
    EXPECT_EQ(access.queryOutputDeviceUID(speakers), "BuiltInSpeakerDevice");
}

TEST_F(SystemOutputHardwareAccessTest, VolumeAndMuteFailuresNameTheOperation)
{
    auto device = speakersIdentity();
    auto id = std::to_string(speakers);
    // Here the status reaches the caller unchanged, together with the operation, the device and,
    // for a write, the value.
    model->injectStatus({ .call = AudioHardwareModel::Call::serviceSetPropertyData, .status = -50, .times = 1 });
    EXPECT_CORE_AUDIO_ERROR(access.setVirtualMainVolume(device, 0.25f), Kind::osStatus,
        "CoreAudio error -50 during setting virtual main volume for device " + id + " to 0.25");
    model->injectStatus({ .call = AudioHardwareModel::Call::serviceGetPropertyData, .status = -50, .times = 1 });
    EXPECT_CORE_AUDIO_ERROR(access.getVirtualMainVolume(device), Kind::osStatus,
        "CoreAudio error -50 during getting virtual main volume for device " + id);
    // The selector limits the fault to the mute property. UID reads use the same call, and without
    // the limit the identity check before the mute read would take the fault.
    model->injectStatus({ .call = AudioHardwareModel::Call::getPropertyData,
        .selector = platform::AudioSelector::mute,
        .status = -50,
        .times = 1 });
    EXPECT_CORE_AUDIO_ERROR(access.getOutputMute(device), Kind::osStatus,
        "CoreAudio error -50 during getting output mute state for device " + id);
}

TEST_F(SystemOutputHardwareAccessTest, MissingServiceFunctionsMakeVolumeOperationsUnsupported)
{
    // Takes away the service's three functions, so the volume operations fail while resolving
    // them, before anything reaches a device.
    model->setServiceFunctionAvailable(AudioHardwareModel::Call::serviceGetPropertyData, false);
    model->setServiceFunctionAvailable(AudioHardwareModel::Call::serviceSetPropertyData, false);
    model->setServiceFunctionAvailable(AudioHardwareModel::Call::serviceIsPropertySettable, false);
    auto device = speakersIdentity();
    auto id = std::to_string(speakers);
    EXPECT_CORE_AUDIO_ERROR(access.getVirtualMainVolume(device), Kind::osStatus,
        "CoreAudio error 1970171760 during resolving virtual main volume getter for device " + id);
    EXPECT_CORE_AUDIO_ERROR(access.setVirtualMainVolume(device, 0), Kind::osStatus,
        "CoreAudio error 1970171760 during resolving virtual main volume setter for device " + id);
    // Asking whether a property can be set never throws here: the answer is no, and the reason
    // goes to the log.
    EXPECT_FALSE(access.isOutputPropertySettable(speakers, platform::AudioSelector::virtualMainVolume, "volume"));
    EXPECT_TRUE(logged("[CoreAudio] event=output_property_settable_query_failed device_id=[omitted] "
                       "method=[omitted] selector=[omitted] reason=service_symbol_unavailable"));
    // The hardware mute does not depend on the service.
    EXPECT_TRUE(access.isOutputPropertySettable(speakers, platform::AudioSelector::mute, "volume"));
    EXPECT_TRUE(model->writes().empty());
}

TEST_F(SystemOutputHardwareAccessTest, SettableTestsAnswerYesOnlyForAWritableProperty)
{
    // Two ways of not being settable: this device has a volume that is marked read-only, while the
    // next has neither volume nor mute.
    auto fixedVolume = model->addDevice({ .uid = "fixed", .outputStreams = { { 2, fourCC("spkr") } }, .volume = 1.0f });
    model->setSettable(fixedVolume, volumeAddress, false);
    auto noControls = model->addDevice({ .uid = "bare", .outputStreams = { { 2, fourCC("spkr") } } });
    using platform::AudioSelector::mute;
    using platform::AudioSelector::virtualMainVolume;

    EXPECT_TRUE(access.isOutputPropertySettable(speakers, virtualMainVolume, "volume"));
    EXPECT_TRUE(access.isOutputPropertySettable(speakers, mute, "volume"));
    EXPECT_FALSE(access.isOutputPropertySettable(fixedVolume, virtualMainVolume, "volume"));
    EXPECT_FALSE(access.isOutputPropertySettable(noControls, virtualMainVolume, "volume"));
    EXPECT_FALSE(access.isOutputPropertySettable(noControls, mute, "volume"));
    // A failing query counts as not settable. The same question about the same device was answered
    // yes above.
    model->injectStatus({ .call = AudioHardwareModel::Call::isPropertySettable, .status = -50, .times = 1 });
    EXPECT_FALSE(access.isOutputPropertySettable(speakers, mute, "volume"));
    EXPECT_TRUE(logged("[CoreAudio] event=output_property_not_settable device_id=[omitted] method=[omitted] "
                       "selector=[omitted] status=[omitted]"));
}

TEST_F(SystemOutputHardwareAccessTest, SetAndVerifyMakesThreeAttempts20msApartAndReportsTheObservedValue)
{
    // The device keeps answering 0.3 whatever is written.
    model->scriptReads(speakers, volumeAddress,
        { AudioHardwareModel::ScriptedRead::of(0.3f), AudioHardwareModel::ScriptedRead::of(0.3f),
            AudioHardwareModel::ScriptedRead::of(0.3f) });
    // One matching read-back would be enough for success, and none comes. The error quotes the
    // target and the last observed value.
    EXPECT_CORE_AUDIO_ERROR(access.setVirtualMainVolumeAndVerify(speakersIdentity(), 0.8f, 1, 10ms), Kind::osStatus,
        "CoreAudio error 2003329396 during verifying virtual main volume for device " + std::to_string(speakers)
            + ": target 0.8, observed Optional(0.3)");

    auto writes = model->writes();
    ASSERT_EQ(writes.size(), 3u);
    // Write, 10 ms read-back delay, 20 ms pause before the next attempt.
    EXPECT_DOUBLE_EQ(millisecondsSince(start, writes[0].time), 0);
    // An attempt costs its 10 ms read-back delay and the 20 ms pause after it, so writes fall at
    // 0, 30 and 60 ms.
    EXPECT_DOUBLE_EQ(millisecondsSince(start, writes[1].time), 30);
    EXPECT_DOUBLE_EQ(millisecondsSince(start, writes[2].time), 60);
    // The last write at 60 ms is followed by its 10 ms delay only; there is no pause once the
    // attempts are used up.
    EXPECT_DOUBLE_EQ(millisecondsSince(start, now()), 70);
    EXPECT_TRUE(logged("[CoreAudio] event=output_volume_verification_mismatch device_id=[omitted] "
                       "attempt=[omitted] readback=[omitted] target=[omitted] observed=[omitted]"));
}

TEST_F(SystemOutputHardwareAccessTest, SetAndVerifyReportsTheReadErrorOfTheLastAttempt)
{
    // Two mismatches and then a failed read: the error thrown is the read's own, not the mismatch
    // seen before it.
    model->scriptReads(speakers, volumeAddress,
        { AudioHardwareModel::ScriptedRead::of(0.3f), AudioHardwareModel::ScriptedRead::of(0.3f),
            AudioHardwareModel::ScriptedRead::failure(-50) });
    EXPECT_CORE_AUDIO_ERROR(access.setVirtualMainVolumeAndVerify(speakersIdentity(), 0.8f, 1, 10ms), Kind::osStatus,
        "CoreAudio error -50 during getting virtual main volume for device " + std::to_string(speakers));
    EXPECT_TRUE(logged("[CoreAudio] event=output_volume_verification_attempt_failed device_id=[omitted] "
                       "attempt=[omitted] target=[omitted] error=[omitted]"));

    // A read error on an earlier attempt is forgotten when the last attempt ends in a mismatch.
    model->clearWrites();
    model->scriptReads(speakers, volumeAddress,
        { AudioHardwareModel::ScriptedRead::failure(-50), AudioHardwareModel::ScriptedRead::of(0.3f),
            AudioHardwareModel::ScriptedRead::of(0.4f) });
    // The observed value is 0.4 from the third attempt, not the 0.3 of the second.
    EXPECT_CORE_AUDIO_ERROR(access.setVirtualMainVolumeAndVerify(speakersIdentity(), 0.8f, 1, 10ms), Kind::osStatus,
        "CoreAudio error 2003329396 during verifying virtual main volume for device " + std::to_string(speakers)
            + ": target 0.8, observed Optional(0.4)");
}

TEST_F(SystemOutputHardwareAccessTest, SetAndVerifyNeedsConsecutiveMatchingReadBacks)
{
    // Empty readBacks leave the model to answer with the volume just written, so the first attempt
    // succeeds.
    struct Case {
        int stableReadCount;
        std::vector<float> readBacks;
        std::size_t writes;
        std::vector<double> readTimes; // of the volume read-backs, ms after the first write
    };
    // Reads come 25 ms apart, the first one 25 ms after the write. In the last case the read at 50
    // ms mismatches, the pause puts the second write at 70 ms, and its two reads follow at 95 and
    // 120 ms.
    const Case cases[] = {
        // Zero and negative counts behave as one.
        { 0, {}, 1, { 25 } },
        { -3, {}, 1, { 25 } },
        { 3, {}, 1, { 25, 50, 75 } },
        // A mismatch between matches starts a new attempt, which again needs two in a row.
        { 2, { 0.8f, 0.3f, 0.8f, 0.8f }, 2, { 25, 50, 95, 120 } },
    };
    for (const auto& c : cases) {
        // The cases share one model, so earlier writes and reads are dropped before counting.
        model->clearWrites();
        model->clearReads();
        // The first write happens without delay, so this moment serves as the zero of the expected
        // read times.
        auto begin = now();
        std::vector<AudioHardwareModel::ScriptedRead> script;
        for (auto value : c.readBacks)
            script.push_back(AudioHardwareModel::ScriptedRead::of(value));
        model->scriptReads(speakers, volumeAddress, script);

        access.setVirtualMainVolumeAndVerify(speakersIdentity(), 0.8f, c.stableReadCount, 25ms);

        EXPECT_EQ(model->writes().size(), c.writes) << c.stableReadCount;
        EXPECT_EQ(readTimes(volumeAddress, begin), c.readTimes) << c.stableReadCount;
        EXPECT_EQ(storedVolume(speakers), 0.8f);
    }
}

TEST_F(SystemOutputHardwareAccessTest, MuteSetAndVerifyWritesThroughTheObjectAndReportsItsTexts)
{
    auto id = std::to_string(speakers);
    // Two matching read-backs are asked for, yet one write is enough: reading again does not write
    // again.
    access.setOutputMuteAndVerify(speakersIdentity(), true, 2, 10ms);
    EXPECT_TRUE(storedMute(speakers));
    ASSERT_EQ(model->writes().size(), 1u);
    EXPECT_FALSE(model->writes()[0].throughService);
    // On the hardware side mute is a 32-bit integer, with 1 for muted, and not a boolean.
    EXPECT_EQ(model->writes()[0].value, platform::AudioPropertyValue { std::uint32_t { 1 } });

    // A mute that does not take.
    model->clearWrites();
    // The device keeps answering muted while false is written, once for each of the three
    // attempts.
    model->scriptReads(speakers, muteAddress,
        { AudioHardwareModel::ScriptedRead::of(std::uint32_t { 1 }), AudioHardwareModel::ScriptedRead::of(std::uint32_t { 1 }),
            AudioHardwareModel::ScriptedRead::of(std::uint32_t { 1 }) });
    EXPECT_CORE_AUDIO_ERROR(access.setOutputMuteAndVerify(speakersIdentity(), false, 1, 10ms), Kind::osStatus,
        "CoreAudio error 2003329396 during verifying output mute for device " + id
            + ": target false, observed Optional(true)");
    EXPECT_EQ(model->writes().size(), 3u);
    EXPECT_TRUE(logged("[CoreAudio] event=output_mute_property_verification_mismatch device_id=[omitted] "
                       "attempt=[omitted] readback=[omitted] target=[omitted] observed=[omitted]"));

    // A write that fails every time.
    model->injectStatus({ .call = AudioHardwareModel::Call::setPropertyData, .status = -50 });
    // When the writes themselves fail, the error is that of the write and includes the value that
    // was to be set.
    EXPECT_CORE_AUDIO_ERROR(access.setOutputMuteAndVerify(speakersIdentity(), true, 1, 10ms), Kind::osStatus,
        "CoreAudio error -50 during setting output mute for device " + id + " to true");
    EXPECT_TRUE(logged("[CoreAudio] event=output_mute_property_verification_attempt_failed device_id=[omitted] "
                       "attempt=[omitted] target=[omitted] error=[omitted]"));
}

TEST_F(SystemOutputHardwareAccessTest, VerifyingVolumeAndMuteOnlyReadsAndStopsAtTheFirstMismatch)
{
    // Three rounds are asked for, with a 100 ms delay before each, the first included. That makes
    // 300 ms and three reads of each property.
    access.verifyOutputVolumeAndMute(speakersIdentity(), 0.5f, false, 3, 100ms);
    EXPECT_DOUBLE_EQ(millisecondsSince(start, now()), 300);
    EXPECT_EQ(readsOf(volumeAddress).size(), 3u);
    EXPECT_EQ(readsOf(muteAddress).size(), 3u);

    auto before = now();
    // Mute matches in the first round and differs in the second. The volume is not scripted and
    // keeps matching, so the error shows that both values are reported even when only one is
    // wrong.
    model->scriptReads(speakers, muteAddress,
        { AudioHardwareModel::ScriptedRead::of(std::uint32_t { 0 }), AudioHardwareModel::ScriptedRead::of(std::uint32_t { 1 }) });
    EXPECT_CORE_AUDIO_ERROR(access.verifyOutputVolumeAndMute(speakersIdentity(), 0.5f, false, 3, 100ms), Kind::osStatus,
        "CoreAudio error 2003329396 during verifying volume+mute for device " + std::to_string(speakers)
            + ": target volume 0.5, observed Optional(0.5); target mute false, observed Optional(true)");
    // Two rounds of 100 ms: the mismatch ends the check at once, with neither a third round nor a
    // new attempt.
    EXPECT_DOUBLE_EQ(millisecondsSince(before, now()), 200);
    EXPECT_TRUE(model->writes().empty());

    // The fault lasts for one call only, so a repeated round would have succeeded. The error below
    // therefore shows that a failed read is not tried again.
    model->injectStatus({ .call = AudioHardwareModel::Call::serviceGetPropertyData, .status = -50, .times = 1 });
    EXPECT_CORE_AUDIO_ERROR(access.verifyOutputVolumeAndMute(speakersIdentity(), 0.5f, false, 3, 100ms),
        Kind::osStatus, "CoreAudio error -50 during getting virtual main volume for device " + std::to_string(speakers));
}

TEST_F(SystemOutputHardwareAccessTest, DefaultOutputIdentity)
{
    EXPECT_EQ(access.queryDefaultOutputDeviceIdentity(), speakersIdentity());
    // Device number 0 stands for having no default output, which is reported as a missing device
    // and not as a status error.
    model->setDefaultOutputDevice(0);
    EXPECT_CORE_AUDIO_ERROR(
        access.queryDefaultOutputDeviceIdentity(), Kind::deviceNotFound, "Audio device not found: default output device");
    // The default has to be back before the next check, so that the only thing wrong is the
    // injected status.
    model->setDefaultOutputDevice(speakers);
    model->injectStatus({ .call = AudioHardwareModel::Call::getPropertyData,
        .selector = platform::AudioSelector::defaultOutputDevice,
        .status = -50,
        .times = 1 });
    EXPECT_CORE_AUDIO_ERROR(access.queryDefaultOutputDeviceIdentity(), Kind::osStatus,
        "CoreAudio error -50 during querying default output device");
}

TEST_F(SystemOutputHardwareAccessTest, StableDefaultOutputNeedsTwoEqualObservations20msApart)
{
    auto headphones = model->addDevice({ .uid = "Headphones", .outputStreams = { { 2, fourCC("hdph") } } });
    // Builds the scripted answer to a read of the default output device, which is a device number
    // held in a 32-bit integer.
    auto of = [](AudioObjectID device) { return AudioHardwareModel::ScriptedRead::of(std::uint32_t { device }); };
    auto failed = AudioHardwareModel::ScriptedRead::failure(-50);
    // Expected when the last observation could be read but no two neighbouring ones agreed.
    const std::string unstable = "CoreAudio error 2003329396 during default output ID+UID did not remain stable "
                                 "for 2 consecutive observations";
    // Observations replace only the first answers; after them the model reports its real default,
    // the speakers. An empty result means that an error is expected.
    struct Case {
        std::vector<AudioHardwareModel::ScriptedRead> observations;
        std::optional<AudioObjectID> result;
        std::string error;
        double elapsedMs;
    };
    // Elapsed time is 20 ms per gap between observations. Headphones, speakers, speakers is three
    // observations and 40 ms. At most six are made, so giving up takes five gaps or 100 ms, and if
    // the sixth fails to read, its own error is thrown.
    const Case cases[] = {
        { {}, speakers, "", 20 },
        { { of(headphones), of(speakers) }, speakers, "", 40 },
        // A failed observation breaks the run.
        { { of(speakers), failed, of(speakers) }, speakers, "", 60 },
        { { of(speakers), of(headphones), of(speakers), of(headphones), of(speakers), of(headphones) }, std::nullopt,
            unstable, 100 },
        { { of(speakers), of(headphones), of(speakers), of(headphones), of(speakers), failed }, std::nullopt,
            "CoreAudio error -50 during querying default output device", 100 },
    };
    for (const auto& c : cases) {
        auto begin = now();
        // The default output is a property of the system object, not of a device, so the script is
        // attached there.
        model->scriptReads(platform::audioSystemObject, defaultOutputAddress, c.observations);
        if (c.result) {
            EXPECT_EQ(access.queryStableDefaultOutputDeviceIdentity().deviceID, *c.result);
        } else {
            EXPECT_CORE_AUDIO_ERROR(access.queryStableDefaultOutputDeviceIdentity(), Kind::osStatus, c.error);
        }
        EXPECT_DOUBLE_EQ(millisecondsSince(begin, now()), c.elapsedMs);
    }

    // The same number with another UID is another device.
    auto begin = now();
    // The first observation pairs the speakers' number with the UID "Other", so it does not count
    // towards the run. Two more with the real UID are needed, which makes three observations and
    // 40 ms.
    model->scriptReads(speakers, uidAddress,
        { AudioHardwareModel::ScriptedRead::of(platform::AudioStringValue { "Other" }) });
    EXPECT_EQ(access.queryStableDefaultOutputDeviceIdentity(), speakersIdentity());
    EXPECT_DOUBLE_EQ(millisecondsSince(begin, now()), 40);
}

TEST_F(SystemOutputHardwareAccessTest, ASavedUIDResolvesToTheDeviceThatNowCarriesIt)
{
    // Has no UID and is added before the headphones, so the search has to get past a failing UID
    // read.
    auto unreadable = model->addDevice({ .outputStreams = { { 2, fourCC("spkr") } } });
    static_cast<void>(unreadable);
    auto headphones = model->addDevice({ .uid = "Headphones", .outputStreams = { { 2, fourCC("hdph") } } });
    auto devicesAddress = AudioPropertyAddress { platform::AudioSelector::devices, platform::AudioScope::global };

    // The last known number still carries the UID: no list is read.
    EXPECT_EQ(access.resolveOutputDeviceIdentity("Headphones", headphones),
        (SystemOutputDeviceIdentity { headphones, "Headphones" }));
    // Checked before the lookups below, which do read the list.
    EXPECT_TRUE(readsOf(devicesAddress).empty());
    // A stale or unknown number: the first listed device with the UID, skipping unreadable UIDs.
    EXPECT_EQ(access.resolveOutputDeviceIdentity("Headphones", speakers),
        (SystemOutputDeviceIdentity { headphones, "Headphones" }));
    // A hint of 0 and one that belongs to no device are handled like a stale one: the search falls
    // back to the list.
    EXPECT_EQ(access.resolveOutputDeviceIdentity("Headphones", 0), (SystemOutputDeviceIdentity { headphones, "Headphones" }));
    EXPECT_EQ(access.resolveOutputDeviceIdentity("Headphones", 999), (SystemOutputDeviceIdentity { headphones, "Headphones" }));
    // The hint names a device that exists, but its UID differs, so it must not be returned in
    // place of the one asked for.
    EXPECT_CORE_AUDIO_ERROR(access.resolveOutputDeviceIdentity("Gone", speakers), Kind::deviceNotFound,
        "Audio device not found: output device UID Gone");

    // Reading the list takes two calls, first its size and then its data. Each has its own error
    // text, so each is made to fail in turn.
    model->injectStatus({ .call = AudioHardwareModel::Call::getPropertyDataSize,
        .selector = platform::AudioSelector::devices,
        .status = -50,
        .times = 1 });
    EXPECT_CORE_AUDIO_ERROR(access.resolveOutputDeviceIdentity("Gone", 0), Kind::osStatus,
        "CoreAudio error -50 during querying audio device list size for output recovery");
    model->injectStatus({ .call = AudioHardwareModel::Call::getPropertyData,
        .selector = platform::AudioSelector::devices,
        .status = -50,
        .times = 1 });
    // Called directly, since the failure of the data read belongs to the list query itself.
    EXPECT_CORE_AUDIO_ERROR(access.queryAllAudioDeviceIDsForRecovery(), Kind::osStatus,
        "CoreAudio error -50 during querying audio device list for output recovery");
}

TEST_F(SystemOutputHardwareAccessTest, TerminalTypesAndModelUIDsNeverFail)
{
    EXPECT_EQ(access.queryOutputStreamTerminalTypes(speakers), (std::vector<std::uint32_t> { fourCC("spkr") }));
    auto twoStreams = model->addDevice(
        { .uid = "two", .outputStreams = { { 2, fourCC("hdph") }, { 2, fourCC("lnou") } } });
    // Takes the terminal type away from the second stream only.
    model->removeProperty(model->streams(twoStreams, platform::AudioScope::output)[1],
        { platform::AudioSelector::terminalType, platform::AudioScope::global });
    // The stream without a terminal type yields 0 in its place and is not left out, so the list
    // still has one entry per output stream.
    EXPECT_EQ(access.queryOutputStreamTerminalTypes(twoStreams), (std::vector<std::uint32_t> { fourCC("hdph"), 0 }));
    auto inputOnly = model->addDevice({ .uid = "mic", .inputStreams = { { 1, fourCC("micr") } } });
    // A device without output streams and a number that belongs to no device both give an empty
    // list instead of an error.
    EXPECT_TRUE(access.queryOutputStreamTerminalTypes(inputOnly).empty());
    EXPECT_TRUE(access.queryOutputStreamTerminalTypes(999).empty());

    // Makes a new device for each call. They share the UID "m", which does not matter because the
    // model UID is looked up by device number.
    auto withModel = [&](std::optional<std::string> modelUID) {
        return model->addDevice({ .uid = "m", .modelUID = std::move(modelUID) });
    };
    EXPECT_EQ(access.queryDeviceModelUID(withModel("AirPods:0x4C")), "AirPods:0x4C");
    // The text "0 0" is treated as no model UID, just like an empty or absent one.
    EXPECT_EQ(access.queryDeviceModelUID(withModel("0 0")), std::nullopt);
    EXPECT_EQ(access.queryDeviceModelUID(withModel("")), std::nullopt);
    EXPECT_EQ(access.queryDeviceModelUID(withModel(std::nullopt)), std::nullopt);
}

TEST_F(SystemOutputHardwareAccessTest, BluetoothDirectionalUIDStem)
{
    using Access = SystemOutputHardwareAccess;
    // The input and output halves of one headset give the same stem, which is what lets them be
    // paired.
    EXPECT_EQ(Access::bluetoothDirectionalUIDStem("00-1A-7D:input"), "00-1A-7D");
    EXPECT_EQ(Access::bluetoothDirectionalUIDStem("00-1A-7D:output"), "00-1A-7D");
    // ":input" is tested first and only one suffix is taken off.
    EXPECT_EQ(Access::bluetoothDirectionalUIDStem("00-1A-7D:output:input"), "00-1A-7D:output");
    EXPECT_EQ(Access::bluetoothDirectionalUIDStem("00-1A-7D:input:output"), "00-1A-7D:input");
    EXPECT_EQ(Access::bluetoothDirectionalUIDStem("00-1A-7D"), std::nullopt);
    // The suffix is compared with its case, so a capital letter means there is no stem.
    EXPECT_EQ(Access::bluetoothDirectionalUIDStem("00-1A-7D:Input"), std::nullopt);
}

TEST_F(SystemOutputHardwareAccessTest, BluetoothInputCompanionRules)
{
    struct Case {
        const char* name;
        // Run only once the case has its own model. The builder adds the devices to it and returns
        // the identity of the output half.
        std::function<SystemOutputDeviceIdentity()> build;
        platform::FourCharCode transport;
        bool expected;
    };
    auto device = [](AudioObjectID id, std::string uid) { return SystemOutputDeviceIdentity { id, std::move(uid) }; };
    const Case cases[] = {
        { "stems pair even with different names",
            [&] {
                // The UIDs share the stem "AA-BB", which is enough by itself: neither the names
                // nor a model UID have to agree.
                addBluetooth("AA-BB:input", "Headset Microphone", true, false);
                return device(addBluetooth("AA-BB:output", "Headset", false, true), "AA-BB:output");
            },
            fourCC("blue"), true },
        { "Bluetooth LE pairs the same way",
            [&] {
                addBluetooth("CC-DD:input", "Buds", true, false, std::nullopt, fourCC("blea"));
                return device(addBluetooth("CC-DD:output", "Buds", false, true, std::nullopt, fourCC("blea")),
                    "CC-DD:output");
            },
            fourCC("blea"), true },
        { "same model and name",
            [&] {
                // These UIDs carry no direction suffix, so pairing rests on the model UID and the
                // name together.
                addBluetooth("mic-uid", "AirPods", true, false, "AirPods:0x4C");
                return device(addBluetooth("out-uid", "AirPods", false, true, "AirPods:0x4C"), "out-uid");
            },
            fourCC("blue"), true },
        { "same model, other name",
            [&] {
                // The same model alone is not enough: two units of one model would otherwise be
                // taken for a single headset.
                addBluetooth("mic-uid", "AirPods (2)", true, false, "AirPods:0x4C");
                return device(addBluetooth("out-uid", "AirPods", false, true, "AirPods:0x4C"), "out-uid");
            },
            fourCC("blue"), false },
        { "a model UID of 0 0 never pairs",
            [&] {
                // Names and model UIDs are equal here, but "0 0" identifies no model, so nothing
                // is left to pair on.
                addBluetooth("mic-uid", "Speaker", true, false, "0 0");
                return device(addBluetooth("out-uid", "Speaker", false, true, "0 0"), "out-uid");
            },
            fourCC("blue"), false },
        { "the output's own input half does not count",
            [&] { return device(addBluetooth("EE:output", "Headset", true, true, "H1"), "EE:output"); },
            fourCC("blue"), false },
        { "an input that is not Bluetooth",
            [&] {
                // The stem matches, and only the USB transport of the input rules it out.
                addBluetooth("FF:input", "Headset", true, false, std::nullopt, fourCC("usb "));
                return device(addBluetooth("FF:output", "Headset", false, true), "FF:output");
            },
            fourCC("blue"), false },
        { "a companion without input channels",
            [&] {
                // Carries the input suffix but has output streams only; the streams decide, not
                // the UID.
                addBluetooth("GG:input", "Headset", false, true);
                return device(addBluetooth("GG:output", "Headset", false, true), "GG:output");
            },
            fourCC("blue"), false },
        { "an output that is not Bluetooth",
            [&] {
                // Both devices are added as Bluetooth, so the USB code passed with the question is
                // what turns the answer to no.
                addBluetooth("HH:input", "Headset", true, false);
                return device(addBluetooth("HH:output", "Headset", false, true), "HH:output");
            },
            fourCC("usb "), false },
    };
    for (const auto& c : cases) {
        // Each case on a machine of its own.
        model = std::make_shared<AudioHardwareModel>(clock);
        // The fixture's own access object was made before this model, so a new one is needed to
        // see the devices of this case.
        SystemOutputHardwareAccess fresh(model, model->serviceResolver(), {});
        // Must come after the model is replaced, because the builders add their devices to
        // whatever model is current when they run.
        auto output = c.build();
        EXPECT_EQ(fresh.bluetoothOutputHasInputCompanion(output, c.transport), c.expected) << c.name;
    }
}

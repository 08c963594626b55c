// The minimal microphone recorder over the input unit model: its refusals, the hand-off off the
// audio thread through 64 slots, file writing and its failures, and an idempotent stop that
// processes every buffer handed off before the file closes.
//
// The unit model runs on a clock of its own, so advancing it delivers buffers on the audio thread
// while the recorder's queue (on the test scheduler) stays blocked until the test runs it.

#include "PermissionTestSupport.h"

#include "DictationCore/Capture/PhysicalMicrophoneEngine.h"
#include "OrvekNative/Audio/Microphone.h"
#include "OrvekNative/Shell/LocalError.h"
#include "Platform/AudioEngine/AudioPCMBuffer.h"
#include "Platform/AudioFiles/AudioFile.h"
#include "Platform/AudioHardware/AudioHardwareModel.h"
#include "Platform/AudioHardware/AudioInputUnitModel.h"
#include "Platform/Core/DomainError.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace orvek {
namespace {

using namespace std::chrono_literals;
using platform::AudioInputUnitModel;

// What a recording file received, and the writes that fail.
struct ScriptedFile {
    // Held through a shared pointer that the maker and each writer copy, so the counts can be read
    // after the recorder has let go of its file.
    struct State {
        int files = 0;
        int writes = 0;
        std::vector<std::int64_t> failingWrites; // 1-based
        std::vector<std::uint32_t> written; // frame lengths of the writes that succeeded
        bool creationFails = false;
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    Microphone::MakeFile maker() const
    {
        return [state = state](const std::filesystem::path&, const platform::AudioFormat&) -> Microphone::FileWriter {
            // Read when a file is made, not when `maker()` is called, so a test can make creation
            // fail between two starts of the same recorder. A failed creation is not counted in
            // `files`.
            if (state->creationFails) {
                throw platform::AudioFileError(platform::AudioFileError::Kind::openFailed, "Cannot create the file.");
            }
            ++state->files;
            return [state](const platform::AudioPCMBuffer& buffer) {
                // Failing writes are numbered too, and the count runs on across files. With
                // `failingWrites` = { 2 }, three buffers give `writes` = 3 but only two entries in
                // `written`.
                const int write = ++state->writes;
                if (std::ranges::count(state->failingWrites, write) > 0) {
                    throw platform::AudioFileError(platform::AudioFileError::Kind::writeFailed, "The disk is full.");
                }
                state->written.push_back(buffer.frameLength());
            };
        };
    }
};

// Sets up one two-channel 16 kHz input as the default device. Each test builds its own recorder
// from `environment()` and checks it from both sides: its readings, and the unit instances and
// calls the model saw.
class MicrophoneTest : public ::testing::Test {
protected:
    static constexpr std::uint32_t sliceFrames = 1600; // 100 ms at 16 kHz
    // Has to match the slice: 1600 frames at 16,000 per second last 0.1 s. If one value changes
    // without the other, `deliver(3)` no longer means three buffers.
    static constexpr auto sliceDuration = 100ms;

    MicrophoneTest()
    {
        platform::AudioHardwareModel::DeviceSetup setup;
        setup.uid = "usb-microphone";
        setup.inputStreams = { {} };
        // The device has to be added first, because its id is needed both to make it the default
        // input and to configure the unit for it.
        device = hardware->addDevice(setup);
        hardware->setDefaultInputDevice(device);
        AudioInputUnitModel::DeviceSetup input;
        input.sampleRate = 16'000;
        input.channels = 2;
        input.sliceFrames = sliceFrames;
        // The first channel is louder than the second: the level is the first channel's.
        input.signal = AudioInputUnitModel::Signal::samples({ { 0.5f, -0.5f }, { 0.25f } });
        units->configureDevice(device, input);
    }

    // Runs before the members are destroyed, so wakes still pending on the audio clock are dropped
    // while the unit model is alive.
    ~MicrophoneTest() override { audioClock->cancelAllWakes(); }

    Microphone::Environment environment() const
    {
        // Each call gives a new environment over the same hardware, units and file state, so a
        // test can change its copy, as the CAF test does with `makeFile`, and still observe the
        // shared models.
        Microphone::Environment given;
        given.hardware = hardware;
        given.units = units;
        given.makeFile = file.maker();
        return given;
    }

    // Lets the unit deliver `count` buffers (the queue does not run).
    void deliver(int count) { audioClock->advance(sliceDuration * count); }

    // The declaration order matters, since members are built from top to bottom: the hardware
    // model takes the scheduler's clock, and the unit model takes the hardware and the audio
    // clock.
    platform::TestScheduler scheduler;
    testing::PermissionHost permissions;
    std::shared_ptr<platform::ManualClock> audioClock = std::make_shared<platform::ManualClock>();
    std::shared_ptr<platform::AudioHardwareModel> hardware
        = std::make_shared<platform::AudioHardwareModel>(scheduler.clock());
    std::shared_ptr<AudioInputUnitModel> units = std::make_shared<AudioInputUnitModel>(hardware, audioClock);
    platform::AudioObjectID device = 0;
    ScriptedFile file;
};

// Asserts that `work` throws exactly E with the message `text`.
template <typename E, typename Work>
void expectThrows(Work work, const std::string& text)
{
    // The handler for E comes before the general one because handlers are tried in order; the
    // other way round, an expected error derived from std::exception would be reported as the
    // wrong one.
    try {
        work();
        ADD_FAILURE() << "nothing was thrown, expected: " << text;
    } catch (const E& error) {
        EXPECT_EQ(std::string(error.what()), text);
    } catch (const std::exception& other) {
        ADD_FAILURE() << "another error: " << other.what();
    }
}

TEST_F(MicrophoneTest, WithoutTheGrantItRefusesBeforeTouchingTheInput)
{
    struct Row {
        const char* word;
        platform::StoredPermissionRecord record;
    };
    // The last row holds a word that matches none of the others, and it must be refused like a
    // denial, with the same message.
    const Row rows[] = {
        { "not-determined", { 2, "not-determined", {} } },
        { "denied", { 1, "denied", {} } },
        { "restricted", { 2, "restricted", {} } },
        { "unknown", { 2, "something else", {} } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.word);
        permissions.store->setRecord(platform::StoredPermission::microphone, row.record);
        Microphone microphone(environment());
        expectThrows<LocalError>([&] { microphone.start(std::nullopt); }, Microphone::permissionMessage);
        EXPECT_FALSE(microphone.tapInstalled());
        EXPECT_EQ(units->instancesCreated(), 0u) << "no unit, so no tap";
        // 48,000 is the rate a recorder reports before any start has stored one. The stop below
        // then runs on a recorder that never started and must leave the readings empty.
        EXPECT_EQ(microphone.rate(), 48'000) << "a refusal changes nothing";
        microphone.stop();
        EXPECT_EQ(microphone.frames(), 0);
        EXPECT_FALSE(microphone.failure());
    }
}

TEST_F(MicrophoneTest, AnInputWithoutAUsableFormatOrAUnitThatCannotStartLeavesItStopped)
{
    struct Row {
        const char* name;
        std::function<void()> arrange;
        std::string error;
    };
    // Both formats start from a valid 16 kHz mono description with a single field set to zero, so
    // only that field can be the cause of the refusal.
    platform::AudioStreamDescription silentFormat = platform::AudioFormat::standard(16'000, 1)->streamDescription();
    silentFormat.sampleRate = 0;
    platform::AudioStreamDescription noChannels = platform::AudioFormat::standard(16'000, 1)->streamDescription();
    noChannels.channelsPerFrame = 0;
    const Row rows[] = {
        { "no default input", [&] { hardware->setDefaultInputDevice(platform::audioObjectUnknown); },
            Microphone::noMicrophoneMessage },
        { "rate 0",
            [&] {
                units->scriptReads(platform::AudioUnitPropertyID::streamFormat, platform::AudioUnitScope::input,
                    { { platform::AudioUnitStatus::noError, silentFormat } });
            },
            Microphone::noMicrophoneMessage },
        { "no channel",
            [&] {
                units->scriptReads(platform::AudioUnitPropertyID::streamFormat, platform::AudioUnitScope::input,
                    { { platform::AudioUnitStatus::noError, noChannels } });
            },
            Microphone::noMicrophoneMessage },
        { "unit cannot start",
            [&] {
                units->injectStatus({ AudioInputUnitModel::Call::start, std::nullopt, std::nullopt,
                    platform::AudioUnitStatus::cannotDoInCurrentContext, 1 });
            },
            "the unit's error" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Put back before each row is arranged, because the first row removes the default input
        // and the later ones need it in order to reach their own failure.
        hardware->setDefaultInputDevice(device);
        row.arrange();
        Microphone microphone(environment());
        // The message also picks the branch. The text of the last row is only a marker and is not
        // compared; that row checks the error's domain and code instead.
        if (row.error == Microphone::noMicrophoneMessage) {
            expectThrows<LocalError>([&] { microphone.start(std::nullopt); }, row.error);
            // Still the initial rate: these inputs are refused before the rate is stored, unlike
            // the unit that fails to start.
            EXPECT_EQ(microphone.rate(), 48'000);
        } else {
            try {
                microphone.start(std::nullopt);
                ADD_FAILURE() << "the start did not fail";
            } catch (const platform::DomainError& error) {
                EXPECT_EQ(error.domain(), PhysicalMicrophoneEngine::errorDomain);
                EXPECT_EQ(error.code(), platform::AudioUnitStatus::cannotDoInCurrentContext);
            }
            EXPECT_EQ(microphone.rate(), 16'000) << "the rate is stored before the unit starts";
        }
        EXPECT_FALSE(microphone.tapInstalled());
        EXPECT_EQ(units->liveInstances(), 0u) << "the unit is released";
        deliver(2);
        scheduler.runUntilIdle();
        EXPECT_EQ(microphone.frames(), 0);
        // Scripted reads and injected failures live in the shared unit model, so anything left
        // over would reach the next row's recorder.
        units->clearScripts();
        units->clearInjections();
    }
}

TEST_F(MicrophoneTest, StopRemovesTheTapAndProcessesEveryBufferHandedOffBeforeItReturns)
{
    Microphone microphone(environment());
    // The first buffer's host time is that of its first frame: the unit's start.
    const auto startedAt = static_cast<std::uint64_t>(audioClock->now(platform::ClockKind::uptime).count());
    ASSERT_GT(startedAt, 0u);
    microphone.start(std::nullopt);
    EXPECT_TRUE(microphone.tapInstalled());
    EXPECT_EQ(microphone.rate(), 16'000);
    EXPECT_EQ(units->liveInstances(), 1u);

    deliver(3);
    // The queue has not run: nothing is processed yet.
    EXPECT_EQ(microphone.frames(), 0);
    // The scheduler is not run here, so the three waiting buffers can only be processed by the
    // stop itself: 3 × 1600 = 4800 frames when it returns.
    microphone.stop();
    EXPECT_FALSE(microphone.tapInstalled());
    EXPECT_EQ(units->liveInstances(), 0u);
    EXPECT_EQ(microphone.frames(), 3 * sliceFrames) << "processed within stop()";
    EXPECT_EQ(microphone.firstHostTime(), std::optional<std::uint64_t>(startedAt));
    // The first channel holds 0.5 and -0.5. Both square to 0.25, so the root of their mean is 0.5;
    // the second channel alone would give 0.25.
    EXPECT_FLOAT_EQ(microphone.rms(), 0.5f);
    EXPECT_FALSE(microphone.failure());
    EXPECT_EQ(file.state->files, 0) << "no destination, no file";

    // Nothing arrives any more; a second stop finds nothing to remove or stop.
    const auto delivered = units->slicesDelivered();
    // The call count is compared as well as the slices, so the second stop must not make even one
    // further call on the unit.
    const auto calls = units->calls().size();
    deliver(3);
    scheduler.runUntilIdle();
    microphone.stop();
    EXPECT_EQ(units->slicesDelivered(), delivered);
    EXPECT_EQ(units->calls().size(), calls);
    EXPECT_EQ(microphone.frames(), 3 * sliceFrames);
}

TEST_F(MicrophoneTest, ABlockedQueueDropsTheSixtyFifthBufferAndTheUnitKeepsRunning)
{
    Microphone microphone(environment());
    microphone.start(std::nullopt);
    // One buffer more than there are slots. With the queue blocked no slot is given back, so the
    // last buffer finds none free and is lost, while the 64 × 1600 = 102,400 frames before it are
    // kept.
    deliver(static_cast<int>(Microphone::slotCount) + 1);
    EXPECT_FALSE(microphone.failure()) << "recorded by the queue, which has not run";
    scheduler.runUntilIdle();
    EXPECT_EQ(microphone.frames(), Microphone::slotCount * sliceFrames);
    EXPECT_EQ(microphone.failure(), std::optional<std::string>(Microphone::tooSlowMessage));

    // The slots are free again and the unit still delivers.
    deliver(2);
    scheduler.runUntilIdle();
    EXPECT_EQ(microphone.frames(), (Microphone::slotCount + 2) * sliceFrames);
    // The failure is a reading and not an end: the same unit instance lives on, and the two later
    // buffers bring the count to 66 × 1600 = 105,600 frames.
    EXPECT_EQ(units->liveInstances(), 1u);
    microphone.stop();
}

TEST_F(MicrophoneTest, AFailedWriteIsNotCountedAndLaterBuffersAreStillWritten)
{
    file.state->failingWrites = { 2 };
    Microphone microphone(environment());
    // The scripted maker ignores the path, so nothing is created on disk.
    microphone.start(std::filesystem::path("/unused/audio.caf"));
    deliver(3);
    scheduler.runUntilIdle();
    EXPECT_EQ(file.state->files, 1);
    EXPECT_EQ(file.state->writes, 3);
    EXPECT_EQ(file.state->written, (std::vector<std::uint32_t> { sliceFrames, sliceFrames }));
    // The second of the three writes throws. Its 1600 frames are left out, which gives 3200, and
    // the text of the exception becomes the recorder's failure.
    EXPECT_EQ(microphone.frames(), 2 * sliceFrames);
    EXPECT_EQ(microphone.failure(), std::optional<std::string>("The disk is full."));
    microphone.stop();

    // A file that cannot be created: thrown, the earlier readings stay, the unit is released.
    file.state->creationFails = true;
    expectThrows<platform::AudioFileError>(
        [&] { microphone.start(std::filesystem::path("/unused/again.caf")); }, "Cannot create the file.");
    // The readings are reset only by a start that gets past making its file, so the 3200 frames
    // and the disk message of the previous recording can still be read.
    EXPECT_EQ(microphone.frames(), 2 * sliceFrames);
    EXPECT_EQ(microphone.failure(), std::optional<std::string>("The disk is full."));
    EXPECT_FALSE(microphone.tapInstalled());
    EXPECT_EQ(units->liveInstances(), 0u);

    // A new start resets the readings.
    file.state->creationFails = false;
    file.state->failingWrites.clear();
    microphone.start(std::filesystem::path("/unused/third.caf"));
    EXPECT_EQ(microphone.frames(), 0);
    EXPECT_FALSE(microphone.failure());
    // The scheduler does not run before the stop, so this buffer is processed inside it. The count
    // is 1600 and not 4800, as the reset dropped the earlier frames.
    deliver(1);
    microphone.stop();
    EXPECT_EQ(microphone.frames(), sliceFrames);
}

TEST_F(MicrophoneTest, WithADestinationEveryProcessedFrameIsInTheClosedCAFFile)
{
    testing::TemporaryDirectory folder;
    const auto path = folder / "audio.caf";
    auto given = environment();
    given.makeFile = nullptr; // the real CAF writer
    Microphone microphone(given);
    microphone.start(path);
    // Four buffers go through the queue in the normal way, and the fifth is left for the stop to
    // process. The file must hold both kinds: 5 × 1600 = 8000 frames.
    deliver(4);
    scheduler.runUntilIdle();
    deliver(1);
    microphone.stop();
    EXPECT_EQ(microphone.frames(), 5 * sliceFrames);

    // The recorder still exists here, so the file must have been completed by the stop and not by
    // the recorder's destruction.
    auto written = platform::AudioFile::openForReading(path);
    EXPECT_EQ(written->length(), 5 * sliceFrames);
    EXPECT_EQ(written->processingFormat().sampleRate(), 16'000);
    EXPECT_EQ(written->processingFormat().channelCount(), 2u);
    // A capacity of two limits the read to two frames, enough to see both values of the first
    // channel and the start of the second. The first index below is the channel, the second the
    // frame.
    auto buffer = platform::AudioPCMBuffer::create(written->processingFormat(), 2);
    written->read(*buffer);
    ASSERT_EQ(buffer->frameLength(), 2u);
    EXPECT_EQ(buffer->floatChannelData()[0][0], 0.5f);
    EXPECT_EQ(buffer->floatChannelData()[0][1], -0.5f);
    EXPECT_EQ(buffer->floatChannelData()[1][0], 0.25f);
}

} // namespace
} // namespace orvek

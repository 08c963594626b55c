// The playback side of the PulseAudio back end as the cue player uses it: what a cue's own stream
// does to the device's listeners, and how drains are answered around a flush.

#include "Platform/AudioHardware/AudioHardwarePulse.h"

#include "DictationCore/Runner/DictationCuePhysicalOutputBoundaryMonitor.h"
#include "Platform/Async/SerialQueue.h"
#include "Platform/AudioEngine/AudioFormat.h"
#include "Platform/AudioEngine/FileStreamAudioPlayer.h"
#include "Platform/AudioEngine/OutputStreamAudioPlayer.h"
#include "Platform/AudioHardware/AudioOutputStream.h"
#include "TestSupport/PulseServer.h"
#include "TestSupport/PlayerReadings.h"
#include "TestSupport/SoundFile.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>
#include <vector>

using namespace orvek;
using namespace orvek::platform;
using namespace std::chrono_literals;

namespace {

AudioPropertyAddress outputAddress(FourCharCode selector)
{
    return { selector, AudioScope::global, audioElementMain };
}

// Values set from other threads and waited for with a bound.
template <typename T>
class Awaited {
public:
    void set(T value)
    {
        {
            std::lock_guard lock(m_mutex);
            m_values.push_back(std::move(value));
        }
        m_changed.notify_all();
    }
    // The values once there are `count` of them, or what there is after `bound`.
    std::vector<T> waitFor(std::size_t count, std::chrono::milliseconds bound = 30s)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, bound, [&] { return m_values.size() >= count; });
        return m_values;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<T> m_values;
};

struct FinishDelegate : AudioPlayerDelegate {
    Awaited<bool> finishes;
    void audioPlayerDidFinishPlaying(AudioPlayer&, bool successfully) override { finishes.set(successfully); }
    void audioPlayerDecodeErrorDidOccur(AudioPlayer&, const std::optional<std::string>&) override { }
};

class AudioOutputStreamPulseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hardware = AudioHardwarePulse::create(server.address());
        speaker = readUInt32(*hardware, audioSystemObject, outputAddress(AudioSelector::defaultOutputDevice)).value;
        ASSERT_NE(speaker, audioObjectUnknown);
    }

    std::shared_ptr<AudioOutputStream> startedStream()
    {
        auto format
            = AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, 48000, 1, AudioChannelLayout::interleaved);
        auto opened = hardware->openDefaultOutputStream(*format);
        EXPECT_TRUE(opened.succeeded());
        EXPECT_EQ(opened.value->start(), 0);
        return opened.value;
    }

    // A player of a 0.3 s tone, as the cue service makes them.
    std::shared_ptr<OutputStreamAudioPlayer> cuePlayer()
    {
        auto path = server.folder() / "cue.caf";
        orvek::testing::writeSoundFile(
            path, orvek::testing::sineTone(0.3, 48000, 1, 0.5f, 880), 48000, 1, SF_FORMAT_CAF | SF_FORMAT_FLOAT);
        return OutputStreamAudioPlayer::create(orvek::testing::readBytes(path), hardware);
    }

    orvek::testing::PulseServer server;
    std::shared_ptr<AudioHardwarePulse> hardware;
    AudioObjectID speaker = 0;
};

} // namespace

TEST_F(AudioOutputStreamPulseTest, PlayingACueCallsOnlyTheRunningStateListenersOfItsSink)
{
    // The sink changes state twice (running, then idle): the server sends sink change events, and
    // only the running state really changes.
    auto queue = std::make_shared<SerialQueue>("pulse-test");
    std::mutex mutex;
    std::map<FourCharCode, int> calls;
    auto listener = makeAudioPropertyListener([&](const std::vector<AudioPropertyAddress>& changed) {
        std::lock_guard lock(mutex);
        for (const auto& address : changed)
            ++calls[address.selector];
    });
    Awaited<bool> running;
    auto runningListener = makeAudioPropertyListener([&](const std::vector<AudioPropertyAddress>&) {
        running.set(readUInt32(*hardware, speaker, outputAddress(AudioSelector::isRunningSomewhere)).value != 0);
    });
    for (auto selector : { AudioSelector::nominalSampleRate, AudioSelector::actualSampleRate, AudioSelector::isAlive })
        ASSERT_EQ(hardware->addPropertyListener(speaker, outputAddress(selector), queue, listener), 0);
    for (auto selector : { AudioSelector::defaultOutputDevice, AudioSelector::defaultInputDevice, AudioSelector::devices })
        ASSERT_EQ(hardware->addPropertyListener(audioSystemObject, outputAddress(selector), queue, listener), 0);
    ASSERT_EQ(hardware->addPropertyListener(speaker, outputAddress(AudioSelector::isRunningSomewhere), queue, runningListener), 0);
    // What the cue player counts: its boundary monitor on the same back end.
    auto monitor = DictationCuePhysicalOutputBoundaryMonitor::create(hardware);
    ASSERT_TRUE(monitor->start());
    auto generation = monitor->generationAfterDrainingCallbacks();

    auto player = cuePlayer();
    auto delegate = std::make_shared<FinishDelegate>();
    player->setDelegate(delegate);
    ASSERT_TRUE(player->play());
    ASSERT_EQ(delegate->finishes.waitFor(1), std::vector<bool> { true });
    player->stop();
    player.reset();
    EXPECT_EQ(running.waitFor(2), (std::vector<bool> { true, false }));

    queue->sync([] {});
    std::lock_guard lock(mutex);
    for (const auto& [selector, count] : calls)
        ADD_FAILURE() << fourCCText(selector) << " reported changed " << count << " times";
    EXPECT_EQ(monitor->generationAfterDrainingCallbacks(), generation);
}

TEST_F(AudioOutputStreamPulseTest, AFlushAnswersTheDrainItOvertookCancelledAndALaterDrainGetsItsOwnAnswer)
{
    auto stream = startedStream();
    ASSERT_EQ(stream->write(std::vector<float>(48000 * 2)), 0);
    ASSERT_EQ(stream->uncork(), 0);
    Awaited<AudioOutputDrainResult> first;
    ASSERT_EQ(stream->drain([&](AudioOutputDrainResult result) { first.set(result); }), 0);
    ASSERT_EQ(stream->cork(), 0);
    ASSERT_EQ(stream->flush(), 0);
    EXPECT_EQ(first.waitFor(1), std::vector { AudioOutputDrainResult::cancelled });

    ASSERT_EQ(stream->write(std::vector<float>(4800)), 0);
    ASSERT_EQ(stream->uncork(), 0);
    Awaited<AudioOutputDrainResult> second;
    ASSERT_EQ(stream->drain([&](AudioOutputDrainResult result) { second.set(result); }), 0);
    EXPECT_EQ(second.waitFor(1), std::vector { AudioOutputDrainResult::drained });
    EXPECT_EQ(first.waitFor(2, 0ms).size(), 1u) << "the overtaken drain is answered once";
    stream->close();
}

TEST_F(AudioOutputStreamPulseTest, APrimedPlayerReportsTheEndOfItsRealPlay)
{
    // The cue service primes a player silently (play at volume 0, pause), then plays it for real.
    // A null sink with no stream renders 2 s ahead and keeps to that until its next block. The cue
    // service keeps its prepared players connected, so the sink runs at their latency; another
    // player, played once and kept, does the same here.
    auto other = cuePlayer();
    auto otherDelegate = std::make_shared<FinishDelegate>();
    other->setDelegate(otherDelegate);
    ASSERT_TRUE(other->play());
    ASSERT_EQ(otherDelegate->finishes.waitFor(1), std::vector<bool> { true });

    auto player = cuePlayer();
    auto delegate = std::make_shared<FinishDelegate>();
    player->setDelegate(delegate);
    player->setVolume(0);
    ASSERT_TRUE(player->play());
    player->pause();
    player->setCurrentTime(0);
    player->setVolume(1);

    // The sink runs at the streams' low latency, not the 2 s it renders ahead by default, after
    // which a 0.3 s cue would report its end only past the end cue's 2.2 s deadline.
    const auto sinks = server.control({ "list", "sinks" });
    const std::regex configured(R"(configured (\d+) usec)");
    std::smatch latency;
    ASSERT_TRUE(std::regex_search(sinks, latency, configured)) << sinks;
    EXPECT_LT(std::stoll(latency[1]), 500000) << sinks;

    // The real play's drain has its own answer (the prime's was cancelled by the pause).
    ASSERT_TRUE(player->play());
    EXPECT_EQ(delegate->finishes.waitFor(1, 30s), std::vector<bool> { true });
    player->stop();
}

TEST_F(AudioOutputStreamPulseTest, APrimedCuePolledAsTheCueServicePollsItReadsItsEndAndItsSound)
{
    // The server's interpolated stream time may trail the drain's answer by more than the whole
    // cue on a loaded machine; what the player reports once the drain answered must not depend on
    // it. Primed and played as the cue service does, then polled every 4 ms until the finish and
    // read once more.
    auto player = cuePlayer();
    auto delegate = std::make_shared<FinishDelegate>();
    player->setDelegate(delegate);
    player->setVolume(0);
    player->setMeteringEnabled(false);
    ASSERT_TRUE(player->play());
    player->pause();
    player->setCurrentTime(0);
    player->setVolume(0.175f);
    player->setMeteringEnabled(true);
    ASSERT_TRUE(player->play());

    orvek::testing::PlayerReadings readings;
    auto read = [&] { readings.read(*player); };
    for (int pass = 0; pass < 5000 && delegate->finishes.waitFor(1, 0ms).empty(); ++pass) {
        read();
        (void)delegate->finishes.waitFor(1, 4ms);
    }
    ASSERT_EQ(delegate->finishes.waitFor(1, 0ms), std::vector<bool> { true });
    read();
    EXPECT_DOUBLE_EQ(readings.largestPlayhead, player->duration());
    EXPECT_DOUBLE_EQ(player->currentTime(), player->duration());
    EXPECT_NEAR(readings.largestPeak, 20 * std::log10(0.175 * 0.5), 0.01);

    // Played again, it plays once more to its end.
    ASSERT_TRUE(player->play());
    EXPECT_EQ(delegate->finishes.waitFor(2), (std::vector<bool> { true, true }));
    EXPECT_DOUBLE_EQ(player->currentTime(), player->duration());
    player->stop();
}

TEST_F(AudioOutputStreamPulseTest, AStreamedFilePlaysToItsEndAcrossFeedsAndASeek)
{
    // 10 s is several feeds: the file reaches the server a second ahead at a time, and the one drain
    // asked for after the last block ends the playback. The seek comes once the playback runs and
    // leaves 1.5 s to play; the file is long enough that it still plays then, however long a
    // loaded machine took to get there.
    auto path = server.folder() / "narration.caf";
    orvek::testing::writeSoundFile(
        path, orvek::testing::sineTone(10, 16000, 1, 0.3f, 440), 16000, 1, SF_FORMAT_CAF | SF_FORMAT_PCM_16);
    auto player = FileStreamAudioPlayer::create(path, hardware);
    auto delegate = std::make_shared<FinishDelegate>();
    player->setDelegate(delegate);
    ASSERT_TRUE(player->play());
    const auto startDeadline = std::chrono::steady_clock::now() + 5s;
    while (player->currentTime() == 0 && std::chrono::steady_clock::now() < startDeadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_GT(player->currentTime(), 0) << "the playback did not start";
    player->setCurrentTime(8.5);
    EXPECT_TRUE(player->isPlaying());
    EXPECT_EQ(delegate->finishes.waitFor(1, 30s), std::vector<bool> { true });
    EXPECT_FALSE(player->isPlaying());
    // The delegate hears the end while the position still reads it; the rewind follows once the
    // delegate returned, on the server's thread.
    const auto rewindDeadline = std::chrono::steady_clock::now() + 5s;
    while (player->currentTime() != 0 && std::chrono::steady_clock::now() < rewindDeadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(player->currentTime(), 0) << "a finished playback rewinds";
    EXPECT_EQ(delegate->finishes.waitFor(2, 500ms).size(), 1u) << "one finish only";
}

/*
 * Drives CoreAudioService against private sound servers and checks the result with the server's
 * own control commands and with the recovery journal on disk. runBlocking carries each coroutine
 * call from the test thread to the service and brings its value or exception back. Two tests
 * follow a saved volume from the mute through the journal to its restore, once within one service
 * and once across a killed server and a second service, where the journal file is all that links
 * the two. The third reads device snapshots from a stream while a microphone is added.
 */
#include "DictationCore/AudioOutput/CoreAudioService.h"
#include "DictationCore/AudioOutput/SystemOutputRecoveryJournalStore.h"
#include "Platform/Async/AsyncStream.h"
#include "Platform/Async/Enter.h"
#include "Platform/Async/Task.h"
#include "Platform/AudioHardware/AudioHardwarePulse.h"
#include "TestSupport/PulseServer.h"
#include "TestSupport/TemporaryDirectory.h"

#include <chrono>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <string>

using namespace orvek;
using namespace std::chrono_literals;
using platform::Awaitable;

namespace {

// Runs one call of the service on its strand and waits for it (bounded, never timed).
template <typename T>
T runBlocking(
    std::shared_ptr<CoreAudioService> service, std::function<Awaitable<T>(CoreAudioService&)> member)
{
    // Shared with the detached task, which may still be running when the wait below gives up and
    // this function has returned.
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    platform::Task<void>::detached([service, member, promise]() -> Awaitable<void> {
        try {
            // A promise of void takes no value, so the two cases need separate calls.
            if constexpr (std::is_void_v<T>) {
                co_await platform::enter(service, member);
                promise->set_value();
            } else {
                promise->set_value(co_await platform::enter(service, member));
            }
        } catch (...) {
            // Hands a failure of the service to the test thread, where get throws it again; the
            // killed server test relies on this.
            promise->set_exception(std::current_exception());
        }
    });
    if (future.wait_for(120s) != std::future_status::ready)
        throw std::runtime_error("the service call did not end");
    return future.get();
}

std::shared_ptr<CoreAudioService> makeService(
    const std::string& address, const std::filesystem::path& journal)
{
    auto hardware = platform::AudioHardwarePulse::create(address);
    CoreAudioService::Environment environment;
    // Both parts of the environment come from one back end object, so the service has a single
    // connection target: the server at the given address.
    environment.hardware = hardware;
    environment.hardwareService = hardware->serviceResolver();
    return CoreAudioService::create(journal, std::move(environment));
}

bool journalIsEmpty(const std::filesystem::path& journal)
{
    // Loads through a new store each time, so the answer reflects the file and not what a running
    // service holds in memory.
    return SystemOutputRecoveryJournalStore { journal }.load().states().empty();
}

} // namespace

TEST(CoreAudioServicePulseTest, AMuteAndFastStopRestoreLeaveTheSinkAsFoundAndTheJournalEmpty)
{
    orvek::testing::PulseServer server;
    orvek::testing::TemporaryDirectory state;
    auto journal = state / "output_recovery.json";
    // A level other than 0 or 100 % makes the later restore recognisable as the saved value.
    ASSERT_FALSE(server.control({ "set-sink-volume", "speaker", "60%" }).empty());
    auto service = makeService(server.address(), journal);
    SystemOutputMuteOwner owner { "pulse-test" };

    EXPECT_TRUE(
        runBlocking<bool>(service, [owner](CoreAudioService& s) { return s.muteSystemOutput(owner); }));
    auto mutedVolume = server.control({ "get-sink-volume", "speaker" });
    auto mutedMute = server.control({ "get-sink-mute", "speaker" });
    // Silence by volume or by the mute switch both count. The leading space matters: without it,
    // an untouched "60%" would match "0%" too.
    EXPECT_TRUE(mutedVolume.find(" 0%") != std::string::npos || mutedMute.find("yes") != std::string::npos)
        << mutedVolume << mutedMute;
    EXPECT_FALSE(journalIsEmpty(journal))
        << "the saved value is in the journal before the hardware is touched";

    // The restore comes in two steps, the fast one for the cue and then the finalizing one. Only
    // the second outcome is checked, and the journal has to be empty after it.
    runBlocking<SystemOutputRestoreOutcome>(
        service, [owner](CoreAudioService& s) { return s.restoreAllOwnedSystemOutputsForCue(owner); });
    auto outcome = runBlocking<SystemOutputRestoreOutcome>(
        service, [](CoreAudioService& s) { return s.finalizeFastRestoredSystemOutputsWithoutHALWrites(); });
    EXPECT_TRUE(outcome.activeDefaultRestored);
    EXPECT_EQ(outcome.pendingRecoveries, 0);
    EXPECT_NE(server.control({ "get-sink-volume", "speaker" }).find("60%"), std::string::npos);
    EXPECT_NE(server.control({ "get-sink-mute", "speaker" }).find("no"), std::string::npos);
    EXPECT_TRUE(journalIsEmpty(journal));
}

TEST(CoreAudioServicePulseTest, AServerKilledWhileMutedHasItsVolumeRestoredFromTheJournalAtTheNextStart)
{
    // Declared outside the block so that the journal's folder survives the first server and the
    // first service.
    orvek::testing::TemporaryDirectory state;
    auto journal = state / "output_recovery.json";
    {
        orvek::testing::PulseServer server;
        ASSERT_FALSE(server.control({ "set-sink-volume", "speaker", "40%" }).empty());
        auto service = makeService(server.address(), journal);
        EXPECT_TRUE(runBlocking<bool>(service,
            [](CoreAudioService& s) { return s.muteSystemOutput(SystemOutputMuteOwner { "pulse-test" }); }));
        server.kill();
        // A restore against the dead server fails without hanging; the journal keeps the value.
        EXPECT_ANY_THROW(runBlocking<SystemOutputRestoreOutcome>(service, [](CoreAudioService& s) {
            // The owner is built again from the same text as in the mute.
            return s.restoreAllOwnedSystemOutputsForCue(SystemOutputMuteOwner { "pulse-test" });
        }));
    }
    // Has to be checked before the second service runs its recovery, which empties the journal.
    ASSERT_FALSE(journalIsEmpty(journal));

    // The next start: a fresh server whose speaker is at full volume gets the saved 40 % back.
    orvek::testing::PulseServer server;
    // This service never muted anything itself; the 40 % can reach the new server only by way of
    // the journal.
    auto service = makeService(server.address(), journal);
    runBlocking<void>(
        service, [](CoreAudioService& s) { return s.recoverPersistedSystemOutputAfterLaunch(); });
    EXPECT_NE(server.control({ "get-sink-volume", "speaker" }).find("40%"), std::string::npos)
        << server.control({ "get-sink-volume", "speaker" });
    EXPECT_TRUE(journalIsEmpty(journal));
}

TEST(CoreAudioServicePulseTest, AnotherMicrophoneAppearsInTheNextDeviceSnapshot)
{
    orvek::testing::PulseServer server;
    orvek::testing::TemporaryDirectory state;
    auto service = makeService(server.address(), state / "output_recovery.json");
    using Stream = platform::AsyncStream<DeviceListSnapshot>;
    // Monitoring is started before the stream is asked for, and both snapshots below are read from
    // that one stream.
    runBlocking<void>(service, [](CoreAudioService& s) { return s.startMonitoring(); });
    auto stream
        = runBlocking<std::shared_ptr<Stream>>(service, [](CoreAudioService& s) { return s.deviceStream(); });
    // The captured stream lives in the lambda object, not in the coroutine's frame, so the copy of
    // the lambda that is being run must stay alive until the call ends.
    auto next = [stream](CoreAudioService&) -> Awaitable<std::optional<DeviceListSnapshot>> {
        co_return co_await stream->next();
    };
    // Keeps the order of the snapshot, so the comparisons below check the order of the devices as
    // well as their names.
    auto uids = [](const DeviceListSnapshot& snapshot) {
        std::vector<std::string> result;
        for (const auto& device : snapshot.inputDevices)
            result.push_back(device.uid);
        return result;
    };

    auto first = runBlocking<std::optional<DeviceListSnapshot>>(service, next);
    ASSERT_TRUE(first);
    EXPECT_EQ(uids(*first), std::vector<std::string> { "mic" }) << "the null sink's monitor is not an input";

    ASSERT_FALSE(
        server
            .control({ "load-module", "module-pipe-source", "source_name=mic2",
                "file=" + (server.folder() / "mic2.fifo").string(), "source_properties=device.bus=usb" })
            .empty());
    // Takes exactly the next snapshot: one published in between with the old device list would
    // fail the comparison.
    auto second = runBlocking<std::optional<DeviceListSnapshot>>(service, next);
    ASSERT_TRUE(second);
    EXPECT_EQ(uids(*second), (std::vector<std::string> { "mic", "mic2" }));
    runBlocking<void>(service, [](CoreAudioService& s) { return s.stopMonitoring(); });
}

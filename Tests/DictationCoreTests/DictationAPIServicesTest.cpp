/*
 * Drives the DictationAPI facade from the outside and checks what it does to model versions of the
 * event taps, audio hardware, cue player and accessibility tree. Each fixture fills a
 * DictationAPIEnvironment, installs it with resetForTesting and keeps shared pointers to the same
 * models, so a test feeds input in on one side and reads the effect on the other. The facade's
 * state is static and outlives a test, so each one ends by installing an empty environment.
 * Coroutine entry points are spawned on the main executor and driven to their end by the test's
 * scheduler.
 */
#include "DictationCore/Facade/DictationAPI.h"

#include "CoreAudioServiceOutputTestSupport.h"
#include "DictationCore/Shortcuts/RendererBridge.h"
#include "Platform/AudioEngine/ScriptedAudioPlayer.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/Accessibility/AccessibilityTreeModel.h"
#include "Platform/Events/EventMonitorsModel.h"
#include "Platform/Events/EventTapHubModel.h"
#include "Platform/Events/ModifierFlags.h"
#include "Platform/Permissions/AccessibilityTrust.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace orvek;
using namespace orvek::testing;
using platform::Awaitable;
using platform::Json;
using platform::Task;

namespace {

// Runs a facade coroutine from the main loop to its end and returns its value.
template <typename T, typename Work>
T runFacade(platform::TestScheduler& scheduler, Work work)
{
    // The scheduler runs what is ready but does not move the clock, so work that sleeps would
    // still be pending when its result is read. Such work needs scheduler.advance instead.
    auto task = Task<T>::spawn(platform::mainExecutor(), std::move(work));
    scheduler.runUntilIdle();
    return task.result();
}

// The key monitors on the event-monitor and tap models, with a trust model and a counted input warm-up.
class DictationAPIKeyMonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        environment.accessibility.trust = trust;
        environment.eventMonitors = monitors;
        environment.eventTaps = taps;
        // The counter is captured by shared pointer and not through the fixture, so a detached
        // warm-up that runs late still increments a live integer. Returning true reports a
        // successful warm-up.
        environment.prepareInputRuntime = [warmUps = warmUps](const std::shared_ptr<platform::AudioInputUnitSystem>&) {
            ++*warmUps;
            return true;
        };
        DictationAPI::resetForTesting(environment);
    }
    void TearDown() override
    {
        // The monitors are stopped while their own environment is still installed, and only then
        // is it replaced. Some tests have already stopped theirs, so a stop has to be harmless
        // when nothing is running.
        DictationAPI::stopModifierDoubleTap();
        DictationAPI::stopQuickAccessMonitor();
        DictationAPI::stopActionShortcutHold();
        DictationAPI::resetForTesting({});
    }
    // The warm-ups run so far (each is a detached task).
    int warmUpsRun()
    {
        // Warm-ups that are still queued would be missing from the count, so they run first. The
        // count adds up over the whole test and is not reset by reading it.
        scheduler.runUntilIdle();
        return *warmUps;
    }

    using Tap = std::pair<std::string, std::optional<std::string>>;
    DictationAPI::DoubleTapEmit recordTaps()
    {
        // Each call makes a new callback over the same list, so a monitor that survived its
        // replacement would show up as a duplicate entry.
        return [recorded = recorded](const std::string& modifier, const std::optional<std::string>& side) {
            recorded->emplace_back(modifier, side);
        };
    }

    // Both taps of a key, 0.1 s apart, on the facade's clock.
    void doubleTap(std::uint16_t keyCode)
    {
        // Counted from the first press, the events fall at 0, 100, 200 and 300 ms, and the clock
        // is left at 400 ms.
        for (int tap = 0; tap < 2; ++tap) {
            taps->press(keyCode);
            scheduler.clock()->advance(std::chrono::milliseconds(100));
            taps->release(keyCode);
            scheduler.clock()->advance(std::chrono::milliseconds(100));
        }
    }
    void pressAndRelease(std::uint16_t keyCode)
    {
        // The clock stands still here, so press and release happen at the same instant.
        taps->press(keyCode);
        taps->release(keyCode);
    }

    // As the first member it is destroyed last, after the models and the environment that are
    // declared below it.
    platform::TestScheduler scheduler;
    std::shared_ptr<platform::AccessibilityTrustModel> trust = std::make_shared<platform::AccessibilityTrustModel>();
    std::shared_ptr<platform::EventMonitorsModel> monitors = std::make_shared<platform::EventMonitorsModel>();
    std::shared_ptr<platform::EventTapHubModel> taps = std::make_shared<platform::EventTapHubModel>();
    std::shared_ptr<int> warmUps = std::make_shared<int>(0);
    std::shared_ptr<std::vector<Tap>> recorded = std::make_shared<std::vector<Tap>>();
    DictationAPIEnvironment environment;
};

TEST_F(DictationAPIKeyMonitorTest, WithoutTrustTheRendererBridgeStillDeliversDoubleTaps)
{
    // A start without trust returns false and makes no tap, yet it still installs the callback as
    // the renderer bridge's handler.
    EXPECT_FALSE(DictationAPI::startModifierDoubleTap(recordTaps()));
    EXPECT_EQ(taps->tapCount(), 0u);

    auto handler = RendererBridge::shared().onEvent();
    ASSERT_TRUE(handler) << "the handler stays installed when the tap cannot run";
    // Three events go in and two taps come out, because this event name is not a double tap and is
    // ignored.
    handler("onShortcutPressed", Json { { "modifier", "shift" } });
    handler("onDoubleTapModifierDetected", Json { { "modifier", "command" }, { "side", "left" } });
    // Fields of the wrong type do not drop the event: the number 3 becomes an empty modifier and
    // the null becomes an absent side.
    handler("onDoubleTapModifierDetected", Json { { "modifier", 3 }, { "side", nullptr } });
    EXPECT_EQ(*recorded, (std::vector<Tap> { { "command", "left" }, { "", std::nullopt } }));
    EXPECT_EQ(warmUpsRun(), 2) << "every double tap warms the input up, without a permission check";

    DictationAPI::stopModifierDoubleTap();
    EXPECT_FALSE(RendererBridge::shared().onEvent());
}

TEST_F(DictationAPIKeyMonitorTest, DoubleTapTapKeepsOneMonitorAndGoesWhenItCannotBeMadeAgain)
{
    trust->setTrusted(true);
    EXPECT_TRUE(DictationAPI::startModifierDoubleTap(recordTaps()));
    // The second start replaces the first monitor. Both callbacks write to one list, so the single
    // entry expected after the double tap also shows that only one of them is still connected.
    EXPECT_TRUE(DictationAPI::startModifierDoubleTap(recordTaps()));
    EXPECT_EQ(taps->tapCount(), 1u) << "a start releases the previous monitor";
    doubleTap(63);
    EXPECT_EQ(*recorded, (std::vector<Tap> { { "fn", std::nullopt } }));
    EXPECT_EQ(warmUpsRun(), 1);

    // The old monitor is released before the new tap is attempted, so a failed creation leaves no
    // tap at all instead of falling back to the earlier one.
    taps->failTapCreation(true);
    EXPECT_FALSE(DictationAPI::startModifierDoubleTap(recordTaps()));
    EXPECT_EQ(taps->tapCount(), 0u) << "the previous monitor is gone all the same";
}

TEST_F(DictationAPIKeyMonitorTest, ShortcutHoldForwardsEveryPhaseAndWarmsUpOnlyOnHoldStart)
{
    auto bindings = Json::array({ { { "shortcutId", "dictate" }, { "key", "MetaLeft" }, { "modifiers", Json::array() } } });
    EXPECT_FALSE(DictationAPI::startActionShortcutHold([](const Json&) {})) << "not trusted";

    trust->setTrusted(true);
    // No monitor exists yet, so these bindings are dropped. They have to be set again after the
    // start before key 55 means anything.
    DictationAPI::setActionShortcutKeys(bindings);
    auto events = std::make_shared<std::vector<Json>>();
    EXPECT_TRUE(DictationAPI::startActionShortcutHold([events](const Json& event) { events->push_back(event); }));
    pressAndRelease(55);
    EXPECT_TRUE(events->empty()) << "bindings set before the start are not kept";

    DictationAPI::setActionShortcutKeys(bindings);
    pressAndRelease(55); // left Command
    pressAndRelease(8); // C, not watched
    // This press is left without a release, so the next key arrives while the hold is still open.
    taps->press(55);
    taps->press(2); // D cancels the hold
    // Traced through the keys: 55 down and up gives holdStart and holdEnd, 8 gives nothing, 55
    // down gives a second holdStart, and 2 gives cancel. The cancel carries no modifier or side
    // and takes the place of a holdEnd. Two holdStarts make two warm-ups.
    Json start = { { "shortcutId", "dictate" }, { "phase", "holdStart" }, { "modifier", "command" }, { "side", "left" } };
    EXPECT_EQ(*events,
        (std::vector<Json> { start,
            { { "shortcutId", "dictate" }, { "phase", "holdEnd" }, { "modifier", "command" }, { "side", "left" } },
            start, { { "shortcutId", "dictate" }, { "phase", "cancel" } } }));
    EXPECT_EQ(warmUpsRun(), 2) << "one per holdStart";

    DictationAPI::stopActionShortcutHold();
    EXPECT_EQ(taps->tapCount(), 0u);
    DictationAPI::setActionShortcutKeys(bindings); // no monitor: nothing happens
}

TEST_F(DictationAPIKeyMonitorTest, QuickAccessMonitorsKeysAndClicks)
{
    struct Case {
        bool forwardKeys;
        bool listenAccess;
        std::size_t monitors;
    };
    // The expected count is a product: two with key forwarding or one without, times two with
    // listen access or one without. That gives 2 x 2 = 4, 2 x 1 = 2, 1 x 2 = 2 and 1 x 1 = 1.
    const Case cases[] = { { true, true, 4 }, { true, false, 2 }, { false, true, 2 }, { false, false, 1 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "forwardKeys " << c.forwardKeys << ", listen access " << c.listenAccess);
        // The permission is set before the start, since the number of monitors is checked as soon
        // as the start returns.
        monitors->permissions()->setGranted(platform::StoredPermission::listenEvent, c.listenAccess);
        auto keys = std::make_shared<std::vector<Json>>();
        auto clicks = std::make_shared<int>(0);
        DictationAPI::startQuickAccessMonitor(
            [keys](const Json& key) { keys->push_back(key); }, [clicks] { ++*clicks; }, c.forwardKeys);
        EXPECT_EQ(monitors->monitorCount(), c.monitors);

        // A key release with Shift held. When keys are forwarded, code 53 comes out as "esc",
        // keyUp as the phase "holdEnd" and the flags as a list of names.
        platform::ApplicationEvent escape;
        escape.type = platform::ApplicationEventType::keyUp;
        escape.keyCode = 53;
        escape.flags = platform::ModifierFlags::shift;
        monitors->deliverToApplication(escape);
        platform::ApplicationEvent click;
        click.type = platform::ApplicationEventType::leftMouseDown;
        monitors->deliverToApplication(click);
        // The click is reported whether or not keys are forwarded, and only once even when four
        // monitors are installed.
        EXPECT_EQ(*clicks, 1);
        if (c.forwardKeys) {
            EXPECT_EQ(*keys,
                (std::vector<Json> { { { "key", "esc" }, { "keyCode", 53 }, { "modifiers", { "shift" } },
                    { "phase", "holdEnd" }, { "isRepeat", false }, { "windowIdentifier", "quickAccess" } } }));
        } else {
            EXPECT_TRUE(keys->empty());
        }
        DictationAPI::stopQuickAccessMonitor();
        EXPECT_EQ(monitors->monitorCount(), 0u);
    }
}

// The cue preload and prime through the facade, on a cue player with scripted players that counts
// the players it makes.
class DictationAPICueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DictationCuePlaybackService::Environment cues;
        cues.hardware = std::make_shared<platform::AudioHardwareModel>(scheduler.clock());
        // The audio bytes are ignored, so the count shows only that a player was asked for, not
        // which sound it was given.
        cues.makePlayer = [clock = scheduler.clock(), made = playersMade](std::vector<std::uint8_t>) {
            ++*made;
            return std::make_shared<platform::ScriptedAudioPlayer>(platform::ScriptedAudioPlayer::Script {}, clock);
        };
        DictationAPIEnvironment environment;
        environment.cuePlayer = DictationCuePlaybackService::create(cues);
        DictationAPI::resetForTesting(environment);
    }
    void TearDown() override { DictationAPI::resetForTesting({}); }

    Json preload(std::vector<std::string> paths)
    {
        // A coroutine lambda keeps its captures in the closure and not in the coroutine frame, so
        // the closure is moved into the task and must live until the task ends.
        return runFacade<Json>(scheduler, [paths]() -> Awaitable<Json> {
            co_return co_await DictationAPI::preloadDictationCues(paths, "trace");
        });
    }
    Json prime(std::string path)
    {
        return runFacade<Json>(scheduler, [path]() -> Awaitable<Json> {
            co_return co_await DictationAPI::primeDictationStartCue(path, std::nullopt);
        });
    }

    platform::TestScheduler scheduler;
    std::shared_ptr<int> playersMade = std::make_shared<int>(0);
    std::string startCue = (std::filesystem::path(ORVEK_RESOURCES_DIR) / "Sounds" / "dictation_start.caf").string();
};

TEST_F(DictationAPICueTest, PreloadResultDictionary)
{
    auto missing = (std::filesystem::temp_directory_path() / "no-such-cue.caf").string();
    struct Case {
        const char* name;
        std::vector<std::string> paths;
        Json expected;
    };
    // The cases share one cue player and depend on their order: the cache hit in the third exists
    // because the second loaded the same file. Empty paths are dropped before counting, so two of
    // them give a requestedCount of 0, and that is still not "prepared".
    const Case cases[] = {
        { "two empty paths", { "", "" },
            { { "prepared", false }, { "requestedCount", 0 }, { "preparedCount", 0 }, { "cacheHitCount", 0 },
                { "failures", Json::object() } } },
        { "one file missing", { startCue, missing },
            { { "prepared", false }, { "requestedCount", 2 }, { "preparedCount", 1 }, { "cacheHitCount", 0 } } },
        { "again, from the cache", { startCue },
            { { "prepared", true }, { "requestedCount", 1 }, { "preparedCount", 1 }, { "cacheHitCount", 1 },
                { "failures", Json::object() } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = preload(c.paths);
        auto failures = result["failures"];
        // A case without expected failures is the one with a missing file. Its failure text is not
        // pinned down: the key is checked, then the entry is removed so that the rest can be
        // compared exactly. The size assertion comes first because begin() needs an entry.
        if (!c.expected.contains("failures")) {
            ASSERT_EQ(failures.size(), 1u);
            EXPECT_EQ(failures.begin().key(), missing) << "a failure is keyed by the file's path";
            result.erase("failures");
        }
        EXPECT_EQ(result, c.expected);
    }
}

TEST_F(DictationAPICueTest, PrimeWithAnEmptyPathLeavesTheCuePlayerAlone)
{
    EXPECT_EQ(prime(""), (Json { { "primed", false } }));
    EXPECT_EQ(*playersMade, 0);
    auto primed = prime(startCue);
    // Only the shape of the answer is checked, a single boolean entry; whether priming succeeded
    // is left open.
    EXPECT_EQ(primed.size(), 1u);
    EXPECT_TRUE(primed["primed"].is_boolean());
    EXPECT_GT(*playersMade, 0) << "a path reaches the cue player";
}

// The facade's output services on the output fixture's hardware model and journal.
class DictationAPIOutputTest : public CoreAudioServiceOutputTest {
protected:
    void SetUp() override
    {
        DictationAPIEnvironment facade;
        facade.audio = environment();
        facade.outputRecoveryJournalURL = journal;
        DictationAPI::resetForTesting(facade);
    }
    void TearDown() override { DictationAPI::resetForTesting({}); }

    bool mute()
    {
        return runFacade<bool>(scheduler, []() -> Awaitable<bool> { co_return co_await DictationAPI::muteSystemOutput(); });
    }
    bool restore()
    {
        return runFacade<bool>(scheduler, []() -> Awaitable<bool> { co_return co_await DictationAPI::restoreSystemVolume(); });
    }
};

TEST_F(DictationAPIOutputTest, MuteAndRestoreHoldTheOutputForThePreviousFacadeOwner)
{
    // The fixture's service is replaced by the facade's, so the ledger read below belongs to the
    // service that does the muting.
    service = DictationAPI::sharedAudioService();
    EXPECT_TRUE(mute());
    EXPECT_EQ(storedVolume(speakers), 0);
    EXPECT_EQ(Access::ledger(*service).statesByUID.at(speakersUID).owners,
        (std::unordered_set<SystemOutputMuteOwner> { { "previous-facade" } }));

    EXPECT_TRUE(restore());
    EXPECT_EQ(storedVolume(speakers), 0.5f);
    EXPECT_TRUE(ledgerUIDs().empty());

    // This comes last because the service refuses mutes from here on. The refusal reaches the
    // caller as false and not as an exception.
    call<void>([](CoreAudioService& s) { return s.markShuttingDown(); });
    EXPECT_FALSE(mute()) << "a refused mute is reported as false";
}

TEST_F(DictationAPIOutputTest, LaunchRecoveryReplaysTheEarlierProcesssJournal)
{
    writeJournal({ savedState(speakersUID, SystemOutputMuteRecovery::volume(0.5f), speakers) });
    // The speakers are at 0 while the journal remembers 0.5, so a volume of 0.5 afterwards must
    // come from the replay, which also empties the journal.
    setVolume(speakers, 0);
    runFacade<bool>(scheduler, []() -> Awaitable<bool> {
        co_await DictationAPI::recoverPersistedSystemOutputAfterLaunch();
        co_return true;
    });
    EXPECT_EQ(storedVolume(speakers), 0.5f);
    EXPECT_TRUE(journalUIDs().empty());
}

} // namespace

// The accessibility usability check reads the focused application of the environment's tree.
TEST(DictationAPIAccessibilityTest, TheUsabilityCheckAcceptsSuccessAndNoFocusedApplication)
{
    struct Case {
        std::int32_t code;
        Json result;
    };
    // Codes 0 and -25212 count as usable and carry no diagnostic. The other two are unusable, and
    // their diagnostic repeats the code. The code itself is passed through in every case.
    const Case cases[] = {
        { 0, { { "usable", true }, { "axError", 0 } } },
        { -25212, { { "usable", true }, { "axError", -25212 } } },
        { -25211,
            { { "usable", false }, { "axError", -25211 }, { "diagnostic", "Accessibility query failed with AXError -25211." } } },
        { -25204,
            { { "usable", false }, { "axError", -25204 }, { "diagnostic", "Accessibility query failed with AXError -25204." } } },
    };
    auto tree = std::make_shared<platform::AccessibilityTreeModel>();
    DictationAPIEnvironment environment;
    environment.accessibility.accessibilityTree = tree;
    DictationAPI::resetForTesting(environment);
    for (const auto& c : cases) {
        tree->setFocusedApplicationStatus(c.code);
        EXPECT_EQ(DictationAPI::probeAccessibilityUsability(), c.result) << c.code;
    }
    // Four probes make exactly four reads: each probe asks the tree again, so a changed status is
    // seen without another reset.
    EXPECT_EQ(tree->readCount(), 4u);
    DictationAPI::resetForTesting({});
}

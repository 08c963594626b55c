/*
 * Plays cues through the playback service on a virtual clock and checks how each call ends. A play
 * takes or builds the prepared player, stops the cue before it, starts its own, waits for the
 * finish callback, checks that something was audible, waits out the drain and at last compares the
 * output with the one at the start. The table runs one outcome per row through this path; the
 * tests after it cover overlapping calls, cancellation and real decoded tones. Tasks move on as
 * the scheduler is advanced, so the time passed decides which phase a change falls into.
 */
#include "DictationCore/Runner/DictationCuePlaybackService.h"

#include "CuePlaybackTestSupport.h"

#include "Platform/AudioEngine/OutputStreamAudioPlayer.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/Task.h"
#include "TestSupport/SoundFile.h"

#include <filesystem>

using namespace orvek;
using namespace orvek::platform;
using namespace std::chrono_literals;

namespace {

using CueKind = DictationCuePlaybackError::Kind;
using Fixture = orvek::testing::CuePlaybackFixture;

// One reason for three outcomes: no callback at all, an unsuccessful finish and a decode error
// cannot be told apart from the error.
constexpr const char* timedOut = "completion callback timed out or reported interruption";
constexpr const char* stale = "prepared player is unavailable or stale";

AudioPropertyAddress actualRate()
{
    return { AudioSelector::actualSampleRate, AudioScope::global, audioElementMain };
}

class PlayFixture : public Fixture {
public:
    std::filesystem::path cue = writeCue("dictation_start.caf");
    std::filesystem::path otherCue = writeCue("dictation_stop.caf", "another cue sound");
    std::shared_ptr<int> scheduledCount = std::make_shared<int>(0);

    Task<void> spawnPlay(std::filesystem::path path, std::function<Awaitable<void>()> onVerified = {})
    {
        return Task<void>::spawn(mainExecutor(), [this, path, onVerified]() -> Awaitable<void> {
            auto call = [path, counter = scheduledCount, onVerified](DictationCuePlaybackService& s) {
                return s.play(path, "start", "trace", "session", [counter] { ++*counter; }, onVerified);
            };
            co_await enter(service, call);
        });
    }

    bool hasPrepared(const std::filesystem::path& path) { return Access::preparedCueByPath(*service).contains(path.string()); }

    // Fires a change of the default output and lets the monitor count it at once.
    void signalBoundaryChange()
    {
        // Called from a player's onStop, in the middle of a play the scheduler is already
        // stepping, so it drains the callback queue instead of running the scheduler.
        model->fireChange(audioSystemObject, { { AudioSelector::defaultOutputDevice, AudioScope::global, 0 } });
        (void)service->physicalOutputBoundaryMonitor()->generationAfterDrainingCallbacks();
    }
};

// The error a finished play task ended with, or none for a success.
std::optional<DictationCuePlaybackError> failureOf(const Task<void>& task)
{
    EXPECT_TRUE(task.isFinished());
    try {
        task.result();
    } catch (const DictationCuePlaybackError& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "unexpected error: " << other.what();
    }
    return std::nullopt;
}

// The defaults describe a cue that started and then failed: onScheduled ran, the player was
// stopped, the drain was never reached and the other cue's player was kept. A successful row has
// to say that it was not stopped and did drain.
struct Row {
    const char* name;
    ScriptedAudioPlayer::Script script {};
    // Before anything is prepared; before the call; 100 ms into the playback.
    std::function<void(PlayFixture&)> setUp {};
    std::function<void(PlayFixture&)> beforePlay {};
    std::function<void(PlayFixture&)> whilePlaying {};
    std::optional<CueKind> error {};
    std::string reason {};
    bool scheduled = true;
    bool stopped = true;
    // Whether the drain started, not whether the play succeeded: a change of output is detected
    // after the drain, so those rows have it set and still end in playbackInterrupted.
    bool drained = false;
    // Whether the other cue's prepared player survives (an invalidation drops it).
    bool otherCueKept = true;
};

// GoogleTest finds this through the type's namespace and prints the name; a struct without a
// printer would come out as raw bytes.
void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

class DictationCuePlaybackServicePlayTest : public PlayFixture, public ::testing::WithParamInterface<Row> {};

} // namespace

TEST_P(DictationCuePlaybackServicePlayTest, FailureTable)
{
    const auto& row = GetParam();
    nextScript = row.script;
    if (row.setUp)
        row.setUp(*this);
    // Only the other cue is preloaded: its player becomes players[0], and play() has to build the
    // cue's own as players[1]. beforePlay runs after this, so an onPlayerMade hook set there fires
    // for the second player alone.
    preload({ otherCue });
    if (row.beforePlay)
        row.beforePlay(*this);

    auto task = spawnPlay(cue);
    scheduler.advance(100ms);
    if (row.whilePlaying)
        row.whilePlaying(*this);
    // Outlasts the cue, the 2 seconds of grace after it and the drain, so the task is over in each
    // row.
    scheduler.advance(5s);

    auto error = failureOf(task);
    EXPECT_EQ(error ? std::optional(error->kind()) : std::optional<CueKind> {}, row.error) << (error ? error->what() : "success");
    if (error) {
        EXPECT_EQ(error->reason(), row.reason);
        EXPECT_EQ(error->path(), cue.string());
    }
    EXPECT_EQ(*scheduledCount, row.scheduled ? 1 : 0) << "onScheduled";
    ASSERT_EQ(players.size(), 2u);
    EXPECT_EQ(players[1]->stopCount() > 0, row.stopped) << "the cue's player stopped";
    EXPECT_EQ(eventsNamed("dictation_cue_physical_output_drain_started").size(), row.drained ? 1u : 0u);
    EXPECT_FALSE(hasPrepared(cue)) << "the cue's prepared player is consumed whatever the outcome";
    EXPECT_EQ(hasPrepared(otherCue), row.otherCueKept);
    // The clean-up is the same for success and failure: no active player, and no delegate left on
    // the finished call's player.
    EXPECT_EQ(Access::activePlayer(*service), nullptr);
    EXPECT_EQ(players[1]->delegate(), nullptr);
}

// An error before the cue sounds leaves scheduled false. A stale file is found before the player
// runs, so nothing is stopped, while a play() that raises or refuses is still followed by a stop.
// Silence is judged before the drain, a changed output after it. Two missing outputs do not count
// as the same one, and a monitor that could not start fails the play only at the end. Rates may
// differ by up to 5 Hz: 48005.0 against 48000 passes, 48005.1 does not. Interrupted rows also lose
// the other cue's player.
INSTANTIATE_TEST_SUITE_P(Cases, DictationCuePlaybackServicePlayTest,
    ::testing::Values(
        Row { .name = "success", .stopped = false, .drained = true },
        Row { .name = "file_rewritten_after_preparation",
            .beforePlay = [](PlayFixture& f) { f.onPlayerMade = [&f] { f.writeCue("dictation_start.caf", "rewritten, longer"); }; },
            .error = CueKind::playbackDidNotStart, .reason = stale, .scheduled = false, .stopped = false },
        Row { .name = "play_raises", .script = { .play = ScriptedAudioPlayer::PlayAnswer::raises },
            .error = CueKind::playbackDidNotStart, .reason = "AVAudioPlayer.play raised an exception", .scheduled = false },
        Row { .name = "play_refuses", .script = { .play = ScriptedAudioPlayer::PlayAnswer::refuses },
            .error = CueKind::playbackDidNotStart, .reason = "AVAudioPlayer rejected immediate playback", .scheduled = false },
        Row { .name = "no_delegate_call", .script = { .finish = ScriptedAudioPlayer::Finish::never },
            .error = CueKind::playbackDidNotStart, .reason = timedOut },
        Row { .name = "unsuccessful_finish", .script = { .finish = ScriptedAudioPlayer::Finish::failure },
            .error = CueKind::playbackDidNotStart, .reason = timedOut },
        Row { .name = "decode_error", .script = { .finish = ScriptedAudioPlayer::Finish::decodeError },
            .error = CueKind::playbackDidNotStart, .reason = timedOut },
        Row { .name = "peak_at_minus_80", .script = { .peakPowerDb = -80.0f }, .error = CueKind::renderedSilence },
        Row { .name = "playhead_never_near_the_end", .script = { .playheadLimit = 0.149 },
            .error = CueKind::renderedSilence },
        Row { .name = "shorter_than_50ms_needs_only_the_peak", .script = { .duration = 0.04, .playheadLimit = 0.0 },
            .stopped = false, .drained = true },
        Row { .name = "another_output_at_the_end",
            .whilePlaying = [](PlayFixture& f) { f.addSpeakers("headphones"); },
            .error = CueKind::playbackInterrupted, .drained = true, .otherCueKept = false },
        Row { .name = "no_output_at_either_end",
            .setUp = [](PlayFixture& f) { f.model->setDefaultOutputDevice(audioObjectUnknown); },
            .error = CueKind::playbackInterrupted, .drained = true, .otherCueKept = false },
        Row { .name = "rates_5_0_hz_apart",
            .whilePlaying = [](PlayFixture& f) { f.model->setProperty(f.speakers, actualRate(), 48005.0); },
            .stopped = false, .drained = true },
        Row { .name = "rates_5_1_hz_apart",
            .whilePlaying = [](PlayFixture& f) { f.model->setProperty(f.speakers, actualRate(), 48005.1); },
            .error = CueKind::playbackInterrupted, .drained = true, .otherCueKept = false },
        Row { .name = "boundary_monitor_not_started",
            .setUp = [](PlayFixture& f) { f.model->injectStatus({ .call = AudioHardwareModel::Call::addPropertyListener }); },
            .error = CueKind::playbackInterrupted, .drained = true, .otherCueKept = false }),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

namespace {

class DictationCuePlaybackServicePlayPathsTest : public PlayFixture {};

} // namespace

TEST_F(DictationCuePlaybackServicePlayPathsTest, WithoutADelegateCallTheWaitEndsAtTheDurationPlusTwoSeconds)
{
    // 0.2 s plus 2 s puts the deadline at 2200 ms: still waiting at 2199, over by 2204.
    nextScript = { .duration = 0.2, .finish = ScriptedAudioPlayer::Finish::never };
    auto task = spawnPlay(cue);
    scheduler.advance(2199ms);
    EXPECT_FALSE(task.isFinished());
    scheduler.advance(5ms);
    EXPECT_EQ(failureOf(task)->reason(), timedOut);
}

TEST_F(DictationCuePlaybackServicePlayPathsTest, ABoundaryChangeBeforeTheStartStopsThePreviousCueAndInvalidates)
{
    nextScript = { .finish = ScriptedAudioPlayer::Finish::never };
    auto first = spawnPlay(otherCue);
    scheduler.advance(100ms);
    ASSERT_EQ(players.size(), 1u);
    // Stopping the previous cue (step 5) is when the output changes.
    auto script = nextScript;
    // The hook goes on a copy, because nextScript also serves the second call's player, whose stop
    // must not signal a change.
    script.onStop = [this] { signalBoundaryChange(); };
    players[0]->setScript(script);

    auto second = spawnPlay(cue);
    scheduler.advance(5s);
    EXPECT_EQ(failureOf(second)->kind(), CueKind::playbackInterrupted);
    EXPECT_EQ(failureOf(first)->kind(), CueKind::playbackInterrupted);
    EXPECT_EQ(players[0]->stopCount(), 1) << "the cue that played before the call";
    // The change is noticed between stopping the old cue and starting the new one, so the new
    // player exists but never plays.
    EXPECT_EQ(players.at(1)->playCount(), 0);
    EXPECT_EQ(*scheduledCount, 1) << "only the first call was scheduled";
    EXPECT_EQ(Access::outputRouteGeneration(*service), 1u);
}

TEST_F(DictationCuePlaybackServicePlayPathsTest, ASecondPlayOrAnInterruptTakesThePlayerOver)
{
    for (bool interrupt : { false, true }) {
        SCOPED_TRACE(interrupt ? "interruptActivePlayback" : "second play");
        // The service carries over between the rounds. Since a play consumes its prepared player,
        // the second round builds a new one, which is players[0] again after the clear.
        players.clear();
        events.clear();
        nextScript = { .duration = 0.5 };
        auto first = spawnPlay(cue);
        scheduler.advance(100ms);
        Task<void> second;
        if (interrupt)
            onActor([](auto& s) {
                s.interruptActivePlayback("trace");
                return 0;
            });
        else
            second = spawnPlay(otherCue);
        scheduler.advance(5s);

        EXPECT_EQ(failureOf(first)->kind(), CueKind::playbackInterrupted);
        EXPECT_EQ(players.at(0)->stopCount(), 1);
        if (!interrupt) {
            EXPECT_EQ(failureOf(second), std::nullopt);
            EXPECT_EQ(players.at(1)->stopCount(), 0) << "the first call's clean-up left the second player alone";
        } else {
            EXPECT_EQ(eventsNamed("dictation_cue_playback_interrupted").size(), 1u);
        }
    }
}

TEST_F(DictationCuePlaybackServicePlayPathsTest, CancellationBeforeTheCallOrDuringTheDrainInterrupts)
{
    // A task cancelled before the call still starts the cue, then stops it.
    auto before = spawnPlay(cue);
    before.cancel();
    scheduler.advance(5s);
    EXPECT_EQ(failureOf(before)->kind(), CueKind::playbackInterrupted);
    EXPECT_EQ(players.at(0)->playCount(), 1);
    EXPECT_EQ(players.at(0)->stopCount(), 1);
    EXPECT_EQ(*scheduledCount, 1);

    // The speakers' drain is 36 ms; cancel inside it.
    auto during = spawnPlay(cue);
    scheduler.advance(220ms);
    // The 220 ms fall between the end of the cue and the end of its drain. The single event also
    // shows that the first, cancelled call never got as far as draining.
    ASSERT_EQ(eventsNamed("dictation_cue_physical_output_drain_started").size(), 1u);
    EXPECT_FALSE(during.isFinished());
    during.cancel();
    scheduler.advance(5s);
    EXPECT_EQ(failureOf(during)->kind(), CueKind::playbackInterrupted);
    EXPECT_EQ(players.at(1)->stopCount(), 1);
}

TEST_F(DictationCuePlaybackServicePlayPathsTest, ADecodedToneThroughTheOutputIsVerified)
{
    realPlayers = OutputStreamAudioPlayer::factory(model);
    // The 20 ms belong to the simulated stream and do not enter the drain, which stays at the 36
    // ms worked out from the device's properties.
    model->output().setLatency(20ms);
    // 1000 Hz at 48 kHz gives 48 samples per period, so one sample falls right on the crest and
    // the file's peak is the full 0.5.
    auto tone = orvek::testing::sineTone(0.2, 48000, 1, 0.5f, 1000);
    orvek::testing::writeSoundFile(cue, tone, 48000, 1, SF_FORMAT_CAF | SF_FORMAT_FLOAT);
    preload({ cue });

    bool completed = false;
    auto task = spawnPlay(cue, [&completed]() -> Awaitable<void> {
        completed = true;
        co_return;
    });
    scheduler.advance(5s);
    EXPECT_EQ(failureOf(task), std::nullopt);
    EXPECT_TRUE(completed);
    EXPECT_FALSE(Access::preparedCueByPath(*service).contains(cue.string())) << "consumed";
    // The player's volume of 0.175 scales the tone's 0.5 to 0.0875, which is also the -21.2 dB
    // expected as renderPeakDb below: 20 * log10(0.0875) is -21.16.
    EXPECT_NEAR(model->output().streams().at(0).peakAmplitude, 0.175 * 0.5, 1e-4);

    std::vector<std::string> order;
    for (const auto& event : events)
        if (event.event == "immediate_cue_scheduled" || event.event == "dictation_cue_physical_output_drain_started"
            || event.event == "immediate_cue_finished")
            order.push_back(event.event + ":" + event.level);
    EXPECT_EQ(order, (std::vector<std::string> { "immediate_cue_scheduled:info",
                         "dictation_cue_physical_output_drain_started:info", "immediate_cue_finished:info" }));
    auto drain = eventsNamed("dictation_cue_physical_output_drain_started").at(0).fields;
    EXPECT_EQ(drain.at("usedFallback"), "false");
    EXPECT_EQ(drain.at("drainMs"), "36");
    EXPECT_EQ(drain.at("sampleRate"), "48000");
    auto scheduled = eventsNamed("immediate_cue_scheduled").at(0).fields;
    EXPECT_EQ(scheduled.at("durationMs"), "200.0");
    EXPECT_EQ(scheduled.at("preparedPlayerCacheHit"), "true");
    EXPECT_EQ(scheduled.at("scheduledOutputSampleRate"), "48000");
    auto finished = eventsNamed("immediate_cue_finished").at(0).fields;
    EXPECT_EQ(finished.at("renderPeakDb"), "-21.2");
    EXPECT_EQ(finished.at("physicalOutputDrainMs"), "36");
}

TEST_F(DictationCuePlaybackServicePlayPathsTest, APlayStartedFromTheVerifiedCompletionInterruptsNothing)
{
    auto nested = std::make_shared<std::optional<Task<void>>>();
    auto first = spawnPlay(cue, [this, nested]() -> Awaitable<void> {
        // The first call has let go of its player before it runs the completion. Were it still
        // active, the nested play would take it for a running cue, stop it and report an
        // interruption.
        EXPECT_EQ(Access::activePlayer(*service), nullptr);
        nested->emplace(spawnPlay(otherCue));
        co_await (*nested)->value();
    });
    scheduler.advance(5s);
    EXPECT_EQ(failureOf(first), std::nullopt);
    ASSERT_TRUE(*nested);
    EXPECT_EQ(failureOf(**nested), std::nullopt);
    EXPECT_EQ(players.at(0)->stopCount(), 0);
    EXPECT_EQ(*scheduledCount, 2);
    EXPECT_TRUE(eventsNamed("dictation_cue_playback_interrupted").empty());
}

TEST_F(DictationCuePlaybackServicePlayPathsTest, APrimedCueOnASoundServerIsVerifiedOnce)
{
    // As PulseAudio does: the cue's own stream makes the server report the whole output device
    // changed, and the prime's pause flushes a drain the server then never answers.
    model->setStreamActivityEvents(true);
    model->output().setFlushOvertakesDrains(true);
    realPlayers = OutputStreamAudioPlayer::factory(model);
    auto tone = orvek::testing::sineTone(0.3, 48000, 1, 0.5f, 1000);
    orvek::testing::writeSoundFile(cue, tone, 48000, 1, SF_FORMAT_CAF | SF_FORMAT_FLOAT);
    preload({ cue });
    // Priming plays and pauses the prepared player without consuming it, so the play below reuses
    // a player that has already been through a flush.
    ASSERT_TRUE(orvek::testing::runActorMember<bool>(scheduler, service, [path = cue](auto& s) { return s.prime(path, "trace"); }));

    bool completed = false;
    auto task = spawnPlay(cue, [&completed]() -> Awaitable<void> {
        completed = true;
        co_return;
    });
    // The 0.3 s cue, its 36 ms drain and the checks end well before the 2.2 s deadline.
    scheduler.advance(600ms);
    // Checked after 600 ms rather than 5 s: if the finish callback got lost along with the prime's
    // drain, the task would still be waiting here.
    ASSERT_TRUE(task.isFinished());
    EXPECT_EQ(failureOf(task), std::nullopt);
    EXPECT_TRUE(completed);
    EXPECT_EQ(*scheduledCount, 1);
    // The device change that the cue's own stream set off must not be taken for a change of
    // output.
    EXPECT_TRUE(eventsNamed("dictation_cue_playback_interrupted").empty());
    EXPECT_EQ(model->property(speakers, { AudioSelector::isRunningSomewhere, AudioScope::global, audioElementMain }),
        AudioPropertyValue { std::uint32_t { 0 } })
        << "the server saw the cue's stream stop";
}

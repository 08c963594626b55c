/*
 * Checks the runner's smaller parts one at a time: its diagnostics, the cue metadata, the
 * no-speech timer, and the preparation that leases the voice-activity and recogniser services. The
 * preparation runs as a task without any runner, so those cases judge it by its result and by the
 * claims left in the two caches. The rule they share is that a lease ends up either in the
 * returned services or back in its cache, whether the preparation fails or is cancelled. Timer
 * cases move virtual time right up to or beyond the limit.
 */
#include "DictationCore/Runner/DictationRunner.h"

#include "DictationCore/Speech/ASRServiceError.h"
#include "DictationCore/Speech/VADServiceError.h"
#include "DictationRunnerTestSupport.h"
#include "Platform/Core/CancellationError.h"
#include "TestSupport/ExpectError.h"

#include <gtest/gtest.h>

using namespace orvek;
using namespace std::chrono_literals;
using orvek::testing::runActorMember;
using platform::Awaitable;
using platform::CancellationError;
using platform::Task;

namespace {

class DictationRunnerTest : public orvek::testing::DictationRunnerFixture {
protected:
    using Services = Runner::PreparedPipelineServices;

    Task<Services> prepare(std::string provider = "parakeet")
    {
        return Access::makePipelinePreparationTask(vadCache, asrCache, std::move(provider));
    }
    // The release is a static coroutine that needs no runner, so it runs as a task of its own on
    // the main executor. The closure holds copies of both caches and the services, and result()
    // brings out any error.
    void release(Services services)
    {
        auto task = Task<void>::spawn(platform::mainExecutor(), [vad = vadCache, asr = asrCache, services]() -> Awaitable<void> {
            co_await Access::release(vad, asr, services);
        });
        scheduler.runUntilIdle();
        task.result();
    }
    DictationVADServiceLease acquireVAD()
    {
        return runActorMember<DictationVADServiceLease>(scheduler, vadCache, [](auto& c) { return c.acquire(); });
    }
};

TEST_F(DictationRunnerTest, DiagnosticsCarryTheRunnersElapsedTimeAndTheReadinessSessionID)
{
    auto runner = makeRunner();
    // 12340 microseconds are 12.34 ms, written with one decimal as 12.3. That value replaces the
    // 999 the caller passes, while the other field is kept.
    clock->advance(12340us);
    withRunner(runner, [](Runner& r) {
        Access::emit(r, "info", "capture_ready", std::nullopt, { { "elapsedMs", "999" }, { "attempt", "1" } });
    });
    AudioCaptureReadinessReport report;
    report.sessionID = "capture-session";
    withRunner(runner, [&](Runner& r) {
        // The report's session ID fills in where the caller gives none, and an explicit one wins.
        // The first event was emitted before a report existed, so it has no ID.
        Access::readiness(r) = report;
        Access::emit(r, "info", "recording_ready", std::nullopt, {});
        Access::emit(r, "info", "recording_ready", "explicit", {});
    });

    ASSERT_EQ(events->size(), 3u);
    EXPECT_EQ((*events)[0].fields, (AudioDiagnosticFields { { "elapsedMs", "12.3" }, { "attempt", "1" } }));
    EXPECT_EQ((*events)[0].sessionID, std::nullopt);
    EXPECT_EQ((*events)[1].sessionID, "capture-session");
    EXPECT_EQ((*events)[2].sessionID, "explicit");
}

TEST_F(DictationRunnerTest, CueMetadataDescribesTheConfiguredFile)
{
    auto present = writeCue("dictation_start.caf");
    auto missing = temp.path() / "missing.caf";
    struct Row {
        std::optional<std::filesystem::path> url;
        AudioDiagnosticFields expected;
    };
    // The present cue has 15 bytes, the length of the placeholder text writeCue puts in the file.
    // An unconfigured cue gives a single field, while a missing file still gives its path and
    // reports its size as unknown.
    const std::vector<Row> rows = {
        { std::nullopt, { { "startCueConfigured", "false" } } },
        { present,
            { { "startCueConfigured", "true" }, { "startCuePath", present.string() }, { "startCueExists", "true" },
                { "startCueBytes", "15" } } },
        { missing,
            { { "startCueConfigured", "true" }, { "startCuePath", missing.string() }, { "startCueExists", "false" },
                { "startCueBytes", "unknown" } } },
    };
    for (const auto& row : rows)
        EXPECT_EQ(Access::cueMetadata(row.url, "startCue"), row.expected);
}

TEST_F(DictationRunnerTest, TheNoSpeechTimerCallsTheOwnerOnceAfterTenSecondsOfSilence)
{
    auto runner = makeRunner();
    withRunner(runner, [](Runner& r) { Access::startMicSilenceTimer(r); });
    // One millisecond short of the limit: 9999 ms must stay silent, and the next millisecond makes
    // 10 s.
    scheduler.advance(9999ms);
    EXPECT_EQ(*noSpeechCount, 0);
    scheduler.advance(1ms);
    EXPECT_EQ(*noSpeechCount, 1);
    withRunner(runner, [](Runner& r) { EXPECT_FALSE(Access::silenceTask(r).has_value()); });
}

TEST_F(DictationRunnerTest, SpeechSeenBeforeTheTimerStartedKeepsItSilent)
{
    auto runner = makeRunner();
    withRunner(runner, [](Runner& r) {
        Access::hasDetectedSpeech(r) = true;
        Access::startMicSilenceTimer(r);
    });
    scheduler.advance(11s);
    EXPECT_EQ(*noSpeechCount, 0);
}

TEST_F(DictationRunnerTest, ATaskOfADestroyedRunnerEndsWithoutCallingTheOwner)
{
    auto runner = makeRunner();
    std::optional<Task<void>> timer;
    withRunner(runner, [&](Runner& r) {
        Access::startMicSilenceTimer(r);
        // The copied handle lets the test look at the task after the runner that owned it is gone.
        timer = Access::silenceTask(r);
    });
    // Gives up the test's reference while the timer is still waiting. The task must then end by
    // itself after its wait, without reaching the owner's callback.
    runner.reset();
    scheduler.advance(11s);
    ASSERT_TRUE(timer);
    EXPECT_TRUE(timer->isFinished());
    EXPECT_EQ(*noSpeechCount, 0);
}

TEST_F(DictationRunnerTest, PreparationLeasesBothServicesAndTheReleaseGivesBothBack)
{
    writeSpeechModels();
    auto task = prepare();
    scheduler.advance(1s);
    auto services = task.result();
    EXPECT_TRUE(services.vadLease.service);
    EXPECT_TRUE(services.asrLease.service);
    EXPECT_TRUE(claimed(vadCache));
    EXPECT_TRUE(claimed(asrCache));
    release(services);
    EXPECT_FALSE(claimed(vadCache));
    EXPECT_FALSE(claimed(asrCache));
}

TEST_F(DictationRunnerTest, AFailedPreparationGivesBackWhatWasObtainedAndReportsTheFirstError)
{
    struct Row {
        const char* name;
        bool vadModel;
        bool asrModel;
        std::string provider;
        std::function<void(const Task<Services>&)> expectError;
    };
    // The recogniser's error is expected only where voice activity has its model; when both models
    // are absent, the voice-activity error is the one reported. The unknown provider fails
    // although both models are there.
    const std::vector<Row> rows = {
        { "unknown provider", true, true, "bogus",
            [](const Task<Services>& task) {
                EXPECT_THROW_CASE(task.result(), ASRServiceError, reason(), "Unknown dictation provider/model: bogus");
                EXPECT_THROW_CASE(task.result(), ASRServiceError, kind(), ASRServiceError::Kind::modelUnavailable);
            } },
        { "voice activity fails, recogniser leased", false, true, "parakeet",
            [](const Task<Services>& task) {
                EXPECT_THROW_CASE(task.result(), VADServiceError, kind(), VADServiceError::Kind::modelUnavailable);
            } },
        { "recogniser fails", true, false, "parakeet",
            [](const Task<Services>& task) {
                EXPECT_THROW_CASE(task.result(), ASRServiceError, kind(), ASRServiceError::Kind::modelUnavailable);
            } },
        { "both fail: the voice-activity error", false, false, "parakeet",
            [](const Task<Services>& task) {
                EXPECT_THROW_CASE(task.result(), VADServiceError, kind(), VADServiceError::Kind::modelUnavailable);
            } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // writeSpeechModels adds files and never removes any, so models of the previous row have
        // to be deleted first. The new caches keep prepared services from carrying over.
        std::filesystem::remove_all(temp.path() / "Models");
        writeSpeechModels(row.vadModel, row.asrModel);
        vadCache = makeVADCache();
        asrCache = makeASRCache();
        auto task = prepare(row.provider);
        scheduler.advance(1s);
        ASSERT_TRUE(task.isFinished());
        row.expectError(task);
        EXPECT_FALSE(claimed(vadCache));
        EXPECT_FALSE(claimed(asrCache));
    }
}

TEST_F(DictationRunnerTest, CancellingThePreparationReachesTheWaitingAcquisitionAndReturnsTheOtherLease)
{
    writeSpeechModels();
    // Someone else holds the voice-activity lease, so that acquisition waits while the
    // recogniser's completes.
    auto other = acquireVAD();
    auto task = prepare();
    scheduler.advance(1s);
    EXPECT_FALSE(task.isFinished());
    EXPECT_TRUE(claimed(asrCache));
    // At this point the recogniser is leased and the voice-activity acquisition is waiting.
    // Cancelling must end that wait and also return the lease already obtained, as nobody will
    // receive the services.
    task.cancel();
    scheduler.advance(1s);
    ASSERT_TRUE(task.isFinished());
    EXPECT_THROW(task.result(), CancellationError);
    EXPECT_FALSE(claimed(asrCache)) << "the recogniser lease obtained must be given back";
    EXPECT_TRUE(claimed(vadCache)) << "the other holder's claim stays";
}

TEST_F(DictationRunnerTest, ReleasingWithAStaleVoiceActivityLeaseKeepsTheCurrentClaimAndReleasesTheRecogniser)
{
    writeSpeechModels();
    auto task = prepare();
    scheduler.advance(1s);
    auto services = task.result();
    // Makes the lease inside services stale: it is released here and the cache is claimed again by
    // a new holder. The release that follows then presents the old lease and must not free the new
    // claim, but still has to go on to the recogniser.
    runActorMember<void>(scheduler, vadCache, [lease = services.vadLease](auto& c) { return c.release(lease); });
    auto current = acquireVAD();
    release(services);
    EXPECT_TRUE(claimed(vadCache));
    EXPECT_FALSE(claimed(asrCache));
    runActorMember<void>(scheduler, vadCache, [current](auto& c) { return c.release(current); });
    EXPECT_FALSE(claimed(vadCache));
}

} // namespace

/*
 * Tests a whole AI run over a session, with scripted answers and a manual clock. A test queues the
 * answers, starts run() as a task and runs the scheduler until idle; each provider call takes the
 * next answer, moves the clock forward and then replies or throws. Status callbacks, product
 * events and provider calls go into one log, so their order can be checked across all three. The
 * tables at the end call the joining of segments into source words and the checks on a nugget
 * directly, without a run.
 */
#include "CaptureCore/AI/AIProcessing.h"
#include "CaptureCore/AI/AIProcessingError.h"
#include "Platform/Async/Cancellation.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TestScheduler.h"
#include "TestSupport/ExpectError.h"

#include <cmath>
#include <deque>
#include <gtest/gtest.h>
#include <limits>

namespace orvek {
namespace {

using namespace std::chrono_literals;
using platform::Awaitable;
using platform::Task;
using platform::TestScheduler;

// Leaves the reply's version at its default, which run() accepts both for the first request, v2,
// and for its retry, v1.
AIReply organizeReply(std::vector<Speech> passages)
{
    AIOutput output;
    output.passages = std::move(passages);
    return AIReply(AIStage::organize, output, AIMetrics { "m", 1, 1, 1, 0, std::nullopt });
}

AIReply summaryReply(std::string title = "Title")
{
    AIOutput output;
    output.nugget = AINugget { std::move(title), "Summary", { "Point" } };
    return AIReply(AIStage::summarize, output, AIMetrics { "s", 2, 2, 2, 0, std::nullopt });
}

// A provider that answers from a script; each answer takes its time on the virtual clock.
class ScriptedProvider final : public AIProvider {
public:
    // One step of the script. The reply is ignored when throwsCancellation is set, because call()
    // looks at that flag first.
    struct Answer {
        Answer(std::chrono::microseconds takes, std::optional<AIReply> reply, bool throwsCancellation = false,
            std::function<void()> during = nullptr)
            : takes(takes)
            , reply(std::move(reply))
            , throwsCancellation(throwsCancellation)
            , during(std::move(during))
        {
        }
        std::chrono::microseconds takes { 0 };
        std::optional<AIReply> reply; // none: throws AIProcessingError::unavailable
        bool throwsCancellation = false;
        std::function<void()> during; // runs while the request is in flight
    };

    ScriptedProvider(std::shared_ptr<platform::ManualClock> clock, std::vector<std::string>& log)
        : m_clock(std::move(clock))
        , m_log(log)
    {
    }

    std::deque<Answer> answers;
    std::vector<AIRequest> requests;

    Awaitable<AIReply> call(AIRequest request) override
    {
        // Recorded before anything can throw, so failed requests are counted as well.
        requests.push_back(request);
        m_log.push_back("call " + toString(request.stage) + " v" + std::to_string(request.version));
        // A call beyond the end of the script fails like an unavailable provider, so a test that
        // must rule out extra calls has to check requests or the log.
        if (answers.empty()) {
            throw AIProcessingError(AIProcessingError::Case::unavailable);
        }
        Answer answer = answers.front();
        answers.pop_front();
        // The script moves time only here, so the round trips that run() measures are exactly the
        // scripted durations.
        m_clock->advance(answer.takes);
        if (answer.during) {
            // Runs after the clock has moved and before the outcome is delivered, so a test can
            // cancel the run while its request is still open.
            answer.during();
        }
        if (answer.throwsCancellation) {
            throw platform::CancellationError();
        }
        if (!answer.reply) {
            throw AIProcessingError(AIProcessingError::Case::unavailable);
        }
        co_return *answer.reply;
    }

private:
    std::shared_ptr<platform::ManualClock> m_clock;
    // Held by reference, so the log must outlive the provider.
    std::vector<std::string>& m_log;
};

class AIProcessingRunTest : public ::testing::Test {
protected:
    // Spawns the run without driving the scheduler, so a test can cancel the task before its first
    // step. The callbacks write to the fixture's log through a pointer, so the task must not
    // outlast the fixture.
    Task<AIProcessing::Completed> start(Session session, AIOptions options)
    {
        auto provider = this->provider;
        auto clock = scheduler.clock();
        auto* log = &this->log;
        AIProcessing::StatusCallback status = [log](AIStage stage) -> Awaitable<void> {
            log->push_back("status " + toString(stage));
            co_return;
        };
        AIProcessing::EventCallback event = [log](ProductEvent event) -> Awaitable<void> {
            log->push_back("event " + toString(event));
            co_return;
        };
        return Task<AIProcessing::Completed>::spawn(platform::mainExecutor(),
            [session, options, provider, status, event, clock]() {
                return AIProcessing::run(session, options, provider, status, event, clock);
            });
    }

    // Drives the run to its end; an error that ended it is thrown again by result().
    AIResult run(Session session, AIOptions options = { true, true })
    {
        auto task = start(std::move(session), options);
        scheduler.runUntilIdle();
        EXPECT_TRUE(task.isFinished());
        return task.result().result;
    }

    static Session sessionWith(std::vector<Speech> speech, double duration = 10)
    {
        Session session;
        session.speech = std::move(speech);
        session.duration = duration;
        return session;
    }

    // Order matters for these three: the provider is built from the scheduler's clock and the log,
    // so both must be declared before it.
    TestScheduler scheduler;
    std::vector<std::string> log;
    std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>(scheduler.clock(), log);
};

TEST_F(AIProcessingRunTest, ValidationTable)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    std::vector<Speech> many(12000, Speech { 0, 1, "a" });
    std::vector<Speech> tooMany(12001, Speech { 0, 1, "a" });
    // 100,000 + 60,000 bytes reach the limit of 160,000 exactly, which shows that the limit
    // applies to the sum over all segments. One more byte in the second text is refused.
    std::vector<Speech> bytes { { 0, 1, std::string(100'000, 'a') }, { 1, 2, std::string(60'000, 'b') } };
    std::vector<Speech> tooManyBytes = bytes;
    tooManyBytes[1].text += "b";
    struct Row {
        const char* name;
        Session session;
        bool accepted;
    };
    // Starts may not decrease, but segments may overlap. A duration of -0.0 passes because it
    // compares equal to zero, while -1 does not.
    const Row rows[] = {
        { "12000 segments", sessionWith(many), true },
        { "12001 segments", sessionWith(tooMany), false },
        { "160000 bytes", sessionWith(bytes), true },
        { "160001 bytes", sessionWith(tooManyBytes), false },
        { "start after end", sessionWith({ { 2, 1, "a" } }), false },
        { "negative start", sessionWith({ { -1, 1, "a" } }), false },
        { "NaN end", sessionWith({ { 0, nan, "a" } }), false },
        { "infinite start", sessionWith({ { infinity, infinity, "a" } }), false },
        { "decreasing starts", sessionWith({ { 2, 3, "a" }, { 1, 4, "b" } }), false },
        { "overlapping segments", sessionWith({ { 0, 5, "a" }, { 1, 2, "b" } }), true },
        { "negative duration", sessionWith({}, -1), false },
        { "negative zero duration", sessionWith({}, -0.0), true },
        { "infinite duration", sessionWith({}, infinity), false },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Both stages are off, so an accepted session sends nothing, yet the checks still run.
        // That is why the log must be empty after all rows, refused or not.
        auto task = start(row.session, { false, false });
        scheduler.runUntilIdle();
        ASSERT_TRUE(task.isFinished());
        if (row.accepted) {
            EXPECT_NO_THROW(task.result());
        } else {
            // Bad times and durations are reported with the same case as too much text.
            EXPECT_THROW_CASE(task.result(), AIProcessingError, errorCase(), AIProcessingError::Case::inputTooLarge);
        }
    }
    EXPECT_TRUE(log.empty());
}

TEST_F(AIProcessingRunTest, NothingToDoSendsNothing)
{
    // Two separate reasons to send nothing: no speech although both stages are on, and speech with
    // both stages off.
    for (auto [speech, options] : { std::pair { std::vector<Speech> {}, AIOptions { true, true } },
             std::pair { std::vector<Speech> { { 0, 1, " Hi." } }, AIOptions { false, false } } }) {
        AIResult result = run(sessionWith(speech), options);
        EXPECT_FALSE(result.passages);
        EXPECT_FALSE(result.nugget);
        EXPECT_TRUE(result.steps.empty());
        EXPECT_TRUE(result.failures.empty());
        // The digest is filled in even when no stage runs.
        EXPECT_EQ(result.sourceDigest, AIProcessing::digest(speech));
    }
    EXPECT_TRUE(log.empty());
}

TEST_F(AIProcessingRunTest, BothStagesInOrder)
{
    std::vector<Speech> speech { { 0, 1, " Hello" }, { 1, 2, " world." } };
    // The scripted 1500 and 250 microseconds come back as round trips of 1.5 and 0.25 milliseconds
    // and a total of 1.75.
    provider->answers.push_back({ 1500us, organizeReply({ { 0, 2, "Hello world." } }) });
    provider->answers.push_back({ 250us, summaryReply() });
    platform::Date created = scheduler.clock()->date();
    AIResult result = run(sessionWith(speech));
    // Within a stage the status comes first, then the event, then the request, and the summary
    // starts only after the cleanup has been answered.
    EXPECT_EQ(log, (std::vector<std::string> { "status organize", "event ai_cleanup", "call organize v2",
                       "status summarize", "event ai_summary", "call summarize v2" }));
    // The cleanup request carries both the source words and the numbered passages.
    const AIInput& cleanup = provider->requests[0].input;
    EXPECT_EQ(cleanup.source, (std::vector<std::string> { " Hello", " world." }));
    ASSERT_TRUE(cleanup.passages);
    EXPECT_EQ(cleanup.passages->at(1), (AIPassage { 1, 1, 2, " world." }));
    // The summary is asked about the cleaned passages, without source words.
    const AIInput& summary = provider->requests[1].input;
    EXPECT_FALSE(summary.source);
    EXPECT_EQ(summary.passages, (std::vector<AIPassage> { { 0, 0, 2, "Hello world." } }));

    EXPECT_EQ(result.passages, (std::vector<Speech> { { 0, 2, "Hello world." } }));
    EXPECT_EQ(result.nugget->title, "Title");
    ASSERT_EQ(result.steps.size(), 2u);
    EXPECT_DOUBLE_EQ(result.steps[0].roundTripMilliseconds, 1.5);
    EXPECT_EQ(result.steps[0].metrics->model, "m");
    EXPECT_DOUBLE_EQ(result.steps[1].roundTripMilliseconds, 0.25);
    EXPECT_DOUBLE_EQ(result.totalMilliseconds, 1.75);
    EXPECT_TRUE(result.failures.empty());
    EXPECT_EQ(result.completedAt, created); // made before the first request, not after the last
}

TEST_F(AIProcessingRunTest, QuickCleanupFailureIsRetriedOnce)
{
    struct Row {
        std::chrono::microseconds firstTakes;
        bool retried;
    };
    // The bound on the first request is inclusive: a failure after exactly 10 seconds is retried,
    // one a microsecond later is not.
    const Row rows[] = { { 10'000'000us, true }, { 10'000'001us, false } };
    for (const auto& row : rows) {
        log.clear();
        provider->requests.clear();
        // Assigning the whole queue also removes the second answer when a row has left it unused.
        provider->answers = { { row.firstTakes, std::nullopt }, { 2000us, organizeReply({ { 0, 1, "Hi." } }) } };
        AIResult result = run(sessionWith({ { 0, 1, " Hi." } }), { true, false });
        ASSERT_EQ(result.steps.size(), 1u);
        if (row.retried) {
            // The retry sends its own event and asks with v1, but it does not report the status
            // again.
            EXPECT_EQ(log, (std::vector<std::string> { "status organize", "event ai_cleanup", "call organize v2",
                               "event ai_cleanup", "call organize v1" }));
            EXPECT_TRUE(result.steps[0].succeeded);
            // Both requests belong to one step, so their times add up: 10,000 + 2 milliseconds.
            EXPECT_DOUBLE_EQ(result.steps[0].roundTripMilliseconds, 10'002);
            EXPECT_EQ(provider->requests[1].input.source, provider->requests[0].input.source);
            EXPECT_EQ(result.passages, (std::vector<Speech> { { 0, 1, "Hi." } }));
        } else {
            EXPECT_EQ(log, (std::vector<std::string> { "status organize", "event ai_cleanup", "call organize v2" }));
            EXPECT_FALSE(result.steps[0].succeeded);
            // Metrics come with a reply, so a step whose request failed has none.
            EXPECT_FALSE(result.steps[0].metrics);
            EXPECT_DOUBLE_EQ(result.steps[0].roundTripMilliseconds, 10'000.001); // the fraction is kept
            EXPECT_FALSE(result.passages);
            EXPECT_EQ(result.failures, (std::vector<AIStage> { AIStage::organize }));
        }
    }
}

TEST_F(AIProcessingRunTest, FailedCleanupSummarisesTheDisplayPassages)
{
    AIReply wrongVersion = organizeReply({ { 0, 1, "Hi." } });
    // The request goes out as v2, yet a reply marked 2 is refused: a reply's version does not
    // repeat the version of its request.
    wrongVersion.version = 2;
    // The answers serve the cleanup, its retry and the summary. The summary's title is blank, so
    // that reply is refused too.
    provider->answers = { { 0us, wrongVersion }, { 0us, std::nullopt }, { 0us, summaryReply("   ") } };
    AIResult result = run(sessionWith({ { 0, 1, " Hi." }, { 1, 2, " There." } }));
    // Without cleaned passages the summary is asked about the session's own text, leading spaces
    // included, numbered from 0.
    EXPECT_EQ(provider->requests[2].input.passages,
        (std::vector<AIPassage> { { 0, 0, 1, " Hi." }, { 1, 1, 2, " There." } }));
    EXPECT_FALSE(result.passages);
    EXPECT_FALSE(result.nugget);
    // A failed cleanup does not end the run; the summary is still tried, and failures are listed
    // in stage order.
    EXPECT_EQ(result.failures, (std::vector<AIStage> { AIStage::organize, AIStage::summarize }));
}

TEST_F(AIProcessingRunTest, EmptyMappedTranscriptSkipsTheSummary)
{
    // Valid because "um" is a filler: an empty list of passages is accepted when no real word is
    // lost.
    provider->answers = { { 0us, organizeReply({}) } };
    AIResult result = run(sessionWith({ { 0, 1, "um" } }));
    // Present but empty, unlike after a failed cleanup, which leaves no passages at all. With
    // nothing to summarise, no second request is made and no failure is recorded.
    EXPECT_EQ(result.passages, std::vector<Speech> {});
    EXPECT_TRUE(result.failures.empty());
    EXPECT_EQ(result.steps.size(), 1u);
    EXPECT_EQ(provider->requests.size(), 1u);
}

TEST_F(AIProcessingRunTest, CancellationEndsTheRunWithoutAResult)
{
    // Cancelled while the request is in flight: the valid reply that then arrives is dropped.
    std::optional<Task<AIProcessing::Completed>> task;
    // The lambda refers to a task that does not exist yet, which is why the task is optional. It
    // is filled on the next line, before the scheduler runs the request.
    provider->answers = { { 0us, organizeReply({ { 0, 1, "Hi." } }), false, [&task] { task->cancel(); } } };
    task = start(sessionWith({ { 0, 1, "Hi." } }), { true, true });
    scheduler.runUntilIdle();
    EXPECT_THROW(task->result(), platform::CancellationError);
    EXPECT_EQ(provider->requests.size(), 1u);

    // A provider that throws the cancellation error ends the run the same way, without a retry.
    provider->requests.clear();
    // An ordinary failure after 0us would be retried, so the single request shows that
    // cancellation is not handled as a failed cleanup.
    provider->answers = { { 0us, std::nullopt, true } };
    task = start(sessionWith({ { 0, 1, "Hi." } }), { true, true });
    scheduler.runUntilIdle();
    EXPECT_THROW(task->result(), platform::CancellationError);
    EXPECT_EQ(provider->requests.size(), 1u);
}

TEST_F(AIProcessingRunTest, AlreadyCancelledTaskStillAwaitsTheFirstStatus)
{
    auto task = start(sessionWith({ { 0, 1, "Hi." } }), { true, true });
    // Cancelled before the scheduler has run anything. The first status is still delivered, and
    // the cancellation then ends the run before the event and the request.
    task.cancel();
    scheduler.runUntilIdle();
    EXPECT_THROW(task.result(), platform::CancellationError);
    EXPECT_EQ(log, (std::vector<std::string> { "status organize" }));

    log.clear();
    // With both stages off the run completes normally in spite of the cancellation.
    auto quiet = start(sessionWith({ { 0, 1, "Hi." } }), { false, false });
    quiet.cancel();
    scheduler.runUntilIdle();
    EXPECT_NO_THROW(quiet.result());
    EXPECT_TRUE(log.empty());
}

TEST(AIProcessingTest, SourceWordTable)
{
    // 3999 units plus "b" make 4000, which may still join. The emoji lies outside the basic plane
    // and takes two UTF-16 units, giving 4001, so it starts a word of its own.
    std::string long3999(3999, 'a');
    struct Row {
        const char* name;
        std::vector<Speech> speech;
        std::vector<AIProcessing::SourceWord> words;
    };
    // A segment continues the word before it unless it begins with a space or that word has ended.
    // " 3." and "5" join because the stop stands between digits, while " a." and "5" do not. A
    // joined word keeps the first start and the larger end: 0 to 5 and 1 to 2 give 0 to 5.
    const Row rows[] = {
        { "split word joins", { { 0, 1, " Hel" }, { 1, 2, "lo" } }, { { 0, { 0, 2, " Hello" } } } },
        { "space starts a word", { { 0, 1, " Hello" }, { 1, 2, " world" } },
            { { 0, { 0, 1, " Hello" } }, { 1, { 1, 2, " world" } } } },
        { "question mark ends", { { 0, 1, " Why?" }, { 1, 2, "Yes" } },
            { { 0, { 0, 1, " Why?" } }, { 1, { 1, 2, "Yes" } } } },
        { "ideographic full stop ends", { { 0, 1, "好。" }, { 1, 2, "是" } },
            { { 0, { 0, 1, "好。" } }, { 1, { 1, 2, "是" } } } },
        { "decimal point joins", { { 0, 1, " 3." }, { 1, 2, "5" } }, { { 0, { 0, 2, " 3.5" } } } },
        { "full stop after a letter ends", { { 0, 1, " a." }, { 1, 2, "5" } },
            { { 0, { 0, 1, " a." } }, { 1, { 1, 2, "5" } } } },
        { "lone full stop ends", { { 0, 1, "." }, { 1, 2, "5" } }, { { 0, { 0, 1, "." } }, { 1, { 1, 2, "5" } } } },
        { "empty segment stands alone", { { 0, 1, "a" }, { 1, 2, "" }, { 2, 3, "b" } },
            { { 0, { 0, 1, "a" } }, { 1, { 1, 2, "" } }, { 2, { 2, 3, "b" } } } },
        { "end is the larger", { { 0, 5, "ab" }, { 1, 2, "cd" } }, { { 0, { 0, 5, "abcd" } } } },
        { "4000 UTF-16 units join", { { 0, 1, long3999 }, { 1, 2, "b" } }, { { 0, { 0, 2, long3999 + "b" } } } },
        { "4001 UTF-16 units do not", { { 0, 1, long3999 }, { 1, 2, "\U0001F600" } },
            { { 0, { 0, 1, long3999 } }, { 1, { 1, 2, "\U0001F600" } } } },
    };
    for (const auto& row : rows) {
        EXPECT_EQ(AIProcessing::sourceWords(row.speech), row.words) << row.name;
    }
}

TEST(AIProcessingTest, NuggetTable)
{
    auto nugget = [](std::string title, std::string summary, std::vector<std::string> points) {
        AIOutput output;
        output.nugget = AINugget { std::move(title), std::move(summary), std::move(points) };
        return output;
    };
    // The letter takes two bytes in UTF-8, so this title has 120 characters in 240 bytes;
    // accepting it shows that the limit counts characters.
    std::string title120;
    for (int i = 0; i < 120; ++i) {
        title120 += "\u00e9";
    }
    struct Row {
        const char* name;
        AIOutput output;
        bool valid;
    };
    // A title must hold more than white space, but a summary only has to be non-empty, so three
    // spaces pass. The list of points may be empty, though a point in it may not.
    const Row rows[] = {
        { "valid", nugget("T", "S", { "p" }), true },
        { "no nugget", AIOutput {}, false },
        { "blank title", nugget(" \n", "S", {}), false },
        { "120-character title", nugget(title120, "S", {}), true },
        { "121-character title", nugget(title120 + "x", "S", {}), false },
        { "spaces as summary", nugget("T", "   ", {}), true },
        { "empty summary", nugget("T", "", {}), false },
        { "1001-character summary", nugget("T", std::string(1001, 's'), {}), false },
        { "8 points", nugget("T", "S", std::vector<std::string>(8, "p")), true },
        { "9 points", nugget("T", "S", std::vector<std::string>(9, "p")), false },
        { "empty point", nugget("T", "S", { "" }), false },
        { "501-character point", nugget("T", "S", { std::string(501, 'p') }), false },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.valid) {
            // A valid nugget comes back unchanged, so the spaces of a summary are not trimmed.
            EXPECT_EQ(AIProcessing::validateNugget(row.output), *row.output.nugget);
        } else {
            EXPECT_THROW_CASE(AIProcessing::validateNugget(row.output), AIProcessingError, errorCase(),
                AIProcessingError::Case::invalidResponse);
        }
    }
}

} // namespace
} // namespace orvek

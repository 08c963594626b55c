/*
 * These tests drive the AI step of AppModel: processing a session, retrying it, recording its
 * timing and applying the service policy. A run is started on a stored session, time is moved by
 * hand through the scheduler, and the returned session, the model's message and phase, the log
 * lines and the store are then compared. A scripted provider usually answers, while some rows put
 * canned HTTP statuses behind the real client. Sessions are saved before a run starts, because a
 * stored copy that changes during the run makes the run stale. After a run ends, the model's
 * record of the current operation has to be empty again.
 */
#include "AppModelTestSupport.h"

#include "CaptureCore/AI/AIHTTPClient.h"
#include "Platform/Async/Cancellation.h"
#include "Platform/Files/FileSystem.h"
#include "TestSupport/ExpectError.h"

#include <fstream>
#include <sstream>

namespace orvek {
namespace {

using namespace std::chrono_literals;
using platform::Awaitable;
using testing::AppModelFixture;

// Compared character for character with both the session notice and the model message. The same
// text covers a run where both stages failed and one where only the summary failed.
const std::string unfinished
    = "AI could not finish. Your original transcript and the screenshots you captured are saved.";
const std::string unavailable
    = "AI is unavailable right now. Your original transcript and the screenshots you captured are saved.";
// The apostrophes are the typographic U+2019, so a straight one in the product text would fail the
// comparison. This text is expected for status 429 from the relay.
const std::string quota = "Your AI provider\u2019s usage limit was reached, so this result doesn\u2019t include AI. Your "
                          "original transcript and the screenshots you captured are saved.";
const std::string key = "Your AI key didn\u2019t work, so this result doesn\u2019t include AI. Check your key in "
                        "Settings. Your original transcript and the screenshots you captured are saved.";
// Expected as a session notice when the policy check blocks AI, and also compared directly with
// AppModel::policyUnverifiedMessage().
const std::string policyUnverified = "Orvek couldn\u2019t verify its update settings for 24 hours. Connect to the "
                                     "internet and try again. If this continues, contact support@orvek.ai.";

// A relay or HTTPS transport that answers every request with one status.
AIHTTPClient::Transport answering(int status)
{
    // The status is copied into the closure, so the transport can outlive this call. The captures
    // of a coroutine lambda live in the closure and not in the coroutine frame, so the transport
    // must stay alive until the body has read the status.
    return [status](platform::HttpsRequest) -> Awaitable<AIHTTPClient::TransportResult> {
        AIHTTPClient::TransportResult result;
        result.status = status;
        co_return result;
    };
}

std::string readText(const std::filesystem::path& path)
{
    // Binary mode keeps line ends as they were written, which the exact comparison in TimingRecord
    // depends on. A file that cannot be opened gives an empty string instead of an exception.
    std::ifstream stream(path, std::ios::binary);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

class AppModelAITest : public AppModelFixture { };

// Each row runs processAI once on a fresh session and checks three outputs separately: the notice
// on the session, the message on the model and the log lines. They can differ: a blocked policy
// sets the notice but leaves the message empty and logs nothing.
TEST_F(AppModelAITest, FailureTable)
{
    using Configure = std::function<void(AppModel::Dependencies&)>;
    using Adjust = std::function<void(AppModel&)>;
    // The rows are filled by position, so the field order matters. `configure` changes the
    // dependencies before the model is built and `adjust` changes the finished model; either may
    // be null.
    struct Row {
        const char* name;
        Configure configure;
        Adjust adjust;
        AIOptions options;
        bool withSpeech;
        std::optional<std::string> notice; // nothing: the session comes back unchanged
        std::string message;
        std::vector<std::string> logLines;
    };
    // Electron mode: the real provider over a relay that answers every request with `status`.
    auto electron = [](int status) -> Configure {
        // The argument and the relay have to be in the dependencies before the model is built.
        // Rows that use this also need `buildsProvider`, otherwise the scripted provider would
        // answer and the status would never be seen.
        return [status](AppModel::Dependencies& dependencies) {
            dependencies.arguments.push_back("--electron-helper");
            dependencies.relay = answering(status);
        };
    };
    // Removing the scripted provider makes the model build its own. Without a relay that fails,
    // which is the "unavailable" row; with one, the relay's status decides the text.
    Adjust buildsProvider = [](AppModel& model) { model.aiProvider = nullptr; };
    // Some rows set two obstacles at once to fix their precedence. With both options off the
    // session comes back untouched even though an update is required, and an unverified policy is
    // reported ahead of a required update.
    const Row rows[] = {
        { "options off, even with an update required", nullptr, [](AppModel& model) { model.updateRequired = true; },
            { false, false }, true, std::nullopt, "", {} },
        { "no speech", nullptr, nullptr, AIOptions::defaultSettings(), false, std::nullopt, "", {} },
        { "policy unverified", nullptr,
            [](AppModel& model) {
                // True means access is blocked, not granted.
                model.policyAccessCheck = [] { return true; };
                model.updateRequired = true;
            },
            AIOptions::defaultSettings(), true, policyUnverified, "", {} },
        { "update required", nullptr, [](AppModel& model) { model.updateRequired = true; },
            AIOptions::defaultSettings(), true, "Update Orvek to use AI. Your original recording is saved.", "", {} },
        { "provider cannot be built", nullptr, buildsProvider, AIOptions::defaultSettings(), true, unavailable,
            unavailable, { "AI configuration unavailable" } },
        { "both stages failed, nothing recorded", nullptr, nullptr, AIOptions::defaultSettings(), true, unfinished,
            unfinished, { "AI organize failed", "AI summarize failed" } },
        { "relay answered 429", electron(429), buildsProvider, { true, false }, true, quota, quota,
            { "AI organize failed" } },
        { "relay answered 401", electron(401), buildsProvider, { true, false }, true, key, key,
            { "AI organize failed" } },
        { "window application answered 401", nullptr,
            [](AppModel& model) {
                // The same 401 that gives the key text through the relay gives the general text
                // here, because this client is handed straight to a model built without the helper
                // argument.
                model.aiProvider = std::make_shared<AIHTTPClient>("https://ai.example/v1", nullptr, answering(401));
            },
            { true, false }, true, unfinished, unfinished, { "AI organize failed" } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Set again for each row, but it matters only where the scripted provider is still in
        // place.
        provider->failing = { AIStage::organize, AIStage::summarize };
        auto built = dependencies();
        if (row.configure) {
            row.configure(built);
        }
        // The order counts: `configure` works on the dependencies this call consumes, and `adjust`
        // needs the model it returns. The log is cleared afterwards so that lines from building
        // the model are not compared.
        model = makeModel(built);
        if (row.adjust) {
            row.adjust(*model);
        }
        log->clear();
        Session session = storedSession();
        // A marker that shows whether processAI touched the session: refused rows must return it
        // unchanged, the others must replace it. It is saved as well, so that the stored copy
        // equals the one passed in.
        session.notice = "earlier notice";
        store->saveMetadata(session);
        if (!row.withSpeech) {
            // Cleared only in memory, after the save. The stored session still has its speech, but
            // no run starts, so the difference is not noticed.
            session.speech.clear();
        }
        Session result = processAI(session, row.options);

        if (!row.notice) {
            EXPECT_EQ(result.notice, "earlier notice");
            EXPECT_FALSE(result.ai);
        } else {
            EXPECT_EQ(result.notice, *row.notice);
            ASSERT_TRUE(result.ai);
            EXPECT_FALSE(result.ai->failures.empty());
            // Even a failed result carries the digest of the speech it was made from, which ties
            // it to that transcript.
            EXPECT_EQ(result.ai->sourceDigest, AIProcessing::digest(session.speech));
        }
        EXPECT_EQ(model->message(), row.message);
        EXPECT_EQ(aiLogLines(), row.logLines);
        // These three describe the run in flight. They must be empty after refused rows as well as
        // failed ones, or the next run would look like an overlapping one.
        EXPECT_FALSE(model->aiOperation);
        EXPECT_FALSE(model->aiSessionID);
        EXPECT_FALSE(model->aiTask);
        // Log lines repeat only after a minute.
        scheduler.advance(61s);
    }
}

TEST_F(AppModelAITest, ResultsAppliedToTheStoredSession)
{
    // A run without failures clears an earlier notice and leaves the message alone. The
    // session's processing shows the progress texts in its own state, not in the phase.
    model->setMessage("before");
    Session session = storedSession();
    session.notice = "old notice";
    store->saveMetadata(session);
    // The entry alone, even with an empty value, marks the session as being processed. That sends
    // the progress texts to processingStates and leaves the phase at "Ready to record".
    model->processingTasks[session.id] = {};
    Session result = processAI(session);
    EXPECT_EQ(result.notice, "");
    EXPECT_EQ(model->message(), "before");
    // The summary comes after the cleanup, so its text is the last one written and remains after
    // the run.
    EXPECT_EQ(model->processingStates->at(session.id), "Writing a title and summary\u2026");
    EXPECT_EQ(model->phase, "Ready to record");
    ASSERT_TRUE(result.ai);
    EXPECT_TRUE(result.ai->failures.empty());
    EXPECT_TRUE(result.ai->nugget);
    EXPECT_TRUE(aiLogLines().empty());

    // Only the summary failed: one log line, the cleaned passages are kept.
    scheduler.advance(61s);
    // Replaces the whole set of failing stages, so organize succeeds and its passages can be
    // checked next to the summarize failure.
    provider->failing = { AIStage::summarize };
    Session second = storedSession();
    Session partial = processAI(second);
    ASSERT_TRUE(partial.ai);
    EXPECT_EQ(partial.ai->failures, std::vector<AIStage> { AIStage::summarize });
    ASSERT_TRUE(partial.ai->passages);
    EXPECT_EQ(partial.ai->passages->at(0).text, "Hello world.");
    // One failed stage is enough for the notice, although the result keeps the part that worked.
    EXPECT_EQ(partial.notice, unfinished);
    EXPECT_EQ(model->message(), unfinished);
    EXPECT_EQ(aiLogLines(), std::vector<std::string> { "AI summarize failed" });
}

// A run compares the stored session with the one it started from. Rows edit or delete the stored
// session while the provider is still busy, and `stale` says whether the run must then throw
// instead of returning its result.
TEST_F(AppModelAITest, ChangesDuringTheRun)
{
    struct Row {
        const char* name;
        std::function<void(SessionStore&, const Session&)> change;
        bool stale;
    };
    const Row rows[] = {
        { "title edited",
            [](SessionStore& store, const Session& session) {
                Session edited = *store.load(session.id);
                edited.customTitle = "Edited";
                store.saveMetadata(edited);
            },
            true },
        { "capture removed",
            [](SessionStore& store, const Session& session) {
                Session edited = *store.load(session.id);
                edited.captures.clear();
                store.saveMetadata(edited);
            },
            true },
        { "only the AI result changed",
            [](SessionStore& store, const Session& session) {
                Session edited = *store.load(session.id);
                // Only the AI result differs, and the revision leaves that out, so the run goes
                // on. Its own result, without failures, is the one returned.
                edited.ai = AIResult::failed(edited.speech, { true, false });
                store.saveMetadata(edited);
            },
            false },
        { "deleted", [](SessionStore& store, const Session& session) { store.delete_(session.id); }, true },
        { "nothing", nullptr, false },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Session session = storedSession();
        // This row needs a capture to remove, otherwise clearing the list would change nothing. It
        // is saved before the run starts, so that adding it does not count as the change under
        // test.
        if (std::string(row.name) == "capture removed") {
            Capture capture;
            capture.filename = "capture.jpg";
            session.captures.push_back(capture);
            store->saveMetadata(session);
        }
        auto task = startAI(session);
        // Runs everything that is ready without moving the clock, which leaves the run waiting for
        // the provider. The assertion below proves that the change really lands in the middle of a
        // run.
        scheduler.runUntilIdle();
        ASSERT_FALSE(task.isFinished());
        EXPECT_EQ(model->aiSessionID, session.id);
        if (row.change) {
            row.change(*store, session);
        }
        scheduler.advance(30s);
        ASSERT_TRUE(task.isFinished());
        if (row.stale) {
            EXPECT_THROW_CASE(task.result(), AIProcessingError, errorCase(), AIProcessingError::Case::staleSession);
        } else {
            ASSERT_TRUE(task.result().ai);
            EXPECT_TRUE(task.result().ai->failures.empty());
        }
        EXPECT_FALSE(model->aiOperation);
        EXPECT_FALSE(model->aiTask);
    }
}

TEST_F(AppModelAITest, SessionExpiringDuringTheRunIsStale)
{
    // The session is 86,399.5 seconds old and is kept for one day, so it has half a second left.
    // It is valid when the run starts and has expired before the provider's first one-second call
    // returns.
    Session session(scheduler.clock()->date().addingTimeInterval(-86'400 + 0.5));
    session.retentionDays = 1;
    session.speech = { { 0, 1, " Hello" }, { 1, 2, " world." } };
    session.duration = 10;
    store->create(session);
    auto task = startAI(session);
    scheduler.advance(30s);
    ASSERT_TRUE(task.isFinished());
    EXPECT_THROW_CASE(task.result(), AIProcessingError, errorCase(), AIProcessingError::Case::staleSession);
}

TEST_F(AppModelAITest, OverlappingRunsOnlyTheLaterOneCounts)
{
    Session earlier = storedSession();
    Session later = storedSession();
    std::vector<std::string> phases;
    model->addObserver([this, &phases] { phases.push_back(model->phase); });

    auto first = startAI(earlier);
    scheduler.runUntilIdle();
    scheduler.advance(500ms);
    auto second = startAI(later);
    scheduler.runUntilIdle();
    // The earlier run ends at 2 s (two calls of 1 s) while the later one is still in flight.
    scheduler.advance(1600ms);
    ASSERT_TRUE(first.isFinished());
    ASSERT_FALSE(second.isFinished());
    // The earlier run is stale although nobody edited its session; being overtaken is enough.
    EXPECT_THROW_CASE(first.result(), AIProcessingError, errorCase(), AIProcessingError::Case::staleSession);
    // The earlier run must not clear the shared state when it ends, because that state now belongs
    // to the later run.
    EXPECT_EQ(model->aiSessionID, later.id);
    EXPECT_TRUE(model->aiOperation);

    scheduler.advance(1s);
    ASSERT_TRUE(second.isFinished());
    EXPECT_TRUE(second.result().ai);
    // The earlier run's summary text (at 1 s) is not shown.
    EXPECT_EQ(phases,
        (std::vector<std::string> { "Cleaning up your transcript\u2026", "Cleaning up your transcript\u2026",
            "Writing a title and summary\u2026" }));
    EXPECT_FALSE(model->aiOperation);
}

TEST_F(AppModelAITest, CancellingTheSessionsProcessingEndsTheRun)
{
    Session other = storedSession();
    Session session = storedSession();
    auto task = startAI(session);
    scheduler.runUntilIdle();
    // Cancelling goes by session ID, so another session's ID must leave the run alone.
    model->cancelProcessing(other.id);
    scheduler.runUntilIdle();
    EXPECT_FALSE(task.isFinished());
    model->cancelProcessing(session.id);
    scheduler.runUntilIdle();
    ASSERT_TRUE(task.isFinished());
    // Cancellation comes out as its own error type and not as a stale session, so callers can tell
    // the two apart.
    EXPECT_THROW(task.result(), platform::CancellationError);
    EXPECT_FALSE(model->aiOperation);
    EXPECT_FALSE(model->aiSessionID);
}

// A refused retry returns nothing, changes neither `busy` nor the phase, and never reaches the
// provider.
TEST_F(AppModelAITest, RetryIsRefusedWhenNotAllowed)
{
    struct Row {
        const char* name;
        std::function<void(AppModel&, const Session&)> setUp;
    };
    const Row rows[] = {
        { "policy unverified", [](AppModel& model, const Session&) { model.policyAccessCheck = [] { return true; }; } },
        { "update required", [](AppModel& model, const Session&) { model.updateRequired = true; } },
        { "recording", [](AppModel& model, const Session&) { model.recording = true; } },
        { "busy with another session", [](AppModel& model, const Session&) { model.busy = true; } },
        { "the session is being processed",
            [](AppModel& model, const Session& session) { model.processingTasks[session.id] = {}; } },
        { "AI not offered", [](AppModel& model, const Session&) { model.setAIAvailable(false); } },
        { "both options off", [](AppModel& model, const Session&) { model.setAIOptions({ false, false }); } },
    };
    Session session = storedSession();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new model for each row, so that an obstacle set on the previous one does not cause
        // this refusal.
        model = makeModel();
        row.setUp(*model, session);
        // Read after `setUp`, because one row sets `busy` itself. The check is that retryAI leaves
        // the value alone, not that it is false.
        bool busy = model->busy;
        EXPECT_FALSE(model->retryAI(session));
        EXPECT_EQ(model->busy, busy);
        EXPECT_EQ(model->phase, "Ready to record");
    }
    EXPECT_EQ(provider->calls, 0);
}

TEST_F(AppModelAITest, RetryRunsAISavesAndRewritesThePrompt)
{
    Session session = storedSession();
    auto task = model->retryAI(session);
    ASSERT_TRUE(task);
    // `busy` and the phase are set inside the call, before the task has run. That is what makes an
    // immediate second retry be refused.
    EXPECT_TRUE(model->busy);
    EXPECT_EQ(model->phase, "Getting AI ready\u2026");
    EXPECT_TRUE(model->retryAI(session) == std::nullopt); // busy
    scheduler.advance(30s);
    ASSERT_TRUE(task->isFinished());

    auto saved = store->load(session.id);
    ASSERT_TRUE(saved && saved->validAI());
    EXPECT_EQ(saved->validAI()->nugget->title, "Title");
    // The prompt has to contain the cleaned passage, which shows that it was written again after
    // the AI result was stored.
    EXPECT_NE(readText(store->directory(session.id) / "prompt.txt").find("Hello world."), std::string::npos);
    EXPECT_EQ(model->message(), "AI finished. Click Copy to copy the updated result.");
    EXPECT_FALSE(model->busy);
    EXPECT_EQ(model->phase, "Ready to record");
    ASSERT_EQ(model->sessions->size(), 1u);
}

// Three ways a retry can end without a result. The first two change things before the task gets to
// run, the third changes the session in the middle of the run; `busy` and the phase must recover
// each time.
TEST_F(AppModelAITest, RetryEndings)
{
    // The session was deleted before the task ran: no message.
    Session deleted = storedSession();
    auto task = model->retryAI(deleted);
    store->delete_(deleted.id);
    scheduler.advance(30s);
    ASSERT_TRUE(task && task->isFinished());
    EXPECT_EQ(model->message(), "");
    EXPECT_FALSE(model->busy);
    EXPECT_EQ(model->phase, "Ready to record");

    // AI was switched off before the task ran: saved and prompt rewritten, no new run.
    Session session = storedSession();
    // Removed so that its return below proves the rewrite.
    std::filesystem::remove(store->directory(session.id) / "prompt.txt");
    task = model->retryAI(session);
    model->setAIAvailable(false);
    scheduler.advance(30s);
    ASSERT_TRUE(task->isFinished());
    EXPECT_EQ(provider->calls, 0);
    EXPECT_TRUE(std::filesystem::exists(store->directory(session.id) / "prompt.txt"));
    EXPECT_FALSE(store->load(session.id)->ai);
    EXPECT_EQ(model->message(), "");

    // The session was edited during the run: a retry failure.
    model->setAIAvailable(true);
    task = model->retryAI(session);
    // Lets the run start and wait for the provider. Without this step the edit would come before
    // the run and would not make it stale.
    scheduler.runUntilIdle();
    Session edited = *store->load(session.id);
    edited.customTitle = "Edited";
    store->saveMetadata(edited);
    scheduler.advance(30s);
    ASSERT_TRUE(task->isFinished());
    EXPECT_EQ(model->message(), "AI could not finish. Your saved session is still available.");
    // The whole list is compared, so a stale retry adds one line and no line for a failed stage.
    EXPECT_EQ(aiLogLines(), std::vector<std::string> { "AI retry failed" });
    EXPECT_FALSE(model->busy);
    EXPECT_EQ(model->phase, "Ready to record");
}

TEST_F(AppModelAITest, TimingRecord)
{
    Session session = storedSession();
    auto path = store->directory(session.id) / "ai-timing.json";
    // The arguments are not in the order of the file: 12.5 is the local finalization, 0 is stop to
    // result and 3.25 is the processing time.
    model->recordAITiming(session, 12.5, 0, 3.25);
    // Pins the exact layout: sorted keys, a space before the colon and a blank line inside empty
    // arrays. A session without an AI result has no "pipelineMilliseconds" entry.
    EXPECT_EQ(readText(path),
        "{\n  \"copied\" : false,\n  \"failures\" : [\n\n  ],\n  \"localFinalizationMilliseconds\" : 12.5,\n"
        "  \"processingMilliseconds\" : 3.25,\n  \"steps\" : [\n\n  ],\n  \"stopToResultMilliseconds\" : 0,\n"
        "  \"version\" : 2\n}");

    provider->failing = { AIStage::summarize };
    Session processed = processAI(session);
    // "copied" comes from the model and not from the session, so it has to be set before
    // recording.
    model->resultCopied = true;
    model->recordAITiming(processed, 1, 2, 3);
    platform::Json record = platform::parseJson(readText(path));
    std::string text = readText(path);
    // Key order is checked on the raw text, because the parsed value need not show the order in
    // the file.
    EXPECT_LT(text.find("\"copied\""), text.find("\"failures\""));
    EXPECT_LT(text.find("\"localFinalizationMilliseconds\""), text.find("\"pipelineMilliseconds\""));
    EXPECT_LT(text.find("\"pipelineMilliseconds\""), text.find("\"processingMilliseconds\""));
    EXPECT_LT(text.find("\"steps\""), text.find("\"stopToResultMilliseconds\""));
    EXPECT_EQ(record["copied"], true);
    EXPECT_EQ(record["failures"], platform::Json::array({ "summarize" }));
    EXPECT_EQ(record["pipelineMilliseconds"], processed.ai->totalMilliseconds);
    EXPECT_EQ(record["steps"].size(), processed.ai->steps.size());
    EXPECT_EQ(record["steps"][0]["stage"], "organize");

    // A session whose folder is gone: nothing written, nothing thrown.
    store->delete_(session.id);
    model->recordAITiming(processed, 1, 2, 3);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// The revision decides whether a run is stale. It has to ignore the AI result, or storing one
// would invalidate the session, yet it must change with a field such as the title.
TEST_F(AppModelAITest, RevisionIgnoresOnlyTheAIResult)
{
    Session session = storedSession();
    auto revision = AppModel::aiRevision(session);
    Session withAI = session;
    withAI.ai = AIResult::failed(session.speech, { true, true });
    EXPECT_EQ(AppModel::aiRevision(withAI), revision);
    // The revision is a sequence of bytes holding JSON text, so it can be searched as a string.
    // Its keys are sorted, which keeps equal sessions byte for byte equal.
    std::string text(revision.begin(), revision.end());
    EXPECT_EQ(text.find("\"ai\""), std::string::npos);
    EXPECT_LT(text.find("\"audioOffset\""), text.find("\"captures\""));
    Session renamed = session;
    renamed.customTitle = "Renamed";
    EXPECT_NE(AppModel::aiRevision(renamed), revision);
}

TEST_F(AppModelAITest, OptionsPreferenceAndTexts)
{
    EXPECT_EQ(model->aiOptions(), AIOptions::defaultSettings());
    model->setAIOptions({ true, false });
    auto data = preferences->data("aiOptions");
    ASSERT_TRUE(data);
    // Both sides are parsed first, so spacing and key order do not matter.
    EXPECT_EQ(platform::parseJson(*data), platform::parseJson(R"({"cleanup":true,"summary":false})"));
    EXPECT_EQ(makeModel()->aiOptions(), (AIOptions { true, false }));
    // Data that is not JSON falls back to the default settings instead of failing. So does the
    // entry below, which is stored as a string and has both switches off.
    preferences->setData("aiOptions", { 'x' });
    EXPECT_EQ(makeModel()->aiOptions(), AIOptions::defaultSettings());
    preferences->setString("aiOptions", R"({"cleanup":false,"summary":false})");
    EXPECT_EQ(makeModel()->aiOptions(), AIOptions::defaultSettings());

    EXPECT_STREQ(AppModel::supportEmail, "support@orvek.ai");
    EXPECT_EQ(AppModel::policyUnverifiedMessage(), policyUnverified);

    EXPECT_FALSE(model->policyAccessBlocked());
    model->updateRequired = true;
    EXPECT_TRUE(model->applicationBlocked());
    // Reset so that the last check shows the policy alone blocking the application, without a
    // required update.
    model->updateRequired = false;
    model->policyAccessCheck = [] { return true; };
    EXPECT_TRUE(model->applicationBlocked());
}

// The running version is 1.0.0 in all rows. The target is the higher of the latest and minimum
// versions: 1.0.5 and 1.1.0 give 1.1.0. A minimum above 1.0.0 makes the update required, and that
// also blocks recording.
TEST_F(AppModelAITest, ServicePolicyIsApplied)
{
    struct Row {
        const char* name;
        AppServicePolicy policy;
        std::string target;
        bool required, blocked, available;
        std::string notice;
    };
    const Row rows[] = {
        { "nothing new", { "1.0.0", "1.0.0", true, true, "" }, "1.0.0", false, false, false, "" },
        { "update available", { "1.2.0", "1.0.0", true, true, "" }, "1.2.0", false, false, true,
            "An app update is available." },
        { "update required", { "1.2.0", "1.1.0", true, false, "" }, "1.2.0", true, true, true,
            "Update the app to start a new session." },
        { "recording switched off", { "1.0.0", "0.0.0", false, true, "" }, "1.0.0", false, true, false,
            "New sessions are temporarily unavailable." },
        { "own message", { "1.0.0", "1.0.0", false, true, "Back soon." }, "1.0.0", false, true, false, "Back soon." },
        { "latest below minimum", { "1.0.5", "1.1.0", true, true, "" }, "1.1.0", true, true, true,
            "Update the app to start a new session." },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The same model takes the policies one after another, so each must replace the whole
        // state. The "recording switched off" row expects `required` to be false right after a row
        // that set it.
        model->applyServicePolicy(row.policy, "1.0.0");
        EXPECT_EQ(model->updateMinimumVersion, row.policy.minimumVersion);
        EXPECT_EQ(model->updateTargetVersion, row.target);
        EXPECT_EQ(model->updateRequired, row.required);
        EXPECT_EQ(model->recordingBlocked, row.blocked);
        EXPECT_EQ(model->updateAvailable, row.available);
        EXPECT_EQ(model->automaticUpdatesEnabled, row.policy.automaticUpdatesEnabled);
        EXPECT_EQ(model->serviceNotice, row.notice);
    }
}

} // namespace
} // namespace orvek

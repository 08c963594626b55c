// The AI steps of the application model: one current AI run at a time, its progress texts, the
// guards that refuse a late result, the user's messages, the retry on a saved session and the
// timing record.

#include "OrvekNative/App/AppModel.h"

#include "CaptureCore/AI/AIProcessingError.h"
#include "OrvekNative/AI/AIProviderRefusal.h"
#include "Platform/Async/Cancellation.h"
#include "Platform/Async/Enter.h"
#include "Platform/Async/Executors.h"
#include "Platform/Files/FileSystem.h"

#include <algorithm>
#include <set>

namespace orvek {

namespace {

using platform::Awaitable;

constexpr const char* updateRequiredNotice = "Update Orvek to use AI. Your original recording is saved.";
constexpr const char* unavailableText
    = "AI is unavailable right now. Your original transcript and the screenshots you captured are saved.";
constexpr const char* unfinishedText
    = "AI could not finish. Your original transcript and the screenshots you captured are saved.";
constexpr const char* quotaText = "Your AI provider\u2019s usage limit was reached, so this result doesn\u2019t include "
                                  "AI. Your original transcript and the screenshots you captured are saved.";
constexpr const char* keyText = "Your AI key didn\u2019t work, so this result doesn\u2019t include AI. Check your key "
                                "in Settings. Your original transcript and the screenshots you captured are saved.";
constexpr const char* retryPreparingPhase = "Getting AI ready\u2026";
constexpr const char* retryFinishedText = "AI finished. Click Copy to copy the updated result.";
constexpr const char* retryFailedText = "AI could not finish. Your saved session is still available.";

// The error for a run whose result may no longer be applied, because a newer run took over or the
// stored session changed.
AIProcessingError staleSession()
{
    return AIProcessingError(AIProcessingError::Case::staleSession);
}

// Runs `work` on the main loop and comes back to the caller's executor.
Awaitable<void> onMain(Awaitable<void> work)
{
    return platform::detail::enterOn<void>(platform::mainExecutor(), std::move(work));
}

// If the model is already gone the event is dropped; the callback does not keep the model alive.
Awaitable<void> trackAIEvent(std::weak_ptr<AppModel> weak, ProductEvent event)
{
    if (auto model = weak.lock()) {
        model->track(event);
    }
    co_return;
}

} // namespace

std::string AppModel::policyUnverifiedMessage()
{
    return std::string("Orvek couldn\u2019t verify its update settings for 24 hours. Connect to the internet and try "
                       "again. If this continues, contact ")
        + supportEmail + ".";
}

// A fingerprint for spotting changes made while AI runs. The AI part is removed first, so two
// copies that differ only in their AI result give equal bytes, while a difference in anything else
// that is serialized counts as a change.
std::vector<std::uint8_t> AppModel::aiRevision(const Session& session)
{
    Session copy = session;
    copy.ai.reset();
    std::string text = platform::writeJson(toJSON(copy));
    return { text.begin(), text.end() };
}

// May throw when no endpoint is usable; processAI turns that into a failed result. A bundle or
// environment given in the dependencies replaces the process's own.
std::shared_ptr<AIProvider> AppModel::buildProvider(std::shared_ptr<AIProviderRefusal> refusal) const
{
    const auto& arguments = m_dependencies.arguments;
    bool electron = std::find(arguments.begin(), arguments.end(), "--electron-helper") != arguments.end();
    platform::Bundle bundle = m_dependencies.bundle ? *m_dependencies.bundle : platform::Bundle::main();
    platform::Environment environment
        = m_dependencies.environment ? *m_dependencies.environment : platform::processEnvironment();
    return AIBackendConfiguration::provider(
        bundle, environment, m_dependencies.credentialURL, electron, std::move(refusal), m_dependencies.relay,
        m_dependencies.https);
}

// The model is looked up when the report runs, not when it was made, and updateAIStatus then drops
// reports of a replaced run.
Awaitable<void> AppModel::reportAIStatus(std::weak_ptr<AppModel> weak, AIStage stage, platform::UUID operation)
{
    if (auto model = weak.lock()) {
        model->updateAIStatus(stage, operation);
    }
    co_return;
}

// Returns the session with the outcome attached and leaves saving to the caller. With AI off or no
// speech the session comes back unchanged; when access is blocked or no provider can be built it
// comes back with a failed result and a notice. Once a run has started, a stale result, a
// cancellation or an error of the run is thrown instead.
Awaitable<Session> AppModel::processAI(Session session, AIOptions options)
{
    // Keeps the model alive across the suspension below, after which its members are used again.
    auto self = shared_from_this();
    const auto& clock = m_dependencies.clock;
    if (!options.enabled() || session.speech.empty()) {
        co_return session;
    }

    if (policyAccessBlocked() || updateRequired) {
        // The check is asked again to choose the text: it may have changed its answer.
        session.notice = policyAccessBlocked() ? policyUnverifiedMessage() : updateRequiredNotice;
        session.ai = AIResult::failed(session.speech, options, clock->date());
        co_return session;
    }

    // Taken before the run starts, to compare with the stored session when the result arrives.
    const std::vector<std::uint8_t> revision = aiRevision(session);

    // New for each run, so an earlier refusal cannot choose this run's message. Only a provider
    // built here reports to it; with a preset aiProvider it stays empty and a failure shows the
    // general text.
    auto refusal = std::make_shared<AIProviderRefusal>();
    std::shared_ptr<AIProvider> provider = aiProvider;
    if (!provider) {
        try {
            provider = buildProvider(refusal);
        } catch (const std::exception&) {
            // An exception and a null provider share the path below.
            provider = nullptr;
        }
        if (!provider) {
            aiDiagnostics().error("AI configuration unavailable");
            session.ai = AIResult::failed(session.speech, options, clock->date());
            session.notice = unavailableText;
            setMessage(unavailableText);
            co_return session;
        }
    }

    // Identifies this run. It is stored before the task is spawned, so the first status report
    // already finds its own operation current.
    const platform::UUID operation = platform::UUID::generate();
    aiOperation = operation;
    aiSessionID = session.id;
    std::weak_ptr<AppModel> weak = self;
    // Status reports carry the operation and can be refused once the run is replaced. Product
    // events carry none, so they are tracked even from a replaced run.
    AIProcessing::StatusCallback status = [weak, operation](AIStage stage) {
        return onMain(reportAIStatus(weak, stage, operation));
    };
    AIProcessing::EventCallback event = [weak](ProductEvent reported) { return onMain(trackAIEvent(weak, reported)); };
    auto task = platform::Task<AIProcessing::Completed>::spawn(platform::mainExecutor(),
        [session, options, provider, status, event, clock]() {
            return AIProcessing::run(session, options, provider, status, event, clock);
        });
    // A previous run's task is replaced, not cancelled: its result is refused as stale.
    aiTask = task;

    std::optional<Session> outcome;
    std::exception_ptr failure;
    try {
        AIProcessing::Completed completed = co_await task.value();
        // A cancellation that arrives while the run is finishing stops here, before the result is
        // applied.
        platform::checkCancellation();

        // The result is applied only while this run is still the current one and the stored
        // session is still the one it was computed for.
        if (aiOperation != operation) {
            throw staleSession();
        }
        // Loaded again because the session may have been deleted, changed or expired during the
        // wait. An expiry time equal to the present counts as expired.
        std::optional<Session> loaded = m_dependencies.store->load(session.id);
        if (!loaded || loaded->expiresAt() <= clock->date() || aiRevision(*loaded) != revision) {
            throw staleSession();
        }

        const AIResult& result = completed.result;
        // A stage may be listed more than once: organize, organize, summarize logs two lines, not
        // three.
        std::set<AIStage> logged;
        for (AIStage stage : result.failures) {
            if (!logged.insert(stage).second) {
                continue;
            }
            if (stage == AIStage::organize) {
                aiDiagnostics().error("AI organize failed");
            } else if (stage == AIStage::summarize) {
                aiDiagnostics().error("AI summarize failed");
            }
        }

        // The result goes onto the freshly loaded copy, not the one passed in, and a run without
        // failures also clears an older notice.
        loaded->ai = result;
        if (result.failures.empty()) {
            loaded->notice.clear();
        } else {
            std::string text = unfinishedText;
            // A recorded refusal matters only when a stage failed; a run that succeeded despite a
            // 429 shows no quota text.
            if (auto refused = refusal->recorded()) {
                text = *refused == AIProviderRefusal::Kind::quota ? quotaText : keyText;
            }
            loaded->notice = text;
            setMessage(text);
        }
        outcome = std::move(loaded);
    } catch (...) {
        // Held back so that the clean-up below runs after success and failure alike; it is
        // rethrown afterwards.
        failure = std::current_exception();
    }

    // Only the current run clears these fields. If run B replaced run A, A finishing late must
    // leave B's task and operation in place, or B's result would be refused as stale.
    if (aiOperation == operation) {
        aiTask = {};
        aiOperation.reset();
        aiSessionID.reset();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return std::move(*outcome);
}

// A session with its own processing task shows the text in its own entry; otherwise the text
// becomes the model's general phase.
void AppModel::updateAIStatus(AIStage stage, const platform::UUID& operation)
{
    if (aiOperation != operation) {
        return;
    }
    std::string text = status(stage);
    if (aiSessionID && processingTasks.contains(*aiSessionID)) {
        processingStates.mutate([&](auto& states) { states[*aiSessionID] = std::move(text); });
    } else {
        phase = std::move(text);
    }
}

// Gives nothing, and changes nothing, when a retry is not allowed now. Otherwise the returned task
// stands for the whole retry, including saving.
std::optional<platform::Task<void>> AppModel::retryAI(const Session& session)
{
    if (policyAccessBlocked() || updateRequired || recording || busy || processingTasks.contains(session.id)
        || !aiAvailable() || !m_aiOptions.enabled()) {
        return std::nullopt;
    }
    // Set before the task is spawned, so a second request made before it starts is already
    // refused. runAIRetry clears it.
    busy = true;
    phase = retryPreparingPhase;
    sendChange();
    auto self = shared_from_this();
    platform::UUID sessionID = session.id;
    // Captures the identifier, not the session reference, which may be gone when the task runs;
    // the session is then read from the store.
    return platform::Task<void>::spawn(platform::mainExecutor(), [self, sessionID]() { return self->runAIRetry(sessionID); });
}

// Runs a retry from loading to saving and reports every error as a message instead of throwing it.
// A session no longer in the store is not an error: no message is set and the model just becomes
// ready again.
Awaitable<void> AppModel::runAIRetry(platform::UUID sessionID)
{
    auto self = shared_from_this();
    const auto& store = m_dependencies.store;
    bool failed = false;
    try {
        std::optional<Session> loaded = store->load(sessionID);
        if (loaded) {
            // AI may have been switched off since the retry was asked for: then the session is
            // saved and its prompt rewritten without a new run.
            AIOptions options = aiAvailable() ? m_aiOptions : AIOptions {};
            Session processed = co_await processAI(*loaded, options);
            // Awaited before the prompt is written, so a save that throws leaves the prompt as it
            // was.
            co_await store->savePreparingExports(processed, Output::Preparation::complete);
            store->writeInternalPrompt(processed, Output::Preparation::complete);
            auto valid = processed.validAI();
            // After a run with failed stages this is skipped, and the message set by processAI
            // stays.
            if (valid && valid->failures.empty()) {
                setMessage(retryFinishedText);
            }
        }
    } catch (...) {
        // Stale results and cancellations also land here and get the same text as other failures.
        failed = true;
    }
    if (failed) {
        aiDiagnostics().error("AI retry failed");
        setMessage(retryFailedText);
    }
    // Reached on success, on failure and for a missing session; without it retryAI would keep
    // refusing as busy.
    busy = false;
    phase = readyPhase;
    reload();
    sendChange();
}

// Writes the timing figures beside the session. Without an AI result, "steps" and "failures" are
// still written, as empty arrays, but "pipelineMilliseconds" is left out.
void AppModel::recordAITiming(const Session& session, double localFinalizationMilliseconds,
    double stopToResultMilliseconds, double processingMilliseconds)
{
    try {
        platform::Json record = platform::Json::object();
        record["version"] = 2;
        record["localFinalizationMilliseconds"] = localFinalizationMilliseconds;
        record["stopToResultMilliseconds"] = stopToResultMilliseconds;
        record["processingMilliseconds"] = processingMilliseconds;
        record["copied"] = resultCopied;
        platform::Json steps = platform::Json::array();
        platform::Json failures = platform::Json::array();
        if (session.ai) {
            record["pipelineMilliseconds"] = session.ai->totalMilliseconds;
            for (const auto& step : session.ai->steps) {
                steps.push_back(toJSON(step));
            }
            for (AIStage stage : session.ai->failures) {
                failures.push_back(toString(stage));
            }
        }
        record["steps"] = std::move(steps);
        record["failures"] = std::move(failures);
        std::string text = platform::writeJson(record, platform::JsonFormatting::prettyPrinted);
        platform::files::writeFile(m_dependencies.store->directory(session.id) / aiTimingName, text,
            platform::files::WriteOption::atomic);
    } catch (const std::exception&) {
        // Nothing reads the record back; a failed write loses only the timing figures.
    }
}

} // namespace orvek

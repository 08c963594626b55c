/*
 * Carries one Whisper runtime through the states Idle, Loading, Ready and Streaming. prepare()
 * loads the model or leases a shared context, startStreaming() hands a copy of the runtime to a
 * detached task that runs the pass, and stopStreaming() waits for that task and returns to Ready.
 * Loading, state creation and freeing go through the shared inference gate. The handles may be
 * freed only after the pass task has ended, which both teardown() and the destructor see to.
 */
#include "DictationCore/Speech/WhisperService.h"

#include "ASRShared/SharedWhisperInferenceGate.h"
#include "DictationCore/Speech/ASRServiceError.h"
#include "DictationCore/Speech/SharedWhisperContextProvider.h"
#include "DictationCore/Speech/WhisperStreaming.h"
#include "Platform/Async/Continuation.h"
#include "Platform/Async/Executors.h"
#include "SupportCore/OrvekApplicationSupport.h"

#include <filesystem>
#include <system_error>
#include <utility>

namespace orvek {

namespace {

using platform::Awaitable;

// Runs `work` on the model-load queue and resumes the caller with its value.
template <typename T>
Awaitable<T> onLoadQueue(std::shared_ptr<platform::SerialQueue> queue, std::function<T()> work)
{
    // The lambda holds copies of the work and the continuation, so the queued job does not depend
    // on this frame's parameters.
    auto park = [queue, work](platform::Continuation<T> continuation) {
        queue->async([work, continuation] { continuation.resume(work()); });
    };
    co_return co_await platform::withContinuation<T>(park);
}

} // namespace

WhisperService::WhisperService(WhisperServiceConfig config, std::shared_ptr<platform::WhisperEngine> engine,
    std::shared_ptr<platform::SerialQueue> loadQueue, std::shared_ptr<const platform::Clock> clock)
    : m_config(std::move(config))
    , m_logger("ai.orvek.diagnostics", "WhisperASR")
    , m_engine(std::move(engine))
    , m_loadQueue(loadQueue ? std::move(loadQueue) : modelLoadQueue())
    , m_clock(std::move(clock))
{
}

// A destructor cannot await, so a running pass is cancelled and a detached task frees the runtime
// once the pass has ended. That task captures copies and not this.
WhisperService::~WhisperService()
{
    if (auto* ready = std::get_if<Ready>(&m_state)) {
        releaseRuntime(ready->runtime);
    } else if (auto* streaming = std::get_if<Streaming>(&m_state)) {
        streaming->task.cancel();
        auto task = streaming->task;
        auto runtime = streaming->runtime;
        platform::Task<void>::detached([task, runtime]() -> Awaitable<void> {
            co_await task.value();
            releaseRuntime(runtime);
        });
    }
}

const std::shared_ptr<platform::SerialQueue>& WhisperService::modelLoadQueue()
{
    // On the process's pool itself (not workerExecutor(), which a test scheduler redirects), so the
    // queue outlives every test scheduler; tests pass queues of their own.
    static const auto queue = std::make_shared<platform::SerialQueue>(modelLoadQueueLabel, platform::WorkerPool::shared().executor());
    return queue;
}

Awaitable<bool> WhisperService::isReady()
{
    assertIsolated();
    co_return std::holds_alternative<Ready>(m_state) || std::holds_alternative<Streaming>(m_state);
}

Awaitable<platform::WhisperStateHandle> WhisperService::makeInferenceState(
    std::shared_ptr<platform::WhisperEngine> engine, platform::WhisperContextHandle context)
{
    if (!engine || !context)
        co_return nullptr;
    // Creating a state uses the context, which may be shared, so it takes the gate as well as the
    // load queue.
    std::function<platform::WhisperStateHandle()> make = [engine, context] {
        return SharedWhisperInferenceGate::withExclusiveAccess([&] { return engine->initState(context); });
    };
    co_return co_await onLoadQueue(m_loadQueue, make);
}

Awaitable<void> WhisperService::prepare()
{
    assertIsolated();
    auto engine = m_engine ? m_engine : platform::processWhisperEngine();
    if (engine)
        engine->silenceLog();
    // A call during Loading returns at once, without waiting for the load to finish.
    if (!std::holds_alternative<Idle>(m_state))
        co_return;
    // Set before the first suspension, so that a second prepare() arriving meanwhile does not load
    // the model again.
    m_state = Loading {};

    const auto path = OrvekApplicationSupport::modelsURL() / m_config.modelName;
    std::error_code existsError;
    // The error_code overload does not throw on a file system error; such an error counts as a
    // missing file.
    if (!std::filesystem::exists(path, existsError)) {
        // The failure paths go back to Idle before throwing, so prepare() can be called again.
        m_state = Idle {};
        throw ASRServiceError::modelUnavailable("Whisper model file not found at: " + path.string());
    }

    if (auto provider = sharedWhisperContextProvider()) {
        std::optional<std::string> modelName = m_config.modelName;
        auto lease = co_await provider(modelName);
        if (!lease) {
            m_state = Idle {};
            throw ASRServiceError::modelLoadFailed("The shared Whisper context is temporarily unavailable");
        }
        auto state = co_await makeInferenceState(engine, lease->context());
        if (!state) {
            // The lease is given back here because no runtime exists yet that would release it.
            lease->release();
            m_state = Idle {};
            throw ASRServiceError::modelLoadFailed("whisper_init_state returned nil for the shared Whisper context");
        }
        // The false marks the context as not owned: releaseRuntime() frees the state but only
        // releases the lease.
        m_state = Ready { Runtime { engine, lease->context(), state, false, lease } };
        co_return;
    }

    platform::WhisperContextHandle context = nullptr;
    if (engine) {
        auto params = engine->contextDefaultParams();
        params.useGPU = true;
        params.flashAttention = true;
        if (m_config.useDTWAlignment) {
            // whisper.cpp does not produce DTW token times with flash attention on.
            params.flashAttention = false;
            params.dtwTokenTimestamps = true;
            params.dtwAlignmentHeadsPreset = dtwAlignmentHeadsPreset;
            params.dtwMemorySize = dtwMemorySize;
        }
        std::function<platform::WhisperContextHandle()> load = [engine, path, params] {
            return SharedWhisperInferenceGate::withExclusiveAccess([&] { return engine->initFromFile(path, params); });
        };
        context = co_await onLoadQueue(m_loadQueue, load);
    }
    // Also covers a missing engine, which leaves the context null.
    if (!context) {
        m_state = Idle {};
        throw ASRServiceError::modelLoadFailed("whisper_init_from_file_with_params returned nil for: " + path.string());
    }
    auto state = co_await makeInferenceState(engine, context);
    if (!state) {
        // The context is owned but not yet part of a runtime, so it has to be freed here.
        SharedWhisperInferenceGate::withExclusiveAccess([&] { engine->free(context); });
        m_state = Idle {};
        throw ASRServiceError::modelLoadFailed("whisper_init_state returned nil for: " + path.string());
    }
    m_state = Ready { Runtime { engine, context, state, true, nullptr } };
}

Awaitable<platform::AsyncStream<TranscriptionResult>> WhisperService::startStreaming(
    platform::AsyncStream<VADAudioChunk> audioChunks, ASRStreamingOptions options)
{
    assertIsolated();
    auto* ready = std::get_if<Ready>(&m_state);
    if (!ready)
        throw ASRServiceError::notReady();
    // Unbounded, so a slow consumer delays results but loses none.
    auto [results, continuation] = platform::AsyncStream<TranscriptionResult>::makeStream(
        platform::AsyncStreamBuffering::unbounded());
    // The pass gets its own copies of the configuration and runtime handles and can run on after
    // the service is destroyed.
    auto pass = std::make_shared<WhisperPass>(
        WhisperPass { std::move(audioChunks), ready->runtime, m_config, options, continuation, m_logger, m_clock });
    auto task = platform::Task<void>::detached([pass]() -> Awaitable<void> {
        co_await processWhisperPass(pass);
        // Finished only after processing, so the final result is yielded before the stream ends.
        pass->continuation.finish();
    });
    // Copied out because ready points into m_state and is invalid after the assignment below.
    auto runtime = ready->runtime;
    m_state = Streaming { std::move(runtime), task, continuation };
    co_return std::move(results);
}

Awaitable<void> WhisperService::stopStreaming()
{
    assertIsolated();
    auto* streaming = std::get_if<Streaming>(&m_state);
    if (!streaming)
        co_return;
    // The pass's task finishes the result stream itself.
    streaming->continuation.reset();
    // Copies, since m_state may change while this call is suspended. The task is not cancelled:
    // the wait lasts until the pass ends by itself.
    auto task = streaming->task;
    auto runtime = streaming->runtime;
    co_await task.value();
    // The earlier pointer may be stale after the wait. If another stop has already finished and a
    // new pass has started, its unfinished task keeps this call from overwriting it with Ready.
    streaming = std::get_if<Streaming>(&m_state);
    if (!streaming || !streaming->task.isFinished())
        co_return;
    m_state = Ready { std::move(runtime) };
}

Awaitable<void> WhisperService::teardown()
{
    assertIsolated();
    // Has to come first, as the pass uses the handles that are freed next.
    co_await stopStreaming();
    if (auto* ready = std::get_if<Ready>(&m_state))
        releaseRuntime(ready->runtime);
    m_state = Idle {};
}

// Frees the state before its context, frees the context only if owned, and gives back the lease
// last, when nothing made from its context remains here.
void WhisperService::releaseRuntime(const Runtime& runtime)
{
    if (runtime.engine) {
        SharedWhisperInferenceGate::withExclusiveAccess([&] {
            if (runtime.inferenceState)
                runtime.engine->freeState(runtime.inferenceState);
            if (runtime.ownsContext && runtime.context)
                runtime.engine->free(runtime.context);
        });
    }
    if (runtime.lease)
        runtime.lease->release();
}

} // namespace orvek

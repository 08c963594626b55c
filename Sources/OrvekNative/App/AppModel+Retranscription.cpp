// Re-transcription of a stored session from its saved narration.

#include "OrvekNative/App/AppModel.h"
#include "DictationCore/Facade/VoiceTypingFileTranscriber.h"
#include "Platform/Async/Executors.h"
#include "Platform/AudioFiles/AudioFile.h"

namespace orvek {

// Runs a stored session's saved audio through speech recognition again and replaces its
// transcript. retry() checks and raises the shared busy flag before it spawns retranscribe() on
// the main executor, so a second call is refused even if the task has not started yet. The task
// owns the model until it ends, and busy is lowered after success as well as after a caught
// failure.
std::optional<platform::Task<void>> AppModel::retry(const Session& session)
{
    if (recording || busy || processingTasks.contains(session.id)) {
        return std::nullopt;
    }
    busy = true;
    phase = retranscribingPhase;
    auto self = shared_from_this();
    return platform::Task<void>::spawn(
        platform::mainExecutor(), [self, session]() { return self->retranscribe(session); });
}

platform::Awaitable<void> AppModel::retranscribe(Session session)
{
    auto self = shared_from_this();
    bool failed = false;
    try {
        if (!ready && !transcriptionProcessor) {
            co_await prepare();
        }
        // prepare() can return without recognition being ready, so the condition is tested again;
        // the throw joins the common failure path below.
        if (!ready && !transcriptionProcessor) {
            throw std::runtime_error("speech recognition is not ready");
        }
        const auto& store = m_dependencies.store;
        const std::filesystem::path audio = store->directory(session.id) / "audio.caf";
        double duration = 0;
        {
            // Length in frames over frames per second: 480000 frames at 48000 give 10 seconds. The
            // block closes the file before the transcriber is given the same path.
            auto file = platform::AudioFile::openForReading(audio);
            duration = static_cast<double>(file->length()) / file->processingFormat().sampleRate();
        }
        std::vector<Speech> speech;
        if (transcriptionProcessor) {
            // The local copy keeps the callable alive across the suspension, even if the member is
            // replaced meanwhile.
            auto processor = transcriptionProcessor;
            speech = co_await processor(audio, duration, session.audioOffset);
        } else {
            auto segments = co_await VoiceTypingFileTranscriber::transcribe(audio, duration, session.audioOffset);
            for (const auto& segment : segments) {
                speech.push_back({ segment.startTime, segment.endTime, segment.text });
            }
        }
        Session updated = std::move(session);
        updated.speech = std::move(speech);
        updated.ai.reset();
        updated.state = "ready";
        updated.notice = "";
        store->saveMetadata(updated);
        store->publish(updated);
        store->writeInternalPrompt(updated, Output::Preparation::complete);
        setMessage(transcriptUpdatedMessage);
    } catch (const std::exception&) {
        failed = true;
    }
    if (failed) {
        logger().error(transcriptUpdateFailedDiagnostic);
        setMessage(transcriptUpdateFailedMessage);
    }
    busy = false;
    phase = readyPhase;
    reload();
}

} // namespace orvek

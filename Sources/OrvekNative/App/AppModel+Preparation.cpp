// Speech-model preparation (one shared attempt at a time) and the "--verify-audio" mode.

#include "OrvekNative/App/AppModel.h"

#include "DictationCore/Facade/VoiceTypingFileTranscriber.h"
#include "DictationCore/Facade/VoiceTypingRuntime.h"
#include "OrvekNative/Shell/AppIdentity.h"
#include "Platform/Async/Executors.h"
#include "Platform/AudioEngine/AudioPCMBuffer.h"
#include "Platform/AudioFiles/AudioFile.h"
#include "Platform/AudioFiles/AudioFileWriter.h"
#include "Platform/Files/FileSystem.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace orvek {

namespace {

// Seconds since `start` on the process's steady clock.
double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// A folder given in the dependencies wins; otherwise the models are looked up in the resources of
// the bundle that owns the main one.
std::filesystem::path AppModel::modelsFolder() const
{
    if (m_dependencies.speechModelsFolder) {
        return *m_dependencies.speechModelsFolder;
    }
    return AppIdentity::ownerBundle(mainBundle()).resourceURL() / "Models";
}

// Joins the running attempt or starts one, then waits for its outcome. A loader failure does not
// reach the caller as an exception; it ends up in modelError and phase.
platform::Awaitable<void> AppModel::prepare()
{
    auto self = shared_from_this();
    if (ready) {
        co_return;
    }
    modelLoading = true;
    modelError = "";
    if (!preparationTask) {
        std::function<platform::Awaitable<void>()> loader = modelLoader;
        if (!loader) {
            auto folder = modelsFolder();
            loader = [folder]() { return VoiceTypingRuntime::prepare(folder); };
        }
        preparationTask = platform::Task<void>::spawn(platform::mainExecutor(), std::move(loader));
    }
    // This copy is both what the caller waits on and what it compares with the member afterwards,
    // to learn whether the outcome was already recorded.
    auto task = preparationTask;
    std::exception_ptr failure;
    try {
        co_await task.value();
    } catch (...) {
        failure = std::current_exception();
    }
    // Every caller of a shared attempt sees its outcome; the first one back records it.
    if (preparationTask != task) {
        // Example: A and B wait on the same task. A resumes first, finds the member unchanged and
        // clears it; B then finds it empty, or holding a newer attempt, and leaves the state
        // alone.
        co_return;
    }
    // Clearing the task before the outcome is handled lets the next prepare call start a fresh
    // attempt after a failure.
    preparationTask = {};
    if (!failure) {
        ready = true;
        // A recording or other busy work keeps its own phase; ready is set regardless.
        if (!recording && !busy) {
            phase = readyPhase;
        }
        resumeUnfinishedProcessing();
        modelLoading = false;
        co_return;
    }
    // The stored exception is thrown again only to read its message. A type outside std::exception
    // leaves modelError empty, so phase alone shows that failure.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        modelError = error.what();
    } catch (...) {
        modelError = "";
    }
    phase = unavailablePhase;
    modelLoading = false;
}

platform::Awaitable<void> AppModel::prepareAfterPermissions()
{
    auto self = shared_from_this();
    if (!legalAccepted || permissions->visible()) {
        co_return;
    }
    co_await prepare();
}

void AppModel::schedulePreparationAfterPermissions()
{
    // A scheduled task that has not finished blocks a second one, while a finished one does not.
    if ((permissionPreparationTask && !permissionPreparationTask.isFinished()) || !legalAccepted
        || permissions->visible()) {
        return;
    }
    // The task holds the model weakly until it starts, so a model released before then is not
    // revived; once running, it keeps the model alive through prepare.
    std::weak_ptr<AppModel> weak = weak_from_this();
    permissionPreparationTask
        = platform::Task<void>::spawn(platform::mainExecutor(), [weak]() -> platform::Awaitable<void> {
              auto model = weak.lock();
              if (!model) {
                  co_return;
              }
              co_await model->prepare();
              model->permissionPreparationTask = {};
          });
}

// Copies the input to a temporary audio file, transcribes that copy in one pass, writes a JSON
// report to output and ends the process with 0 on success or 1 on failure.
platform::Awaitable<void> AppModel::verifyAudio(std::filesystem::path path, std::filesystem::path output)
{
    auto self = shared_from_this();
    std::optional<std::filesystem::path> stream;
    bool failed = false;
    try {
        // Nothing here loads the model, so preparation must have succeeded earlier. The throw ends
        // in the handler below and gives exit code 1.
        if (!ready) {
            throw std::runtime_error(verificationNotReady);
        }
        auto input = platform::AudioFile::openForReading(path);
        const auto& format = input->processingFormat();
        const auto frames = input->length();
        const double rate = format.sampleRate();
        const double duration = static_cast<double>(frames) / rate;

        // The copy lies beside the report under a fresh UUID, so runs sharing a folder do not
        // collide.
        stream = output.parent_path() / ("stream-" + platform::UUID::generate().uuidString() + ".caf");
        auto copy = platform::AudioFileWriter::create(*stream, format);
        // One chunk of input into the copy: from the read position up to `end` frames.
        std::int64_t position = 0;
        auto copyUpTo = [&](std::int64_t end) {
            // Clamping to the file length, and returning when nothing is left, makes a repeated or
            // oversized end harmless. The position advances by the frames actually read, not those
            // requested.
            end = std::min(end, frames);
            if (end <= position) {
                return;
            }
            auto buffer = platform::AudioPCMBuffer::create(format, static_cast<std::uint32_t>(end - position));
            input->read(*buffer);
            copy->write(*buffer);
            position += buffer->frameLength();
        };
        platform::Json partials = platform::Json::array();
        // For 10 seconds at 16000 Hz the copy grows to frame 64000, then 128000; at 12 the mark
        // exceeds the duration and the rest up to 160000 follows. A 3-second file is copied in one
        // go.
        for (double through = 4;; through += 4) {
            if (through > duration) {
                copyUpTo(frames);
                break;
            }
            copyUpTo(static_cast<std::int64_t>(through * rate));
            auto written = std::chrono::steady_clock::now();
            partials.push_back({ { "through", through }, { "latency", secondsSince(written) }, { "text", "" } });
        }
        // The writer is released before transcription opens the file for reading.
        copy.reset();

        auto started = std::chrono::steady_clock::now();
        std::vector<Speech> segments;
        if (transcriptionProcessor) {
            auto processor = transcriptionProcessor;
            segments = co_await processor(*stream, duration, 0);
        } else {
            for (const auto& segment : co_await VoiceTypingFileTranscriber::transcribe(*stream, duration, 0)) {
                segments.push_back({ segment.startTime, segment.endTime, segment.text });
            }
        }
        double finalLatency = secondsSince(started);
        std::string text;
        platform::Json segmentList = platform::Json::array();
        for (const auto& segment : segments) {
            text += segment.text;
            segmentList.push_back({ { "start", segment.start }, { "end", segment.end }, { "text", segment.text } });
        }
        platform::Json report { { "duration", duration }, { "partialResults", std::move(partials) },
            { "finalLatency", finalLatency }, { "text", text }, { "segments", std::move(segmentList) } };
        // nlohmann's objects keep their keys sorted.
        platform::files::writeFile(output, report.dump(2), platform::files::WriteOption::atomic);
    } catch (const std::exception&) {
        failed = true;
    }
    // Runs after success and failure alike, before the process exits. The path is unset if the
    // failure came before it was chosen, and a failed removal does not change the exit code.
    if (stream) {
        std::error_code ignored;
        std::filesystem::remove(*stream, ignored);
    }
    if (failed) {
        std::fputs("Verification failed\n", stderr);
        std::fflush(stderr);
    }
    exitProcess(failed ? 1 : 0);
}

} // namespace orvek

// Frame sampling and the pointer log of a running recording: the capture task that takes one
// frame per whole second of recording time, the frame sample itself (screenshot, drawing burn-in,
// frame file, its line in "frames.jsonl", the session record and the live movie), the pointer tick
// that writes "pointer.jsonl" and feeds gesture recognition, and the closing of the logs.

#include "OrvekNative/App/AppModel.h"

#include "CaptureCore/Frames/CaptureCadence.h"
#include "CaptureCore/Frames/FrameSample.h"
#include "CaptureCore/Frames/PixelKeyframeClusterer.h"
#include "DictationCore/Facade/VoiceTypingRecorder.h"
#include "OrvekNative/Drawing/DrawingView.h"
#include "OrvekNative/Frames/FrameWriter.h"
#include "OrvekNative/Movie/WalkthroughMovie.h"
#include "OrvekNative/Screen/FloatingPanel.h"
#include "OrvekNative/Screen/ScreenRecorder.h"
#include "OrvekNative/Shell/LocalError.h"
#include "Platform/Accessibility/AccessibilityTree.h"
#include "Platform/Async/Cancellation.h"
#include "Platform/Async/Enter.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/Sleep.h"
#include "Platform/Async/Task.h"
#include "Platform/Core/CancellationError.h"
#include "Platform/Permissions/AccessibilityTrust.h"
#include "Platform/Text/Text.h"
#include "Platform/Workspace/Workspace.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace orvek {

double AppModel::recordingTime() const
{
    return std::max(m_dependencies.clock->seconds(platform::ClockKind::uptime) - origin, 0.0);
}

platform::Awaitable<void> AppModel::runCaptureTask(std::weak_ptr<AppModel> weak)
{
    for (;;) {
        std::shared_ptr<const platform::Clock> clock;
        {
            auto model = weak.lock();
            if (platform::isTaskCancelled() || !model || !model->recording) {
                co_return;
            }
            clock = model->m_dependencies.clock;
            if (model->frameSampler) {
                auto sampler = model->frameSampler;
                co_await sampler();
            } else {
                co_await model->sampleFrame();
            }
        }
        double after = 0;
        if (auto model = weak.lock()) {
            after = clock->seconds(platform::ClockKind::uptime) - model->origin;
        } else {
            co_return;
        }
        // The recording time is taken to the nanosecond first: the difference of two uptimes in
        // seconds may land a hair below a whole second, which would take a second sample at it.
        const auto afterNanoseconds = std::llround(after * 1e9);
        const auto delay = CaptureCadence::delay(std::chrono::duration<double>(static_cast<double>(afterNanoseconds) / 1e9));
        const auto wait = std::chrono::ceil<std::chrono::nanoseconds>(delay);
        if (!co_await platform::sleepUnlessCancelled(clock, platform::ClockKind::uptime, wait)) {
            co_return;
        }
    }
}

platform::Awaitable<ScreenShot> AppModel::takeScreenShot(bool excludingAnnotations)
{
    auto self = shared_from_this();
    if (!displayTarget.displayID || !screen) {
        throw LocalError(noDisplayMessage);
    }
    auto recorder = screen;
    const auto annotations
        = excludingAnnotations ? ScreenRecorder::Annotations::excluded : ScreenRecorder::Annotations::included;
    const auto practice
        = tutorialRequired ? ScreenRecorder::PracticeWindow::included : ScreenRecorder::PracticeWindow::excluded;
    co_return co_await recorder->capture(*displayTarget.displayID, annotations, practice);
}

void AppModel::frameSampleFailed()
{
    setMessage(captureFailedMessage);
    if (active && active->notice.find(captureFailedNotice + 1) == std::string::npos) {
        active->notice += captureFailedNotice;
    }
    captureBusy = false;
}

bool AppModel::appendLogLine(std::ofstream& log, const platform::Json& record)
{
    std::string line;
    try {
        line = platform::writeJson(record);
    } catch (const std::exception&) {
        return false;
    }
    line.push_back('\n');
    log.write(line.data(), static_cast<std::streamsize>(line.size()));
    log.flush();
    if (!log) {
        // The stream stays usable for the next line once its error state is cleared.
        log.clear();
        return false;
    }
    return true;
}

platform::Json AppModel::frameRecord(const ScreenShot& shot, const std::string& file, bool repeatsPrevious) const
{
    const double time = std::max(shot.pointer.time - origin, 0.0);
    const std::int64_t width = shot.image ? shot.image->width : 0;
    const std::int64_t height = shot.image ? shot.image->height : 0;
    FrameSample sample(time, file, shot.displayID, false, width, height, std::nullopt, shot.keyframeNoiseFilter, repeatsPrevious);
    auto record = toJSON(sample);

    // Without a given trust the window facts are read; without a given tree no title is found.
    if (m_dependencies.accessibilityTrust && !m_dependencies.accessibilityTrust->isProcessTrusted()) {
        return record;
    }
    const auto frontmost = workspace->frontmostApplication();
    if (!frontmost || frontmost->processIdentifier == workspace->currentProcessIdentifier()) {
        return record;
    }
    record["appName"] = frontmost->localizedName.value_or("");
    const auto& tree = m_dependencies.accessibilityTree;
    if (auto title = tree ? tree->focusedWindowTitle(frontmost->processIdentifier) : std::nullopt) {
        record["windowTitle"] = platform::graphemePrefix(*title, windowTitleLimit);
    }
    return record;
}

platform::Awaitable<void> AppModel::sampleFrame()
{
    auto self = shared_from_this();
    // Steps 1 and 2.
    if (captureBusy || !active) {
        co_return;
    }
    const auto sessionID = active->id;
    captureBusy = true;
    auto stillActive = [this, sessionID] { return active && active->id == sessionID; };

    // Step 3: a cancelled task (the stop) ends the sample without a failure.
    std::optional<ScreenShot> taken;
    bool cancelled = false;
    try {
        taken = co_await takeScreenShot(drawing != nullptr);
    } catch (const platform::CancellationError&) {
        cancelled = true;
    } catch (const std::exception&) {
    }
    if (!taken) {
        if (cancelled) {
            captureBusy = false;
        } else {
            frameSampleFailed();
        }
        co_return;
    }

    // Step 4: an open drawing on the same display keeps a current clean background, and the
    // saved frame shows its strokes.
    ScreenShot frame = *taken;
    if (drawing) {
        auto view = std::dynamic_pointer_cast<DrawingView>(drawing->contentView());
        if (view && view->shot().displayID == taken->displayID) {
            const auto before = FrameWriter::sceneSignature(view->shot().image);
            const auto now = FrameWriter::sceneSignature(taken->image);
            const bool sceneChanged = PixelKeyframeClusterer::changedArea(before, now) >= sceneChangeArea;
            view->updateCleanShot(*taken, sceneChanged);
            if (!view->strokes().empty()) {
                frame.image = FrameWriter::annotated(
                    taken->image, view->strokes(), view->frame().width, view->showStrokeNumbers, 1);
                frame.keyframeNoiseFilter = KeyframeNoiseFilter { 0, 0, 1 };
            }
        }
    }

    // Steps 5 to 7: the frame file, counted only into the session that asked for it.
    if (!stillActive()) {
        captureBusy = false;
        co_return;
    }
    auto frameWriter = writer;
    std::optional<FrameWriter::Persisted> persisted;
    if (frameWriter) {
        try {
            persisted = co_await platform::enter(
                *frameWriter, frameWriter->persist(frame, store()->directory(sessionID), active->frameCount));
        } catch (const platform::CancellationError&) {
            cancelled = true;
        } catch (const std::exception&) {
        }
    }
    if (!persisted) {
        if (cancelled) {
            captureBusy = false;
        } else {
            frameSampleFailed();
        }
        co_return;
    }
    if (!stillActive()) {
        captureBusy = false;
        co_return;
    }

    // Steps 8 to 10.
    active->frameCount += 1;
    rawFrameCount = active->frameCount;
    const auto record = frameRecord(frame, persisted->filename, persisted->repeatsPrevious);
    bool saved = !framesLog || appendLogLine(*framesLog, record);
    if (saved) {
        try {
            store()->saveMetadata(*active);
        } catch (const std::exception&) {
            saved = false;
        }
    }
    if (!saved) {
        frameSampleFailed();
        co_return;
    }

    // Step 11: a movie that refuses a frame is dropped; the recording goes on without it.
    if (auto live = movie) {
        bool failed = false;
        try {
            co_await platform::enter(*live, live->append(frame.image, record.at("time").get<double>()));
        } catch (const platform::CancellationError&) {
            // The stop cancelled the task; the movie is the stop's to finish.
        } catch (const std::exception&) {
            failed = true;
        }
        if (failed) {
            try {
                co_await platform::enter(*live, live->cancel());
            } catch (const std::exception&) {
                // The staging folder is the only thing left behind; the movie is dropped anyway.
            }
            if (movie == live) {
                movie = nullptr;
            }
        }
    }
    captureBusy = false;
}

void AppModel::tickPointer()
{
    // Steps 1 to 4: the clock and meter, and the recorder's reports.
    if (!recording) {
        return;
    }
    VoiceTypingRecorder::Snapshot snapshot;
    if (microphone) {
        snapshot = microphone->snapshot();
    }
    updateRecordingMeter(m_dependencies.clock->seconds(platform::ClockKind::uptime) - origin, snapshot.rms);
    std::weak_ptr<AppModel> weak = weak_from_this();
    if (microphone && microphone->consumeNoSpeechDetected() && active) {
        platform::Task<void>::spawn(platform::mainExecutor(), [weak, sessionID = active->id]() -> platform::Awaitable<void> {
            if (auto model = weak.lock()) {
                co_await model->handleNoSpeechDetected(sessionID, true);
            }
        });
        return;
    }
    if (snapshot.failure) {
        setMessage(audioStoppedMessage);
        platform::Task<void>::spawn(platform::mainExecutor(), [weak]() -> platform::Awaitable<void> {
            if (auto model = weak.lock()) {
                co_await model->stop();
            }
        });
        return;
    }

    // Steps 5 and 6: the recorded display and the pointer on it.
    if (!displayTarget.displayID || !m_windows || !m_windows->layout()) {
        return;
    }
    const auto& layout = *m_windows->layout();
    std::optional<platform::ScreenInfo> recorded;
    for (const auto& candidate : layout.screens()) {
        if (candidate.number == displayTarget.displayID) {
            recorded = candidate;
            break;
        }
    }
    if (!recorded) {
        return;
    }
    const auto pointer = layout.pointerLocation();
    const auto& frame = recorded->frame;
    if (!frame.contains(pointer)) {
        gestures.reset();
        lastPoint.reset();
        return;
    }

    // Steps 7 to 10: only gesture recordings log the pointer, and not while drawing. Screen
    // coordinates grow upwards; the log's y grows downwards from the top edge.
    if (!active || !active->options.gestures || drawing) {
        return;
    }
    const double x = (pointer.x - frame.minX()) / frame.size.width;
    const double y = 1 - (pointer.y - frame.minY()) / frame.size.height;
    const Point sample { x, y, elapsed };
    if (lastPoint && std::abs(x - lastPoint->x) + std::abs(y - lastPoint->y) < pointerMoveThreshold) {
        return;
    }
    lastPoint = sample;

    // Step 11. A failing log is reported while the message does not say so already, not on
    // every tick.
    if (pointerLog) {
        const platform::Json line { { "displayID", *displayTarget.displayID }, { "time", sample.time }, { "x", x }, { "y", y } };
        if (!appendLogLine(*pointerLog, line) && message() != pointerLogFailedMessage) {
            logger().error(pointerLogFailedMessage);
            setMessage(pointerLogFailedMessage);
        }
    }

    // Step 12.
    if (auto path = gestures.append(sample, *displayTarget.displayID, frame.size.width, frame.size.height)) {
        scheduleCapture(false, std::move(*path));
    }
}

void AppModel::closeLogs()
{
    for (auto* log : { &framesLog, &pointerLog, &transcriptionTimingLog }) {
        if (*log) {
            (*log)->close();
            log->reset();
        }
    }
}

void AppModel::releaseScreenBuffers()
{
    if (screen) {
        screen->releaseCaptureBuffers();
    }
}

} // namespace orvek

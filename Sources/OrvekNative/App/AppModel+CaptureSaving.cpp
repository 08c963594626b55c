// Live capture saving: the one capture task of a running recording (a manual screenshot, a draw
// request's screenshot or a recognised gesture), the save of a screenshot as an annotated capture
// with its gesture highlight and repeat detection, and the gesture event log
// "gesture-events.jsonl".

#include "OrvekNative/App/AppModel.h"

#include "OrvekNative/Drawing/GestureFeedbackOverlay.h"
#include "OrvekNative/Frames/FrameWriter.h"
#include "Platform/Async/Executors.h"
#include "Platform/Core/CancellationError.h"
#include "Platform/Files/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <exception>
#include <fcntl.h>
#include <numbers>
#include <unistd.h>

namespace orvek {

namespace {

// Writes all of `bytes` to `descriptor`, going on after a signal interrupted a write.
void captureSavingWriteAll(int descriptor, const std::string& bytes, const std::filesystem::path& path)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        const auto result = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        if (result < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw platform::CocoaError::fromErrno(errno, platform::FileAccess::writing, path);
        }
        written += static_cast<std::size_t>(result);
    }
}

} // namespace

void AppModel::scheduleCapture(bool draw, std::optional<std::vector<Point>> gesture)
{
    // Steps 1 and 2: one capture at a time; a request during it is dropped.
    if (manualTask || !active) {
        return;
    }
    // Steps 3 and 4.
    const auto sessionID = active->id;
    pendingDraw = draw;
    manualTask = platform::Task<void>::spawn(platform::mainExecutor(),
        [weak = weak_from_this(), sessionID, target = displayTarget, token = drawRequest, draw,
            gesture = std::move(gesture)]() -> platform::Awaitable<void> {
            if (auto model = weak.lock()) {
                co_await model->runScheduledCapture(sessionID, target, token, draw, gesture);
            }
        });
}

platform::Awaitable<void> AppModel::runScheduledCapture(platform::UUID sessionID, RecordingDisplayTarget target,
    platform::UUID token, bool draw, std::optional<std::vector<Point>> gesture)
{
    auto self = shared_from_this();
    // Step 1: the capture time comes before the screenshot.
    const double time = m_dependencies.clock->seconds(platform::ClockKind::uptime) - origin;

    // Step 2. A cancelled task (the recording was cancelled) drops its screenshot silently.
    std::optional<ScreenShot> shot;
    bool failed = false;
    try {
        shot = co_await takeScreenShot(true);
    } catch (const platform::CancellationError&) {
    } catch (const std::exception&) {
        failed = true;
    }

    // Steps 3 to 6: the session, the gesture's display and the draw request are tested again.
    try {
        if (!shot || !active || active->id != sessionID) {
            // Discarded.
        } else if (gesture && (!target.displayID || *target.displayID != shot->displayID)) {
            // A path recognised on another display than the one now captured.
        } else if (draw) {
            if (displayTarget.displayID == shot->displayID && drawRequest == token) {
                if (recording) {
                    showDrawing(*shot, time);
                } else {
                    saveCapture(*shot, time, CaptureKind::manual, {});
                }
            }
        } else if (gesture) {
            saveCapture(*shot, time, CaptureKind::gesture, { *gesture });
        } else {
            saveCapture(*shot, time, CaptureKind::manual, {});
        }
    } catch (const std::exception&) {
        failed = true;
    }

    // Steps 7 and 8.
    if (failed) {
        logger().error(captureSaveFailedDiagnostic);
        setMessage(captureSaveFailedMessage);
    }
    manualTask = {};
    pendingDraw = false;
}

std::vector<Point> AppModel::ringPoints(const ScreenShot& shot, double time)
{
    std::vector<Point> ring;
    ring.reserve(ringPointCount);
    const double width = shot.bounds.size.width;
    const double height = shot.bounds.size.height;
    for (int i = 0; i < ringPointCount; ++i) {
        const double angle = 2 * std::numbers::pi * i / (ringPointCount - 1);
        ring.push_back({ shot.pointer.x + ringRadius * std::cos(angle) / width,
            shot.pointer.y + ringRadius * std::sin(angle) / height, time });
    }
    return ring;
}

void AppModel::saveCapture(
    const ScreenShot& shot, double time, CaptureKind kind, const std::vector<std::vector<Point>>& strokes)
{
    // Step 1.
    if (!active) {
        return;
    }
    const auto sessionID = active->id;
    const auto folder = store()->directory(sessionID);
    const double boundsWidth = shot.bounds.size.width;
    const double boundsHeight = shot.bounds.size.height;

    // Step 2.
    std::optional<GestureHighlight> highlight;
    if (kind == CaptureKind::gesture) {
        std::vector<Point> joined;
        for (const auto& stroke : strokes) {
            joined.insert(joined.end(), stroke.begin(), stroke.end());
        }
        highlight = GestureHighlight::fit(joined, boundsWidth, boundsHeight);
    }

    // Step 3: a repeat of an earlier gesture capture only adds its time to that capture.
    std::vector<std::uint8_t> scene;
    std::vector<std::uint8_t> detail;
    if (highlight) {
        scene = FrameWriter::sceneSignature(shot.image);
        detail = FrameWriter::detailThumbnail(shot.image);
        const auto repeated = gestureEvidence.duplicate(shot.displayID, *highlight, scene, detail);
        auto earlier = repeated
            ? std::ranges::find_if(active->captures, [&](const Capture& capture) { return capture.id == *repeated; })
            : active->captures.end();
        if (earlier != active->captures.end()) {
            if (!earlier->repeatedAt) {
                earlier->repeatedAt.emplace();
            }
            earlier->repeatedAt->push_back(time);
            saveGestureEvent(sessionID, *repeated, time, strokes, true);
            store()->saveMetadata(*active);
            store()->publish(*active);
            if (recording && gestureFeedback) {
                gestureFeedback->showHighlight(*highlight, shot);
            }
            captureFeedback = repeatedGestureFeedback;
            setMessage(repeatedGestureMessage);
            return;
        }
    }

    // Step 4: the file's name has a UUID of its own.
    const std::string filename = "capture-" + platform::UUID::generate().uuidString() + ".jpg";

    // Step 5.
    std::vector<std::vector<Point>> captureStrokes = strokes;
    bool numbered = false;
    if (kind == CaptureKind::manual && strokes.empty()) {
        captureStrokes = { ringPoints(shot, time) };
    } else if (kind == CaptureKind::drawing) {
        numbered = m_showStrokeNumbers;
    }

    // Steps 6 and 7.
    const auto image = highlight
        ? FrameWriter::highlighted(shot.image, *highlight)
        : FrameWriter::annotated(shot.image, captureStrokes, boundsWidth, numbered, 1);
    const auto bytes = FrameWriter::jpegData(image);
    platform::files::writeFile(folder / filename, bytes, platform::files::WriteOption::atomic);

    // Step 8.
    Capture capture(time, std::nullopt, filename, kind, shot.displayID, captureStrokes);
    if (numbered) {
        capture.numberedStrokeCount = std::ranges::count_if(strokes, [](const auto& stroke) { return !stroke.empty(); });
    }
    capture.highlight = highlight;
    active->captures.push_back(capture);
    if (highlight) {
        saveGestureEvent(sessionID, capture.id, time, strokes, false);
        gestureEvidence.register_(capture.id, shot.displayID, *highlight, scene, detail);
    }

    // Step 9.
    liveCaptures = active->captures;
    includedCaptureCount = static_cast<std::int64_t>(active->captures.size());
    switch (kind) {
    case CaptureKind::gesture:
        captureFeedback = gestureSavedFeedback;
        break;
    case CaptureKind::drawing:
        captureFeedback = drawingSavedFeedback;
        break;
    default:
        captureFeedback = screenshotSavedFeedback;
        break;
    }

    // Step 10.
    store()->saveMetadata(*active);
    store()->publish(*active);

    // Steps 11 and 12.
    switch (kind) {
    case CaptureKind::gesture:
        track(ProductEvent::gestureSaved);
        break;
    case CaptureKind::drawing:
        track(ProductEvent::annotationSaved);
        break;
    default:
        track(ProductEvent::screenshotSaved);
        break;
    }
    const auto now = m_dependencies.clock->date();
    captureBeamStartedAt = now;
    if (kind == CaptureKind::manual) {
        captureMistStartedAt = now;
    }

    // Step 13.
    if (recording && highlight && gestureFeedback) {
        gestureFeedback->showHighlight(*highlight, shot);
    }

    // Step 14.
    const auto count = active->captures.size();
    setMessage("Captured " + std::to_string(count) + " screenshot" + (count == 1 ? "" : "s") + ".");
}

void AppModel::saveGestureEvent(const platform::UUID& sessionID, const platform::UUID& captureID, double time,
    const std::vector<std::vector<Point>>& strokes, bool repeated)
{
    const auto path = store()->directory(sessionID) / gestureEventsName;
    // Step 1: made empty when missing.
    if (!platform::files::fileExists(path)) {
        try {
            platform::files::writeFile(path, std::string_view {}, platform::files::WriteOption::plain);
        } catch (const std::exception&) {
            throw platform::CocoaError(platform::CocoaError::Code::fileWriteUnknown);
        }
    }

    // Step 3's line first: nothing is opened for a record that cannot be written.
    platform::Json pointStrokes = platform::Json::array();
    for (const auto& stroke : strokes) {
        platform::Json points = platform::Json::array();
        for (const auto& point : stroke) {
            points.push_back(toJSON(point));
        }
        pointStrokes.push_back(std::move(points));
    }
    const platform::Json record {
        { "captureID", captureID.uuidString() },
        { "repeated", repeated },
        { "strokes", std::move(pointStrokes) },
        { "time", time },
    };
    std::string line = platform::writeJson(record);
    line.push_back('\n');

    // Steps 2 to 4: appended at the end; the file is closed on every path, a failed close ignored.
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (descriptor < 0) {
        throw platform::CocoaError::fromErrno(errno, platform::FileAccess::writing, path);
    }
    try {
        if (::lseek(descriptor, 0, SEEK_END) < 0) {
            throw platform::CocoaError::fromErrno(errno, platform::FileAccess::writing, path);
        }
        captureSavingWriteAll(descriptor, line, path);
    } catch (...) {
        ::close(descriptor);
        throw;
    }
    ::close(descriptor);
}

} // namespace orvek

// The drawing overlay of a running recording: the draw shortcut's tap, hold and release, the
// overlay panel laid over a draw request's screenshot, and the view's callbacks (draft files,
// the group save, completion and cancellation). The fade of a closing overlay is dismissDrawing()
// (AppModel+RecordingStop.cpp).

#include "OrvekNative/App/AppModel.h"

#include "OrvekNative/Drawing/DrawingView.h"
#include "OrvekNative/Drawing/GestureFeedbackOverlay.h"
#include "OrvekNative/Frames/FrameWriter.h"
#include "OrvekNative/Screen/FloatingPanel.h"
#include "Platform/Files/FileSystem.h"

#include <algorithm>
#include <exception>
#include <limits>

namespace orvek {

std::shared_ptr<DrawingView> AppModel::openDrawingView() const
{
    return drawing ? std::dynamic_pointer_cast<DrawingView>(drawing->contentView()) : nullptr;
}

void AppModel::setDrawingHint(const char* words)
{
    if (auto view = openDrawingView()) {
        view->doneShortcutHint = words + shortcutController->shortcutHint("draw");
        view->setNeedsDisplay();
    }
}

void AppModel::handleDrawShortcut(ModifierGestureDecision::Output output)
{
    if (onDrawShortcut) {
        onDrawShortcut(output);
        return;
    }
    using Output = ModifierGestureDecision::Output;
    switch (output) {
    case Output::tap:
        if (recording && !busy) {
            captureManual(true);
        }
        break;
    case Output::holdStart:
        if (!recording || busy) {
            break;
        }
        holdOwnsDrawing = drawing == nullptr;
        if (!drawing) {
            captureManual(true);
        } else {
            setDrawingHint(releaseHintWords);
        }
        break;
    case Output::holdEnd:
        // A hold released before its overlay appeared opens nothing.
        drawRequest = platform::UUID::generate();
        if (auto view = openDrawingView()) {
            view->inkOpacity = 1;
            if (view->complete) {
                auto complete = view->complete;
                complete(view->strokes());
            }
        }
        holdOwnsDrawing = false;
        setDrawingHint(pressHintWords);
        break;
    case Output::cancel:
        drawRequest = platform::UUID::generate();
        if (holdOwnsDrawing) {
            if (auto view = openDrawingView()) {
                view->discard();
            }
        }
        holdOwnsDrawing = false;
        setDrawingHint(pressHintWords);
        break;
    }
}

void AppModel::showDrawing(const ScreenShot& shot, double time)
{
    // Step 1. Without the application's window list no panel can be shown (fixture mode).
    if (!active || !m_windows) {
        return;
    }
    const auto sessionID = active->id;

    // Steps 2 and 3.
    if (gestureFeedback) {
        gestureFeedback->dismiss();
    }
    auto panel = std::make_shared<DrawingPanel>(m_windows, shot.bounds);
    // The whole display, menu bar included: the strokes must lie over the screenshot's pixels.
    panel->setAllowsOffscreenPosition(true);
    panel->setOpaque(false);
    panel->setFillColor(platform::PanelColor { 0, 0, 0, 0 });
    // It takes every click on the display, so without a compositor it cannot be cut to its strokes:
    // it shows a still of the screen as it was when drawing began, with the strokes over it.
    panel->setUncompositedBackdrop(platform::PanelUncompositedBackdrop::screenStill);
    panel->setIdentifier(drawingOverlayIdentifier);
    panel->setLevel(drawingOverlayLevel);
    panel->setCollectionBehavior(
        platform::PanelCollectionBehavior::canJoinAllSpaces | platform::PanelCollectionBehavior::fullScreenAuxiliary);

    // Step 4.
    auto view = std::make_shared<DrawingView>(shot, origin);
    view->showStrokeNumbers = m_showStrokeNumbers;
    view->showsCompletionHint = !electronMode();
    view->doneShortcutHint
        = (holdOwnsDrawing ? releaseHintWords : pressHintWords) + shortcutController->shortcutHint("draw");

    // Steps 5 and 6: the callbacks hold the model and the view weakly.
    const auto folder = store()->directory(sessionID);
    std::weak_ptr<AppModel> weakModel = weak_from_this();
    std::weak_ptr<DrawingView> weakView = view;
    view->changed = [weakModel, weakView, sessionID, folder](const DrawingView::Strokes& strokes) {
        auto model = weakModel.lock();
        auto drawn = weakView.lock();
        if (model && drawn) {
            model->writeDrawingDraft(sessionID, *drawn, strokes, folder);
        }
    };
    view->saveGroup = [weakModel, weakView, sessionID, time](const DrawingView::Strokes& strokes) {
        auto model = weakModel.lock();
        auto drawn = weakView.lock();
        return model && drawn && model->saveDrawingGroup(sessionID, *drawn, strokes, time);
    };
    view->complete = [weakModel, weakView, sessionID, folder, time](const DrawingView::Strokes& strokes) {
        auto model = weakModel.lock();
        auto drawn = weakView.lock();
        if (!model || !drawn || !model->saveDrawingGroup(sessionID, *drawn, strokes, time)) {
            return;
        }
        model->writeDrawingDraft(sessionID, *drawn, {}, folder);
        model->dismissDrawing(true);
    };
    view->cancel = [weakModel] {
        if (auto model = weakModel.lock()) {
            model->dismissDrawing(false);
        }
    };
    drawingSave = [weakView] {
        if (auto drawn = weakView.lock()) {
            drawn->inkOpacity = 1;
            if (drawn->complete) {
                auto complete = drawn->complete;
                complete(drawn->strokes());
            }
        }
    };

    // Step 7.
    panel->setContentView(view);
    drawing = panel;
    drawingActive = true;
    panel->setHasShadow(false);
    panel->setIgnoresMouseEvents(false);
    panel->setHidesOnDeactivate(false);
    panel->makeKeyAndOrderFront();
    panel->makeFirstResponder(view.get());
    panel->restoreDrawingCursor();
}

void AppModel::writeDrawingDraft(const platform::UUID& sessionID, const DrawingView& view,
    const std::vector<std::vector<Point>>& strokes, const std::filesystem::path& folder)
{
    if (!active || active->id != sessionID) {
        return;
    }
    namespace files = platform::files;
    const auto image = folder / draftImageName;
    const auto staging = folder / draftStagingName;
    const auto json = folder / draftStrokesName;
    try {
        if (!strokes.empty()) {
            // Step 1: the JPEG through its staging file, then the strokes.
            const auto annotated
                = FrameWriter::annotated(view.shot().image, strokes, view.bounds().width, view.showStrokeNumbers, 1);
            files::writeFile(staging, FrameWriter::jpegData(annotated), files::WriteOption::atomic);
            if (files::fileExists(image)) {
                files::replaceItem(image, staging);
            } else {
                files::moveItem(staging, image);
            }
            platform::Json coded = platform::Json::array();
            for (const auto& stroke : strokes) {
                platform::Json points = platform::Json::array();
                for (const auto& point : stroke) {
                    points.push_back(toJSON(point));
                }
                coded.push_back(std::move(points));
            }
            files::writeFile(json, platform::writeJson(coded), files::WriteOption::atomic);
        } else {
            // Step 2.
            if (files::fileExists(image)) {
                files::removeItem(image);
            }
            if (files::fileExists(json)) {
                files::removeItem(json);
            }
        }
    } catch (const std::exception&) {
        // Step 3: the overlay and its strokes stay as they are.
        logger().error(draftFailedDiagnostic);
        setMessage(draftFailedMessage);
    }
}

bool AppModel::saveDrawingGroup(const platform::UUID& sessionID, const DrawingView& view,
    const std::vector<std::vector<Point>>& strokes, double openedAt)
{
    // Steps 1 and 2.
    if (!active || active->id != sessionID) {
        return false;
    }
    if (strokes.empty()) {
        return true;
    }
    // Step 3: the earliest point, else the time the overlay was asked for.
    double time = std::numeric_limits<double>::infinity();
    for (const auto& stroke : strokes) {
        for (const auto& point : stroke) {
            time = std::min(time, point.time);
        }
    }
    if (time == std::numeric_limits<double>::infinity()) {
        time = openedAt;
    }

    auto failed = [this] {
        logger().error(drawingSaveFailedDiagnostic);
        setMessage(drawingSaveFailedMessage);
        return false;
    };
    // Step 4.
    try {
        saveCapture(view.shot(), time, CaptureKind::drawing, strokes);
    } catch (const std::exception&) {
        return failed();
    }
    if (!active || active->captures.empty()) {
        return failed();
    }

    // Step 5: the drawing lasts at least until now.
    const double now = m_dependencies.clock->seconds(platform::ClockKind::uptime) - origin;
    active->captures.back().endTime = std::max(time, now);
    liveCaptures = active->captures;
    try {
        store()->saveMetadata(*active);
        store()->publish(*active);
    } catch (const std::exception&) {
        return failed();
    }

    // Steps 6 and 7.
    if (recording && gestureFeedback) {
        gestureFeedback->showDrawing(strokes, view.shot(), view.showStrokeNumbers);
    }
    return true;
}

} // namespace orvek

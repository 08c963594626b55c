#pragma once

// Drawing on a stored capture in review: a sheet over the whole main window with the capture's
// image scaled to fit, a drawing surface on it, "Discard" (Escape) and "Done" (Return). On Done
// the strokes are burned into a copy of the image, the copy is stored as a new
// "drawing-<UUID>.jpg" in the session folder and the capture points at it (through the app
// model's review edit, so it can be undone).
//
// ReviewDrawingPreview is the sheet: black at 0.9, drawn in the dark scheme whatever the window's
// (its texts and buttons read on black); a centred column (spacing 20) of the image block
// (once loaded; s = min(W × 0.9 / w, H × 0.81 / h), scaling up too, radius 8) with the canvas on
// it, the failure line while the last save was refused, and the buttons ("Done" disabled until the
// image loads). The image is read once when the sheet is shown; an unreadable file leaves only
// "Discard". done() turns the canvas's strokes into the annotated JPEG (FrameWriter::annotated with
// the canvas's on-screen width, JPEG at FrameWriter::jpegQuality) and calls `save`: no strokes
// discard; an encoding failure stops silently; a refused save shows the failure line and keeps the
// strokes.
//
// ReviewDrawingCanvas wraps DrawingView in review mode (numbering from `startingStrokeNumber`,
// Return completes, Escape cancels, ⌘Z undoes one stroke); it hands the view to the sheet on the
// next turn of the main loop and makes it its panel's first responder, so keys reach it without
// a click. Removing it sets the view's ink opacity back to 1.
//
// Main loop only.

#include "CaptureCore/Session/Capture.h"
#include "OrvekNative/Drawing/DrawingView.h"
#include "Platform/Images/SharedImage.h"
#include "Platform/Time/Clock.h"
#include "Platform/UI/Element.h"
#include "Platform/UUID/UUID.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace orvek {

class AppModel;

struct ReviewDrawingCanvas {
    platform::images::SharedImage image;
    std::uint32_t displayID = 0;
    bool showStrokeNumbers = true;
    std::int64_t startingStrokeNumber = 1;
    // The sheet's binding: receives the created drawing view.
    std::function<void(std::shared_ptr<DrawingView>)> setDrawing;
    std::function<void()> discard;
    std::function<void()> done;
    std::shared_ptr<const platform::Clock> clock = platform::SystemClock::shared();

    // The create, update and remove hooks of the wrapped view.
    [[nodiscard]] std::shared_ptr<DrawingView> make() const;
    void update(DrawingView& view) const;
    static void dismantle(DrawingView& view);

    [[nodiscard]] platform::ui::Element body() const;
};

struct ReviewDrawingPreview {
    using Strokes = DrawingView::Strokes;
    using Save = std::function<bool(const std::vector<std::uint8_t>& jpeg, const Strokes& strokes)>;

    static constexpr const char* failureLine = "Could not save this drawing. Please try Done again.";
    static constexpr double spacing = 20;
    static constexpr double cornerRadius = 8;
    static constexpr double widthShare = 0.9;
    static constexpr double heightShare = 0.81;

    Capture capture;
    // The session folder.
    std::filesystem::path directory;
    bool showStrokeNumbers = true;
    std::function<void()> discard;
    Save save;
    std::shared_ptr<const platform::Clock> clock = platform::SystemClock::shared();

    // The sheet as the main view hosts it: discard clears the model's reviewDrawingCapture; save
    // stores through store() and clears it on success.
    [[nodiscard]] static ReviewDrawingPreview forModel(
        const std::shared_ptr<AppModel>& model, const platform::UUID& sessionID, const Capture& capture);

    // Stores a drawn capture: the model's review edit of SessionStore::annotateCapture with the
    // model's numbering setting. True when stored.
    [[nodiscard]] static bool store(AppModel& model, const platform::UUID& sessionID, const platform::UUID& captureID,
        std::span<const std::uint8_t> jpeg, const Strokes& strokes);

    // The image block's size for an image of `pixels` in `available` points.
    [[nodiscard]] static platform::GraphicsSize fittedSize(platform::GraphicsSize available, platform::GraphicsSize pixels);

    // "Done": the new value of saveFailed, or none when it stays (no drawing or image yet, no
    // strokes — then discard() — or no JPEG).
    [[nodiscard]] std::optional<bool> done(const DrawingView* drawing, const platform::images::SharedImage& image) const;

    [[nodiscard]] platform::ui::Element body() const;
};

} // namespace orvek

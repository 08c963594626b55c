/*
 * Shows a stored capture with a drawing surface on top and turns the finished strokes into a
 * saved, annotated image. The sheet's state holds the decoded image, a weak link to the drawing
 * view and a flag for a refused save. Loading the image brings in the canvas, which hands its view
 * back on the next main-loop turn; until then done() has no view to read and returns none. The
 * Done button and the view's own completion run the same closure, which goes through done() to the
 * save callback and, for a sheet made by forModel(), on to store().
 */
#include "OrvekNative/Review/ReviewDrawingPreview.h"

#include "CaptureCore/Session/SessionStore.h"
#include "OrvekNative/App/AppModel.h"
#include "OrvekNative/Design/AppButton.h"
#include "OrvekNative/Design/Design.h"
#include "OrvekNative/Frames/FrameWriter.h"
#include "Platform/Async/Asio.h"
#include "Platform/Async/Executors.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Images/ImageFile.h"
#include "Platform/UI/Panel.h"
#include "Platform/UI/Scope.h"

#include <algorithm>

namespace orvek {

namespace ui = platform::ui;

std::shared_ptr<DrawingView> ReviewDrawingCanvas::make() const
{
    ScreenShot shot;
    shot.image = image;
    shot.displayID = displayID;
    // Without an image both sides become 0 and the bounds are empty. Otherwise the bounds are the
    // image's pixel size at the origin, so a 1920 by 1080 image gives 0, 0, 1920, 1080.
    const double width = image ? double(image->width) : 0;
    const double height = image ? double(image->height) : 0;
    shot.bounds = platform::ScreenRect { { 0, 0 }, { width, height } };
    shot.pointer = Point { 0, 0, 0 };
    shot.keyframeNoiseFilter = KeyframeNoiseFilter { 0, 0, 1.0 };
    // Stroke times count from the canvas's creation.
    auto view = std::make_shared<DrawingView>(std::move(shot), clock->seconds(platform::ClockKind::uptime));
    update(*view);
    view->reviewMode = true;

    // Handed back on the next turn, not while the tree is being built.
    std::weak_ptr<DrawingView> weak = view;
    // Only a weak reference is queued, so a view that is gone before the turn runs is not kept
    // alive and both steps are skipped.
    asio::post(platform::mainExecutor(), [weak, setDrawing = setDrawing] {
        auto view = weak.lock();
        if (!view)
            return;
        if (setDrawing)
            setDrawing(view);
        if (auto panel = view->window())
            panel->makeFirstResponder(view.get());
    });
    return view;
}

// Runs at creation and again as the hosted view's update hook, so it must stay repeatable: it only
// assigns settings and asks for a redraw.
void ReviewDrawingCanvas::update(DrawingView& view) const
{
    view.showStrokeNumbers = showStrokeNumbers;
    view.setNeedsDisplay();
    view.startingStrokeNumber = startingStrokeNumber;
    view.cancel = discard;
    // The strokes passed in are ignored because the sheet's done() reads them from the view
    // itself, together with its width and numbering.
    view.complete = [done = done](const DrawingView::Strokes&) {
        if (done)
            done();
    };
}

void ReviewDrawingCanvas::dismantle(DrawingView& view)
{
    view.inkOpacity = 1.0;
}

ui::Element ReviewDrawingCanvas::body() const
{
    // The hooks outlive this call, so they capture a copy of the canvas instead of this.
    const ReviewDrawingCanvas canvas = *this;
    return ui::hostedView([canvas]() -> std::shared_ptr<platform::View> { return canvas.make(); },
        [canvas](platform::View& view) {
            if (auto* drawing = dynamic_cast<DrawingView*>(&view))
                canvas.update(*drawing);
        },
        [](platform::View& view) {
            if (auto* drawing = dynamic_cast<DrawingView*>(&view))
                dismantle(*drawing);
        });
}

ReviewDrawingPreview ReviewDrawingPreview::forModel(
    const std::shared_ptr<AppModel>& model, const platform::UUID& sessionID, const Capture& capture)
{
    ReviewDrawingPreview preview;
    preview.capture = capture;
    preview.directory = model->store()->directory(sessionID);
    preview.showStrokeNumbers = model->showStrokeNumbers();
    // Both callbacks hold the model weakly, so an open sheet does not keep it alive. Once it is
    // gone, discard does nothing and save reports failure.
    std::weak_ptr<AppModel> weak = model;
    preview.discard = [weak] {
        if (auto model = weak.lock())
            model->reviewDrawingCapture = std::nullopt;
    };
    preview.save = [weak, sessionID, captureID = capture.id](const std::vector<std::uint8_t>& jpeg, const Strokes& strokes) {
        auto model = weak.lock();
        if (!model)
            return false;
        const bool stored = store(*model, sessionID, captureID, jpeg, strokes);
        // Clearing the capture only after a successful store keeps the sheet and its strokes there
        // for another try.
        if (stored)
            model->reviewDrawingCapture = std::nullopt;
        return stored;
    };
    return preview;
}

bool ReviewDrawingPreview::store(AppModel& model, const platform::UUID& sessionID, const platform::UUID& captureID,
    std::span<const std::uint8_t> jpeg, const Strokes& strokes)
{
    auto sessions = model.store();
    const bool numbers = model.showStrokeNumbers();
    // The span does not own its bytes, so the edit closure gets a copy that lasts as long as the
    // closure does.
    std::vector<std::uint8_t> bytes(jpeg.begin(), jpeg.end());
    return model.editReviewCaptures(sessionID,
        [sessions, captureID, bytes = std::move(bytes), strokes, numbers](const Session& stored) {
            return sessions->annotateCapture(captureID, stored.id, bytes, strokes, numbers);
        });
}

// Takes the smaller of two scales so that the image fits both shares and keeps its aspect ratio.
// With 1000 by 800 available, a 2000 by 1000 image gets min(0.45, 0.648) and becomes 900 by 450; a
// 100 by 100 one gets 6.48 and grows to 648 by 648.
platform::GraphicsSize ReviewDrawingPreview::fittedSize(platform::GraphicsSize available, platform::GraphicsSize pixels)
{
    // An empty image would divide by zero below.
    if (pixels.width <= 0 || pixels.height <= 0)
        return {};
    const double scale = std::min(available.width * widthShare / pixels.width, available.height * heightShare / pixels.height);
    return { scale * pixels.width, scale * pixels.height };
}

std::optional<bool> ReviewDrawingPreview::done(const DrawingView* drawing, const platform::images::SharedImage& image) const
{
    if (!drawing || !image)
        return std::nullopt;
    const Strokes strokes = drawing->strokes();
    if (strokes.empty()) {
        if (discard)
            discard();
        return std::nullopt;
    }
    auto drawn = FrameWriter::annotated(image, strokes, drawing->bounds().width, drawing->showStrokeNumbers,
        drawing->startingStrokeNumber);
    std::vector<std::uint8_t> jpeg;
    try {
        jpeg = FrameWriter::jpegData(drawn);
    } catch (const std::exception&) {
        // No JPEG came back: nothing is saved and nothing is shown.
        return std::nullopt;
    }
    // An unset save callback counts as a refused save, so the failure line appears.
    const bool saved = save && save(jpeg, drawing->strokes());
    return !saved;
}

ui::Element ReviewDrawingPreview::body() const
{
    const ReviewDrawingPreview preview = *this;
    return ui::component([preview](ui::Scope& scope) -> ui::Element {
        // Weak: the view's own callbacks hold this state, and the canvas owns the view.
        auto drawing = scope.state(std::weak_ptr<DrawingView> {});
        auto image = scope.state(platform::images::SharedImage {});
        auto saveFailed = scope.state(false);
        // The sheet is near-black in both schemes: its line and buttons take the dark scheme's
        // colours, which read on it.
        constexpr auto scheme = ui::ColorScheme::dark;

        // The capture's image, read once each time the sheet is shown.
        scope.task("image", [image, file = preview.directory / preview.capture.filename]() -> std::function<void()> {
            std::vector<std::uint8_t> bytes;
            try {
                bytes = platform::files::readFile(file);
            } catch (const std::exception&) {
                // No source: nothing is stored.
                return [] { };
            }
            std::optional<platform::images::Image> decoded;
            try {
                decoded = platform::images::decode(bytes);
            } catch (const std::exception&) {
                decoded.reset();
            }
            // A file that was read but not decoded sets a null image, which keeps Done disabled
            // and the canvas out of the column.
            image.set(decoded ? platform::images::share(std::move(*decoded)) : nullptr);
            return [] { };
        });

        // lock() returns a temporary shared pointer that lives until the whole expression ends, so
        // the raw pointer stays valid during done(). A result of none leaves the failure line as
        // it was.
        const auto finish = [preview, drawing, image, saveFailed] {
            if (auto failed = preview.done(drawing.get().lock().get(), image.get()))
                saveFailed.set(*failed);
        };

        std::vector<ui::Element> column { ui::spacer() };
        if (*image) {
            const auto loaded = *image;
            ReviewDrawingCanvas canvas;
            canvas.image = loaded;
            canvas.displayID = preview.capture.displayID;
            canvas.showStrokeNumbers = preview.showStrokeNumbers;
            // Numbering goes on after the strokes already counted in this capture: a count of 3
            // starts at 4, and no count starts at 1.
            canvas.startingStrokeNumber = preview.capture.numberedStrokeCount.value_or(0) + 1;
            canvas.setDrawing = [drawing](std::shared_ptr<DrawingView> view) { drawing.set(std::move(view)); };
            canvas.discard = preview.discard;
            canvas.done = finish;
            canvas.clock = preview.clock;
            column.push_back(ui::zstack({ ui::image(loaded).resizable(), canvas.body().id("canvas") })
                                 .clipShape({ platform::GraphicsShape::Kind::roundedRectangle, {}, cornerRadius })
                                 .id("image"));
        }
        if (*saveFailed) {
            column.push_back(ui::text(failureLine, Design::font(13, platform::GraphicsFont::Weight::regular))
                                 .foregroundColor(Design::color("--text-secondary", scheme))
                                 .id("failure"));
        }
        AppButton discardButton;
        discardButton.title = "Discard";
        discardButton.kind = AppButton::Kind::tertiary;
        discardButton.action = preview.discard;
        AppButton doneButton;
        doneButton.title = "Done";
        doneButton.kind = AppButton::Kind::primary;
        doneButton.disabled = !*image;
        doneButton.action = finish;
        column.push_back(ui::hstack({ discardButton.body({ ui::KeyShortcut::cancelAction() }).id("discard"),
            doneButton.body({ ui::KeyShortcut::defaultAction() }).id("done") }));
        column.push_back(ui::spacer());

        return ui::geometryReader([column, loaded = *image](const ui::GeometryProxy& geometry) -> ui::Element {
            // Works on a copy because the reader can run again for a new size. Index 1 is right
            // only while the image block directly follows the leading spacer; an element added
            // between them would be framed instead.
            auto children = column;
            if (loaded) {
                // The image block (second child) at its fitted size.
                const auto size = fittedSize(geometry.size(), { double(loaded->width), double(loaded->height) });
                children[1] = children[1].frame(size.width, size.height);
            }
            return ui::vstack(std::move(children), ui::HorizontalAlignment::center, spacing)
                .frame(ui::Element::Flexible { .maxWidth = ui::infinity, .maxHeight = ui::infinity });
        })
            .background(ui::color({ 0, 0, 0, 0.9 }))
            .colorScheme(scheme);
    });
}

} // namespace orvek

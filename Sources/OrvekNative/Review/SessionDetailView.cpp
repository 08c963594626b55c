#include "OrvekNative/Review/SessionDetailView.h"

#include "CaptureCore/Frames/ReviewTimeline.h"
#include "OrvekNative/App/AppModel.h"
#include "OrvekNative/Review/EvidenceImage.h"
#include "OrvekNative/Review/SessionDetailToolbar.h"

#include <cstdio>

namespace orvek {

std::optional<Capture> SessionDetailView::currentCapture(const Session& session, double time)
{
    const auto interval
        = ReviewTimeline::current(time, ReviewTimeline::intervals(session.captures, session.duration));
    if (!interval)
        return std::nullopt;
    return interval->capture;
}

std::string SessionDetailView::zoomLabel(double zoom)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f", zoom);
    std::string label = buffer;
    for (std::size_t found = label.find(".0"); found != std::string::npos; found = label.find(".0"))
        label.erase(found, 2);
    return label + "x";
}

std::optional<Capture> SessionDetailView::current() const
{
    return currentCapture(session, playback ? playback->time.get() : 0);
}

std::filesystem::path SessionDetailView::sessionFolder() const
{
    return model && model->store() ? model->store()->directory(session.id) : std::filesystem::path();
}

bool SessionDetailView::frameEditDisabled() const { return !current() || (model && model->busy.get()); }

bool SessionDetailView::undoDisabled() const
{
    return !model || !model->captureUndoHistory.canUndo(session.id) || model->busy.get()
        || model->reviewDrawingCapture.get().has_value() || playDisabled();
}

bool SessionDetailView::playDisabled() const
{
    return (model && model->reviewDrawingCapture.get().has_value()) || (movie && movie->visible.get());
}

bool SessionDetailView::openVideoDisabled() const { return session.frameCount == 0; }

platform::ui::Element SessionDetailView::preview(double width, double height) const
{
    namespace ui = platform::ui;
    const auto capture = current();
    ui::Element content = capture
        ? EvidenceImage { sessionFolder() / capture->filename, 1600, 7 }.body()
        : ui::rectangle().fill({ 0, 0, 0, 1 }).accessibilityLabel("No screenshot at this time");
    return content.frame(width, height).clipShape({ platform::GraphicsShape::Kind::roundedRectangle, {}, 3 }).contextMenu(previewMenu());
}

std::vector<platform::MenuItem> SessionDetailView::previewMenu() const
{
    auto model = this->model;
    const auto id = session.id;
    return { { "Show in Finder", [model, id] {
                  if (model)
                      showReviewResultFolder(*model, id);
              } } };
}

void SessionDetailView::deleteCurrentFrame() const
{
    const auto capture = current();
    if (!capture || !model)
        return;
    if (playback)
        playback->pause();
    auto store = model->store();
    const auto captureID = capture->id;
    (void)model->editReviewCaptures(session.id, [store, captureID](const Session& stored) {
        return store->removeCapture(captureID, stored.id);
    });
}

void SessionDetailView::drawOnCurrentFrame() const
{
    if (playback)
        playback->pause();
    if (movie)
        movie->close();
    if (!model)
        return;
    model->reviewDrawingSessionID = session.id;
    model->reviewDrawingCapture = current();
}

void SessionDetailView::undo() const
{
    if (playback)
        playback->pause();
    if (model)
        model->undoReviewCapture(session.id);
}

void SessionDetailView::back5() const
{
    if (playback)
        playback->seek(playback->time.get() - 5);
}

void SessionDetailView::forward5() const
{
    if (playback)
        playback->seek(playback->time.get() + 5);
}

void SessionDetailView::togglePlay() const
{
    if (playback && !playDisabled())
        playback->toggle();
}

void SessionDetailView::openVideo() const
{
    if (openVideoDisabled() || !movie)
        return;
    if (playback)
        playback->pause();
    movie->open(model, session, playback ? playback->time.get() : 0, scheme);
}

void SessionDetailView::goBack() const
{
    if (playDisabled())
        return;
    if (playback)
        playback->pause();
    if (model)
        model->selection = std::nullopt;
}

void SessionDetailView::disappear() const
{
    if (playback)
        playback->pause();
    if (movie)
        movie->close();
}

} // namespace orvek

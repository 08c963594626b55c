/*
 * Builds the review pane for one stored session and carries out the actions of its controls. The
 * playhead in the shared playback object drives it: current() maps that time to a capture, and the
 * preview and the delete and draw controls start from the result. Each view value holds a snapshot
 * of the session but shares the model, the clock and the movie window through pointers, so copies
 * captured in handlers act on the same live objects. body() sets up the kept state and the loading
 * of the clock, then lays out the pieces.
 */
#include "OrvekNative/Review/SessionDetailView.h"

#include "CaptureCore/Frames/ReviewTimeline.h"
#include "OrvekNative/App/AppModel.h"
#include "OrvekNative/Design/Design.h"
#include "OrvekNative/Design/DetailBackNavigation.h"
#include "OrvekNative/Design/SubtleScroller.h"
#include "OrvekNative/Review/EvidenceImage.h"
#include "OrvekNative/Review/ReviewIcons.h"
#include "OrvekNative/Review/ReviewLayout.h"
#include "OrvekNative/Review/ReviewPanels.h"
#include "OrvekNative/Review/ScreenshotSeekbar.h"
#include "OrvekNative/Review/SessionDetailToolbar.h"
#include "OrvekNative/Review/TimelineZoom.h"
#include "Platform/Async/Asio.h"
#include "Platform/Async/Executors.h"
#include "Platform/Events/ModifierFlags.h"
#include "Platform/UI/Scope.h"

#include <cstdio>

namespace orvek {

// The intervals are worked out anew from the given captures and duration on each call, so there is
// no cache to refresh when an edit brings a new session record. The capture is returned as a copy
// and outlives the interval list.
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
    // With one decimal printed, ".0" can only stand at the end: 10 prints as "10.0" and becomes
    // "10x", and 2.04 rounds to "2.0" and becomes "2x".
    for (std::size_t found = label.find(".0"); found != std::string::npos; found = label.find(".0"))
        label.erase(found, 2);
    return label + "x";
}

std::optional<Capture> SessionDetailView::current() const
{
    // Without a clock the playhead counts as 0, so the capture at the start of the session, if
    // there is one, is shown.
    return currentCapture(session, playback ? playback->time.get() : 0);
}

std::filesystem::path SessionDetailView::sessionFolder() const
{
    // The path is empty without a model or a store; preview() then joins the file name to nothing,
    // which leaves a relative path.
    return model && model->store() ? model->store()->directory(session.id) : std::filesystem::path();
}

// A missing model does not disable these controls; deleteCurrentFrame() and drawOnCurrentFrame()
// test for it themselves.
bool SessionDetailView::frameEditDisabled() const { return !current() || (model && model->busy.get()); }

bool SessionDetailView::undoDisabled() const
{
    // The null test must stay first, because the later terms in the chain dereference the model.
    // playDisabled() adds the check on the movie window.
    return !model || !model->captureUndoHistory.canUndo(session.id) || model->busy.get()
        || model->reviewDrawingCapture.get().has_value() || playDisabled();
}

bool SessionDetailView::playDisabled() const
{
    // A missing model or movie window blocks nothing, so a view with only a clock can still play.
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
    // The clip and the context menu go on whichever content was chosen, so the menu is there even
    // when no capture is shown.
    return content.frame(width, height).clipShape({ platform::GraphicsShape::Kind::roundedRectangle, {}, 3 }).contextMenu(previewMenu());
}

std::vector<platform::MenuItem> SessionDetailView::previewMenu() const
{
    // The menu handler runs later, perhaps after this view value is gone, so it takes its own
    // copies of the model pointer and the id and not `this`.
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
    // The id is taken now, so the edit removes the capture that was shown when the action began,
    // wherever the playhead stands later. The edit works on the stored session passed to it, not
    // on this view's snapshot.
    const auto captureID = capture->id;
    (void)model->editReviewCaptures(session.id, [store, captureID](const Session& stored) {
        return store->removeCapture(captureID, stored.id);
    });
}

void SessionDetailView::drawOnCurrentFrame() const
{
    // Stopping the clock first holds the playhead still, so the capture read below is the frame
    // that stays in the preview.
    if (playback)
        playback->pause();
    if (movie)
        movie->close();
    if (!model)
        return;
    // The session id is written before the capture, because a set capture is what undoDisabled()
    // and playDisabled() read as an open drawing. If current() finds nothing, an empty value is
    // stored and both still see no drawing.
    model->reviewDrawingSessionID = session.id;
    model->reviewDrawingCapture = current();
}

void SessionDetailView::undo() const
{
    // The undoDisabled() rule is not tested here; controls() passes it to the icon that calls
    // this.
    if (playback)
        playback->pause();
    if (model)
        model->undoReviewCapture(session.id);
}

void SessionDetailView::back5() const
{
    // seek() limits the target, so going back from 3 s asks for -2 and lands on 0. With no play
    // argument, a running clock keeps running from the new place.
    if (playback)
        playback->seek(playback->time.get() - 5);
}

void SessionDetailView::forward5() const
{
    // From 58 s of a 60 s session the target 63 becomes 60. A clock that was playing then stays
    // paused, as start() does not run at the end.
    if (playback)
        playback->seek(playback->time.get() + 5);
}

void SessionDetailView::togglePlay() const
{
    // The rule is tested again at the time of the call, since the state the button was built with
    // may be older.
    if (playback && !playDisabled())
        playback->toggle();
}

void SessionDetailView::openVideo() const
{
    if (openVideoDisabled() || !movie)
        return;
    if (playback)
        playback->pause();
    // pause() leaves the time as it is, so the movie opens at the playhead. From the control row,
    // the scheme is the one body() took from the environment.
    movie->open(model, session, playback ? playback->time.get() : 0, scheme);
}

void SessionDetailView::goBack() const
{
    // While a drawing is open or the movie window is visible, the selection stays, so the pane is
    // not left in the middle of either.
    if (playDisabled())
        return;
    if (playback)
        playback->pause();
    if (model)
        model->selection = std::nullopt;
}

// Takes the same two steps as the "appearance" cleanup in body(), so a change to one belongs in
// the other too. Both steps can be repeated on a clock that is already paused.
void SessionDetailView::disappear() const
{
    if (playback)
        playback->pause();
    if (movie)
        movie->close();
}

namespace ui = platform::ui;

namespace {

constexpr std::uint16_t sessionDetailUndoKeyCode = 6; // Z

} // namespace

ui::Element SessionDetailView::controls(double zoom, std::function<void(double)> setZoom) const
{
    // The handlers below outlive this call, so each captures a copy of the view. The pointers in
    // it lead to the live objects, while the session stays the record this row was built from.
    const SessionDetailView view = *this;
    const bool frameDisabled = frameEditDisabled();
    const bool playing = playback && playback->playing.get();

    const ui::Element left = ui::hstack(
        {
            ReviewIcon { "trash", "Delete current frame", frameDisabled, 18, std::nullopt, std::nullopt,
                "layout-delete", [view] { view.deleteCurrentFrame(); } }
                .body()
                .id("delete"),
            ReviewIcon { "pencil.and.scribble", "Draw on current frame", frameDisabled, 18, std::nullopt,
                std::nullopt, "layout-draw", [view] { view.drawOnCurrentFrame(); } }
                .body()
                .id("draw"),
            ReviewIcon { "undo", "Undo last frame change", undoDisabled(), 24, std::nullopt, "\u2318Z", "layout-undo",
                [view] { view.undo(); } }
                .body({ ui::KeyShortcut { sessionDetailUndoKeyCode, platform::ModifierFlags::command } })
                .id("undo"),
        },
        ui::VerticalAlignment::center, 8);

    const ui::Element zoomRow
        = ui::hstack(
              {
                  ui::text(zoomLabel(zoom), [] {
                      auto font = Design::font(12, platform::GraphicsFont::Weight::regular);
                      // Digits of equal width keep the label from shifting as the number changes
                      // during a drag of the slider.
                      font.monospacedDigits = true;
                      return font;
                  }())
                      .fixedSize()
                      .frame(ui::Element::Flexible { .minWidth = 13 })
                      .id("zoom-label"),
                  TimelineZoom { zoom, std::move(setZoom) }.body().frame(36, 24).id("zoom"),
              },
              ui::VerticalAlignment::center, 6)
              .padding(ui::EdgeInsets { 0, 2, 0, 2 });

    const ui::Element right = ui::hstack(
        {
            ReviewIcon { "viewfinder", "Open video", openVideoDisabled(), 24, std::nullopt, std::nullopt, "layout-video",
                [view] { view.openVideo(); } }
                .body()
                .id("open-video"),
            zoomRow,
        },
        ui::VerticalAlignment::center, 12);

    // The asset is given only while paused; while playing it stays empty and the icon has just the
    // "pause.circle" name to go by.
    std::optional<std::string> playAsset;
    if (!playing)
        playAsset = "layout-play";
    const ui::Element transport = ui::hstack(
        {
            ReviewIcon { "backward.end", "Back 5 seconds", false, 24, std::nullopt, std::nullopt, "layout-previous",
                [view] { view.back5(); } }
                .body()
                .id("back"),
            ReviewIcon { playing ? "pause.circle" : "play.circle", playing ? "Pause" : "Play", playDisabled(), 24,
                std::nullopt, "Space", playAsset, [view] { view.togglePlay(); } }
                .body({ ui::KeyShortcut::space() })
                .id("play"),
            ReviewIcon { "forward.end", "Forward 5 seconds", false, 24, std::nullopt, std::nullopt, "layout-next",
                [view] { view.forward5(); } }
                .body()
                .id("forward"),
        },
        ui::VerticalAlignment::center, 12);

    // The transport is an overlay and not a third item in the row, so it is centred on the whole
    // width. Between two spacers it would move off centre, as the left and right groups differ in
    // width.
    return ui::hstack({ left, ui::spacer(), right }, ui::VerticalAlignment::center, 0)
        .overlay(transport, ui::alignment::center);
}

ui::Element SessionDetailView::body() const
{
    const SessionDetailView given = *this;
    return ui::component([given](ui::Scope& scope) -> ui::Element {
        // The captured view is constant inside this closure, so a second copy is needed to set the
        // scheme. Handlers made from here on capture that copy and so get the environment's
        // scheme.
        SessionDetailView view = given;
        view.scheme = scope.environment().colorScheme;
        const auto zoom = scope.state<double>(1);
        // Stays 0 until the transcript panel reports its height through the callback further down;
        // the stored height is then passed back to the panel on the next build.
        const auto transcriptContentHeight = scope.state<double>(0);

        // The clock is loaded once per session id, on the next turn of the main loop; edits of
        // the same session bring a new record with the same id and leave the clock alone.
        scope.task(view.session.id.uuidString(), [view]() -> std::function<void()> {
            // The posted load may still be queued when this task ends. The cleanup clears the
            // flag, so after a quick switch from one session to another the first load returns
            // early and cannot overwrite the second.
            auto live = std::make_shared<bool>(true);
            // A weak pointer keeps a queued load from extending the life of the clock; if the
            // clock is gone by then, nothing is loaded.
            const std::weak_ptr<SessionPlayback> weak = view.playback;
            asio::post(platform::mainExecutor(), [live, weak, session = view.session, folder = view.sessionFolder()] {
                if (!*live)
                    return;
                if (auto playback = weak.lock())
                    playback->load(session, folder);
            });
            return [live] { *live = false; };
        });
        // Leaving the tree pauses the clock and closes the movie window.
        scope.task("appearance", [view]() -> std::function<void()> {
            // The key is constant, so a change of session does not run this cleanup. It holds its
            // own pointers to the clock and the movie window, which keeps both alive until it has
            // run.
            return [playback = view.playback, movie = view.movie] {
                if (playback)
                    playback->pause();
                if (movie)
                    movie->close();
            };
        });

        // These values are read once per build and copied into the geometry closure, so the row,
        // the seekbar and the transcript of one layout agree with each other.
        const auto intervals = ReviewTimeline::intervals(view.session.captures, view.session.duration);
        const double time = view.playback ? view.playback->time.get() : 0;
        const bool audioUnavailable = view.playback && view.playback->audioUnavailable.get();
        const double zoomValue = *zoom;
        const double contentHeight = *transcriptContentHeight;
        const auto pasteboard = view.model ? view.model->resultPasteboard : nullptr;

        return ui::geometryReader([=](const ui::GeometryProxy& proxy) -> ui::Element {
            const ReviewLayout layout = ReviewLayout::forPane(proxy.size().width, proxy.size().height);
            const std::weak_ptr<SessionPlayback> weakPlayback = view.playback;

            std::vector<ui::Element> column;
            column.push_back(view.preview(layout.previewWidth, layout.previewHeight).id("preview"));
            // Closes the zoom loop: the slider calls this setter, the state changes, and the next
            // build passes the new value to the label, the slider and the seekbar.
            column.push_back(view.controls(zoomValue, [zoom](double value) { zoom.set(value); })
                                 .frame(std::nullopt, 24)
                                 .id("controls")
                                 .padding(ui::EdgeInsets { 12, 0, 0, 0 }));
            column.push_back(ScreenshotSeekbar { intervals, time, view.session.duration, zoomValue,
                [weakPlayback](double target) {
                    if (auto playback = weakPlayback.lock())
                        playback->seek(target);
                } }
                                 .body()
                                 .frame(std::nullopt, ScreenshotSeekbar::height)
                                 .id("seekbar")
                                 .padding(ui::EdgeInsets { layout.gap, 0, 0, 0 }));
            // The line is 1 high and has gap - 1 above it, so together they take exactly one gap:
            // with a gap of 16, that is 15 + 1. The summary panel then starts one full gap below
            // the line.
            column.push_back(ui::rectangle()
                                 .fill(dividerColor)
                                 .frame(std::nullopt, 1)
                                 .id("divider")
                                 .padding(ui::EdgeInsets { layout.gap - 1, 0, 0, 0 }));
            column.push_back(ReviewSummaryPanel { view.session }
                                 .body()
                                 .frame(std::nullopt, layout.summaryHeight)
                                 .id("summary-panel")
                                 .padding(ui::EdgeInsets { layout.gap, 0, 0, 0 }));
            // The note comes last in the column, so its appearing or going does not move the
            // panels above it.
            if (audioUnavailable) {
                column.push_back(ui::text(audioUnavailableNote, Design::font(12, platform::GraphicsFont::Weight::light))
                                     .foregroundColor(Design::color("--text-tertiary", view.scheme))
                                     .id("audio-note")
                                     .padding(ui::EdgeInsets { 8, 0, 0, 0 }));
            }

            const ui::Element content = ui::vstack(std::move(column), ui::HorizontalAlignment::leading, 0)
                                            .frame(layout.columnWidth, std::nullopt, ui::alignment::topLeading)
                                            .padding(ui::EdgeInsets { 0, 8, 0, 8 })
                                            .background(SubtleScrollStyle {}.body());
            // The content has 8 of padding on each side, hence the extra 16 in width. The negative
            // padding takes it back from the row: for a column of 600 the scroll view is 616 wide
            // but occupies 600, so the transcript's place does not change. The three values must
            // change together.
            const ui::Element leftColumn = ui::scrollView(ui::Axis::vertical, content)
                                               .id("column-scroll")
                                               .frame(layout.columnWidth + 16, layout.columnHeight)
                                               .clipped(platform::GraphicsContext::Antialias::off)
                                               .id("left-column")
                                               .padding(ui::EdgeInsets { 0, -8, 0, -8 });

            const ui::Element transcript = ReviewTranscriptPanel { view.session, view.playback,
                view.showOriginalDictation, contentHeight,
                [transcriptContentHeight](double height) { transcriptContentHeight.set(height); },
                layout.columnHeight, layout.transcriptWidth, pasteboard }
                                               .body()
                                               .id("transcript");

            // The outer frame fills the pane, so the back navigation behind it covers the empty
            // areas too. Its enabled state dates from this build, and goBack() tests the rule
            // again when called.
            return ui::vstack({ ui::hstack({ leftColumn, transcript }, ui::VerticalAlignment::top, ReviewLayout::rowSpacing) },
                ui::HorizontalAlignment::center, 0)
                .padding(ui::EdgeInsets { layout.top, layout.margin, 0, layout.margin })
                .frame(ui::Element::Flexible { .maxWidth = ui::infinity, .maxHeight = ui::infinity, .alignment = ui::alignment::top })
                .background(DetailBackNavigation { !view.playDisabled(), [view] { view.goBack(); } }.body());
        });
    });
}

} // namespace orvek

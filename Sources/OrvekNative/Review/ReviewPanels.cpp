/*
 * Builds the two text panels of the session view: the summary, and the transcript that follows
 * playback. The transcript panel picks its passages, finds the one at the current playback time,
 * highlights it and scrolls to it when it changes. Its height depends on its own content: a reader
 * behind the list measures it, a preference carries the number to the setTranscriptContentHeight
 * callback, and panelHeight() sizes the panel from transcriptContentHeight.
 */
#include "OrvekNative/Review/ReviewPanels.h"

#include "CaptureCore/Frames/ReviewTimeline.h"
#include "CaptureCore/Session/Output.h"
#include "OrvekNative/Design/Design.h"
#include "OrvekNative/Design/SubtleScroller.h"
#include "OrvekNative/Review/TranscriptPassage.h"
#include "Platform/UI/Animator.h"
#include "Platform/UI/Scope.h"

#include <algorithm>

namespace orvek {

namespace ui = platform::ui;

namespace {

// The measured height of the transcript list, reported from a reader behind it.
const ui::PreferenceKey<double>& reviewTranscriptHeightKey()
{
    // Only the reader behind the list reports; the largest value wins over the defaults (0) that
    // the other views of the subtree fold in.
    static const ui::PreferenceKey<double> key { 0, [](double& value, const double& next) { value = std::max(value, next); } };
    return key;
}

// The fill is picked inside a component because the colour scheme is known only where the panel is
// shown.
ui::Element reviewPanelBackground()
{
    return ui::component([](ui::Scope& scope) {
        return ui::roundedRectangle(ReviewPanelStyle::cornerRadius)
            .fill(ReviewPanelStyle::backgroundFor(scope.environment().colorScheme));
    });
}

ui::Element reviewSummaryText(const std::string& string, double size, platform::GraphicsFont::Weight weight)
{
    return ui::text(string, Design::font(size, weight));
}

} // namespace

ui::Element ReviewSummaryPanel::body() const
{
    using Weight = platform::GraphicsFont::Weight;
    std::vector<ui::Element> rows;
    if (const auto nugget = session.presentedNugget()) {
        rows.push_back(reviewSummaryText(nugget->title, 15, Weight::regular).id("title"));
        rows.push_back(reviewSummaryText(nugget->summary, 13, Weight::light).id("summary"));
        for (std::size_t i = 0; i < nugget->points.size(); ++i) {
            rows.push_back(ui::hstack({ reviewSummaryText("\u2022", 13, Weight::light),
                                          reviewSummaryText(nugget->points[i], 13, Weight::light)
                                              .frame(ui::Element::Flexible {
                                                  .maxWidth = ui::infinity, .alignment = ui::alignment::leading }) },
                ui::VerticalAlignment::top, 8)
                               .id("point-" + std::to_string(i)));
        }
    } else {
        rows.push_back(reviewSummaryText("No summary available.", 13, Weight::light).id("empty"));
    }
    const auto content = ui::vstack(std::move(rows), ui::HorizontalAlignment::leading, 12)
                             .foregroundColor(ReviewPanelStyle::textColor)
                             .lineSpacing(ReviewPanelStyle::lineSpacing)
                             .frame(ui::Element::Flexible { .maxWidth = ui::infinity, .alignment = ui::alignment::leading })
                             .padding(ReviewPanelStyle::inset)
                             .background(SubtleScrollStyle {}.body());
    // The heading sits outside the scroll view, so it stays in place while the summary scrolls.
    return ui::vstack(
        {
            reviewSummaryText("Summary", 18, Weight::regular).frame(std::nullopt, 22).id("heading"),
            ui::scrollView(ui::Axis::vertical, content)
                .frame(ui::Element::Flexible { .maxWidth = ui::infinity, .maxHeight = ui::infinity })
                .background(reviewPanelBackground())
                .id("summary-scroll"),
        },
        ui::HorizontalAlignment::leading, 18);
}

std::vector<Speech> ReviewTranscriptPanel::passages() const
{
    return showOriginalDictation ? Output::passages(session.speech) : session.presentedSpeech();
}

// Without playback the time counts as 0. The index refers to the list passages() returns, so it
// only fits rows built with the same showOriginalDictation setting.
std::optional<std::size_t> ReviewTranscriptPanel::activePassage() const
{
    return ReviewTimeline::passage(playback ? playback->time.get() : 0, passages());
}

// Shrinks the panel around a short transcript and caps it at the column height, beyond which the
// list scrolls. Until a height has been measured the panel fills the column.
double ReviewTranscriptPanel::panelHeight() const
{
    if (transcriptContentHeight <= 0)
        return columnHeight;
    return std::min(transcriptContentHeight + 2 * ReviewPanelStyle::inset, columnHeight);
}

// The rows and the scroll target both use this id; if they differed, scrolling to the active
// passage would find no row.
std::string ReviewTranscriptPanel::passageId(std::size_t index) { return "passage-" + std::to_string(index); }

ui::Element ReviewTranscriptPanel::body() const
{
    const auto panel = *this;
    return ui::component([panel](ui::Scope& scope) {
        const auto list = panel.passages();
        // Looked up in the same list the rows are built from, so the index matches its row.
        const auto active = ReviewTimeline::passage(panel.playback ? panel.playback->time.get() : 0, list);
        const auto scroll = scope.scrollProxy();
        scope.onChange<std::optional<std::size_t>>(
            active, [scroll](const std::optional<std::size_t>&, const std::optional<std::size_t>& now) {
                // A change to none leaves the last highlighted passage where it is.
                if (now)
                    scroll.scrollTo(passageId(*now), { 0.5, 0.5 }, ui::Animation::easeOut(0.2));
            });

        std::vector<ui::Element> rows;
        // Row actions hold the playback weakly, so they do not keep it alive and a click after it
        // is gone does nothing.
        const std::weak_ptr<SessionPlayback> weakPlayback = panel.playback;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const double start = list[i].start;
            // An empty optional equals no index, so without an active passage no row is
            // highlighted.
            rows.push_back(TranscriptPassage { list[i], active == i,
                [weakPlayback, start] {
                    if (auto playback = weakPlayback.lock())
                        playback->seek(start, true);
                },
                panel.pasteboard }
                               .body()
                               .id(passageId(i)));
        }
        if (list.empty()) {
            rows.push_back(ui::text("No transcript available.", Design::font(13, platform::GraphicsFont::Weight::light))
                               // The panel stays dark in both schemes.
                               .foregroundColor(Design::color("--text-secondary", ui::ColorScheme::dark))
                               .id("empty"));
        }
        const auto setHeight = panel.setTranscriptContentHeight;
        // The 8 in the fourth inset here is offset by the -8 outside the scroll view, so the
        // passages keep their width while the scroll view reaches 8 points further. Change both
        // together.
        const auto content
            = ui::vstack(std::move(rows), ui::HorizontalAlignment::leading, rowSpacing)
                  .padding(ui::EdgeInsets { 0, 0, 0, 8 })
                  .background(ui::geometryReader([](const ui::GeometryProxy& proxy) {
                      return ui::color({ 0, 0, 0, 0 }).preference(reviewTranscriptHeightKey(), proxy.size().height);
                  }))
                  .background(SubtleScrollStyle {}.body())
                  .onPreferenceChange<double>(reviewTranscriptHeightKey(), [setHeight](const double& height) {
                      if (setHeight)
                          setHeight(height);
                  })
                  .id("transcript-content");
        // The panel inset is applied before the frame, so it counts inside the panel's height.
        // That is why panelHeight() adds it twice: a 200 point list in a tall column gets 200 plus
        // the top and bottom insets.
        return ui::scrollView(ui::Axis::vertical, content)
            .id("transcript-scroll")
            .padding(ui::EdgeInsets { 0, 0, 0, -8 })
            .padding(ReviewPanelStyle::inset)
            .frame(panel.transcriptWidth, panel.panelHeight())
            .background(reviewPanelBackground())
            .id("transcript-panel");
    });
}

} // namespace orvek

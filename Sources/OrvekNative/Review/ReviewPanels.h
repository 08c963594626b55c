#pragma once

// The two text panels of the session detail view, as builders the detail view calls with its
// state: the summary panel (AI title, summary and points) at the bottom of the left column, and
// the transcript panel (the passages, the one at the playhead green and kept in view) on the right.
// Both sit on grey 30 at 0.7 in a continuous rounded rectangle of radius 7, and their scroll views
// carry the subtle scroller (SubtleScroller.h).
//
// ReviewSummaryPanel: "Summary" (18 regular, 22 high) over a scroll view of size-13 light text in
// grey 221 with 7.5 between lines, padded 18: the presented nugget's title (15 regular), summary
// and one "•" row per point; without a nugget, "No summary available.". The detail view frames it
// summaryHeight high.
//
// ReviewTranscriptPanel: the passages (the raw ones grouped when showOriginalDictation, else the
// presented ones) as TranscriptPassage rows 18 apart, or "No transcript available."; the chip of a
// row calls playback->seek(start, play: true). The list's measured height is reported through
// setTranscriptContentHeight when first shown and whenever it changes. The panel is padded 18,
// transcriptWidth wide, and columnHeight high while transcriptContentHeight ≤ 0, else
// min(transcriptContentHeight + 36, columnHeight). When the active passage changes (not at first
// evaluation) to an index, the list scrolls that passage to its vertical centre; a change to none
// leaves the list where it is. Our scroll views have no animated scrolling: the scroll is immediate
// where an eased 0.2 s scroll is intended.
//
// Values; main loop only.

#include "CaptureCore/Session/Session.h"
#include "OrvekNative/Review/SessionPlayback.h"
#include "Platform/Pasteboard/Pasteboard.h"
#include "Platform/UI/Element.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvek {

struct ReviewPanelStyle {
    static constexpr platform::GraphicsColor background { 30 / 255.0, 30 / 255.0, 30 / 255.0, 0.7 };
    // The panels are dark in both schemes, their texts light. Over the dark pane the translucent
    // grey above looks near-black; over the light pane it would turn mid-grey and the green of the
    // active passage would no longer read, so there the same grey is opaque.
    [[nodiscard]] static platform::GraphicsColor backgroundFor(platform::ui::ColorScheme scheme)
    {
        return scheme == platform::ui::ColorScheme::dark ? background : background.withAlpha(1);
    }
    static constexpr platform::GraphicsColor textColor { 221 / 255.0, 221 / 255.0, 221 / 255.0, 1 };
    static constexpr double cornerRadius = 7;
    static constexpr double lineSpacing = 7.5;
    static constexpr double inset = 18;
};

struct ReviewSummaryPanel {
    Session session;

    [[nodiscard]] platform::ui::Element body() const;
};

struct ReviewTranscriptPanel {
    static constexpr double rowSpacing = 18;

    Session session;
    std::shared_ptr<SessionPlayback> playback;
    bool showOriginalDictation = false;
    double transcriptContentHeight = 0;
    std::function<void(double)> setTranscriptContentHeight;
    double columnHeight = 120;
    double transcriptWidth = 360;
    // Where copies of passage text go; null: the general pasteboard.
    std::shared_ptr<platform::Pasteboard> pasteboard;

    [[nodiscard]] std::vector<Speech> passages() const;
    [[nodiscard]] std::optional<std::size_t> activePassage() const;
    [[nodiscard]] double panelHeight() const;
    [[nodiscard]] static std::string passageId(std::size_t index);

    [[nodiscard]] platform::ui::Element body() const;
};

} // namespace orvek

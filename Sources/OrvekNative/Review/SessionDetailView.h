#pragma once

// The review screen of one stored session: the derived values and the actions of its controls.
// The capture shown is the one whose interval (ReviewTimeline) holds the playhead, none in a span
// no interval covers. The zoom control's label is the zoom with one decimal, every ".0" removed,
// then "x" (1 reads "1x", 2.46 reads "2.5x").
//
// Control rules: delete and draw need a current capture and an idle model; undo needs an undo
// entry for the session, an idle model, no drawing open and the movie window hidden; play and
// back navigation need no drawing open and the movie window hidden; "Open video" needs frames.
// Delete pauses and asks the model for a review edit that removes the capture; draw pauses, closes
// the movie window and opens the drawing on the current capture; back pauses and clears the
// selection; leaving pauses and closes the movie window.
//
// body(): inside the pane, at the metrics of ReviewLayout, a row of the left column and the
// transcript panel, 48 apart, padded `margin` at the sides and `top` above. The left column is a
// scroll view columnWidth + 16 wide and columnHeight high (clipped, moved 8 out on both sides so
// its content lines up with the margin, with the subtle scroller) holding the preview, the control
// row 12 below it, the seekbar `gap` below that, a divider (grey 119 at 0.4) `gap` − 1 below, the
// summary panel `gap` below, and, while the saved audio is unavailable, a note 8 below. The control
// row has delete, draw and undo (⌘Z; Control-Z answers too) on the left, "Open video" and the zoom
// on the right, and back 5 s, play/pause (Space) and forward 5 s laid over its centre.
// The view keeps the zoom and the measured transcript height; a task keyed by the session's id
// loads the clock on the next turn of the main loop when the view first shows and again only when
// the id changes (a new record of the same session does not reload); leaving the tree pauses the
// clock and closes the movie window. Back navigation (DetailBackNavigation) lies behind it all,
// enabled while play is. Values; main loop only.

#include "CaptureCore/Session/Session.h"
#include "OrvekNative/Review/OriginalMovieWindow.h"
#include "OrvekNative/Review/SessionPlayback.h"
#include "Platform/Graphics/GraphicsContext.h"
#include "Platform/UI/Element.h"
#include "Platform/UI/MenuItem.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvek {

class AppModel;

struct SessionDetailView {
    std::shared_ptr<AppModel> model;
    Session session;
    std::shared_ptr<SessionPlayback> playback;
    std::shared_ptr<OriginalMovieWindow> movie;
    // Whether the transcript shows the raw passages (true) or the cleaned ones; the toolbar
    // switches it in the owner.
    bool showOriginalDictation = false;
    // The environment's scheme replaces this in body().
    platform::ui::ColorScheme scheme = platform::ui::ColorScheme::dark;

    [[nodiscard]] static std::optional<Capture> currentCapture(const Session& session, double time);
    [[nodiscard]] static std::string zoomLabel(double zoom);

    [[nodiscard]] std::optional<Capture> current() const;
    [[nodiscard]] std::filesystem::path sessionFolder() const;
    [[nodiscard]] bool frameEditDisabled() const; // delete and draw
    [[nodiscard]] bool undoDisabled() const;
    [[nodiscard]] bool playDisabled() const; // also back navigation
    [[nodiscard]] bool openVideoDisabled() const;

    // The frame preview, width × height: black "No screenshot at this time" without a current
    // capture, else its image (at most 1600, corner radius 7); its context menu is previewMenu().
    [[nodiscard]] platform::ui::Element preview(double width, double height) const;
    // "Show in Finder": the session's result folder through the model's workspace.
    [[nodiscard]] std::vector<platform::MenuItem> previewMenu() const;

    void deleteCurrentFrame() const;
    void drawOnCurrentFrame() const;
    void undo() const;
    void back5() const;
    void forward5() const;
    void togglePlay() const;
    void openVideo() const;
    void goBack() const;
    void disappear() const;

    // The text under the summary while the saved audio is unavailable.
    static constexpr const char* audioUnavailableNote
        = "Saved audio is unavailable. You can still review screenshots and transcript.";
    static constexpr platform::GraphicsColor dividerColor { 119 / 255.0, 119 / 255.0, 119 / 255.0, 0.4 };

    // The control row for a zoom and its setter.
    [[nodiscard]] platform::ui::Element controls(double zoom, std::function<void(double)> setZoom) const;
    [[nodiscard]] platform::ui::Element body() const;
};

} // namespace orvek

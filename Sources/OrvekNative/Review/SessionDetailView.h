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
// selection; leaving pauses and closes the movie window. Values; main loop only.

#include "CaptureCore/Session/Session.h"
#include "OrvekNative/Review/OriginalMovieWindow.h"
#include "OrvekNative/Review/SessionPlayback.h"
#include "Platform/UI/Element.h"
#include "Platform/UI/MenuItem.h"

#include <filesystem>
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
};

} // namespace orvek

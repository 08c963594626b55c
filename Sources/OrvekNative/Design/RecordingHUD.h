#pragma once

// The recording HUD: the control strip of 432 × 80 points that the app model's floating panel
// ("recording-hud", level 1001) shows while a walkthrough is started, recorded and finished.
//
// RecordingHUD reads everything it shows from the app model and calls the model for every press;
// it holds the model weakly (the model owns the panel whose content holds the HUD). Its body:
// - a clear 432 × 80 canvas, always in the dark scheme;
// - while the model is busy, not recording and no start is in progress: the ProcessingCapsule of
//   `phase` at the bottom centre of a 400 × 60 frame moved 16 right and 16 down;
// - otherwise the control row (bottom-aligned, 12 apart, at its ideal size, moved 62 right and 16
//   down): the draw control ("Draw on screen", "Finish drawing" while drawing), the metered action
//   capsule (busy only while busy without a start in progress; cancel awaits cancelRecording() in
//   a main-loop task, stop calls toggle()), the screenshot control with its count badge ("99+"
//   from 100) and the thumbnail slot (107 × 60, content at the bottom left).
// - The thumbnail slot shows the last live capture's file of the active session with card edges
//   behind it (up to two), the "captureBeam" web surface over it (no hits, hidden from
//   accessibility) and the remove button at its top-left corner.
//
// View state of the place: captureFeedback (raised once by each change of the live captures'
// identifiers that adds one, never on first display), thumbnailSize (60 × 60 until the size task
// of the current file has run) and the pop: phases false, true, false on each raise, 1.06 about the
// bottom centre and 3 up in phase true, every change 0.22 s ease-in-out; at rest under reduce
// motion.
//
// Values; main loop only.

#include "OrvekNative/Web/ProductWebView.h"
#include "Platform/Graphics/GraphicsContext.h"
#include "Platform/UI/Element.h"
#include "Platform/UI/ViewHost.h"

#include <filesystem>
#include <functional>
#include <memory>

namespace orvek {

class AppModel;

struct RecordingHUDLayout {
    static constexpr double slotWidth = 107;
    static constexpr double slotHeight = 60;
    static constexpr double fallbackSide = 60;

    // The largest size of the file's (upright) proportions that fits 107 × 60 points, from its
    // header alone; 60 × 60 when the file cannot be read or has no size.
    [[nodiscard]] static platform::GraphicsSize thumbnailSize(const std::filesystem::path& url);
};

struct RecordingHUD {
    static constexpr double width = 432;
    static constexpr double height = 80;
    static constexpr double popScale = 1.06;
    static constexpr double popLift = 3;
    static constexpr double popDuration = 0.22;
    static constexpr double popFrameRate = 60;
    static constexpr const char* beamSurface = "captureBeam";

    std::weak_ptr<AppModel> model;
    // Where the "captureBeam" surface's web view comes from and is shown.
    WebSurfaceHost surfaces;
    // Told every new value of captureFeedback (the pop's trigger).
    std::function<void(int captureFeedback)> onCaptureFeedback;

    [[nodiscard]] platform::ui::Element body() const;

    // The file shown in the thumbnail slot: the last live capture's in the active session's folder;
    // none without live captures or an active session.
    [[nodiscard]] static std::optional<std::filesystem::path> thumbnailFile(const AppModel& model);
    // The text of the count badge: the count below 100, else "99+".
    [[nodiscard]] static std::string badgeText(std::int64_t count);

    // A 432 × 80 view host of body(), rebuilt at every change of the model.
    [[nodiscard]] static std::shared_ptr<platform::ui::ViewHost> makeHostView(RecordingHUD hud);
};

} // namespace orvek

#pragma once

// The widget gallery: a developer screen that lays the product's action surfaces side by side in
// the main window (launch switch "--snapshot-widgets"), so their look can be inspected and captured
// without a recording.
//
// Use: the root view shows `WidgetPreview { model }.body()` in place of its normal content, with
// the window's colour scheme in its environment; makeHostView() gives the same in a host of its
// own. The body is one column aligned to the leading edge, items 30 points apart, padded 48 on
// every side, filling what it is offered with its content in the top leading corner, its text in
// "--text-primary" of the environment's scheme:
//   1. "Action surfaces" in the system face (Inter) at 24 points;
//   2. the recording HUD bound to `model`, with its own view state;
//   3. a row, centred vertically, 24 apart: an action capsule at level 0.12, one busy at level 0
//      (both with an empty stop hint and no cancel button), the primary "Allow" button (38 high,
//      14-point regular, padding 16) and the same button loading;
//   4. an action card 404 wide: "Your recording is ready" (14 medium), the sample line (13 light,
//      8 points of line spacing) and "Copy result" (primary) beside "Copy images" (tertiary);
//   5. the permission drag guide of the model's permission controller in a 520 × 132 frame.
//
// The capsules, the "Allow" buttons and the card's buttons do nothing when pressed. The HUD and
// the guide are the real views: they show the model's and the controller's current state and act
// on them. The gallery holds no state of its own: its host rebuilds at every change of the model
// (makeModelViewHost), and the gallery itself rebuilds at every change the permission controller
// publishes.
//
// A value holding the model weakly; main loop only.

#include "OrvekNative/Web/ProductWebView.h"
#include "Platform/Graphics/GraphicsContext.h"
#include "Platform/UI/Element.h"
#include "Platform/UI/ViewHost.h"

#include <memory>

namespace orvek {

class AppModel;

struct WidgetPreview {
    static constexpr double itemSpacing = 30;
    static constexpr double padding = 48;
    static constexpr double headingSize = 24;
    static constexpr double rowSpacing = 24;
    static constexpr double cardWidth = 404;
    static constexpr double cardSpacing = 18;
    static constexpr double sampleLineSpacing = 8;
    static constexpr double guideWidth = 520;
    static constexpr double guideHeight = 132;
    static constexpr double idleCapsuleLevel = 0.12;
    static constexpr const char* heading = "Action surfaces";
    static constexpr const char* cardTitle = "Your recording is ready";
    static constexpr const char* sampleLine
        = "[00:02\u201300:08] Move this button beside the title, and keep the spacing consistent.";

    std::weak_ptr<AppModel> model;
    // Where the HUD's "captureBeam" surface gets its web view and is shown; empty: the surface is
    // fed but shown nowhere (as in the offscreen presenter).
    WebSurfaceHost surfaces;

    [[nodiscard]] platform::ui::Element body() const;

    // A host of body() at `frame` in `scheme`, rebuilt at every change of the model.
    [[nodiscard]] static std::shared_ptr<platform::ui::ViewHost> makeHostView(
        WidgetPreview preview, platform::GraphicsRect frame, platform::ui::ColorScheme scheme);
};

} // namespace orvek

#pragma once

// The content of the main window: which screen it shows, and the window-wide frame, background and
// colour scheme around it.
//
// The screen (choose()), first rule that applies; a switch matches an argument equal to it, and
// the arguments are looked at on every evaluation:
//   1. "--snapshot-product": a product web view: with "--result", a non-empty session list and a
//      stored first session, that session (no surface name) at 404 × 272 points; otherwise the
//      surface "glow" with "--glow", else "sessions" with "--sessions", else "settings". A failed
//      session lookup falls back to the surface rule without an error.
//   2. "--snapshot-settings": a product web view with neither session nor surface.
//   3. "--snapshot-home": the main view.
//   4. "--snapshot-widgets": the widget gallery.
//   5. "--snapshot-gallery" while the model has live captures: the capture preview at the first.
//   6. Otherwise the normal path: the splash ("splash" surface) until splashFinished; then, with
//      the legal terms accepted, the permission setup while the controller is visible, else the
//      main view; without them the "consent" surface.
// choose() depends only on the arguments, the model, splashFinished and the controller's visible.
//
// The splash lasts splashDuration on the continuous clock: a main-loop task attached to the splash
// screen sleeps and then, unless cancelled, sets splashFinished. The flag belongs to the root's
// place in the tree: a new root (a new window, the snapshot render) starts with the splash again.
// Leaving the splash screen cancels its task.
//
// Around the screen: a minimum frame of 1040 × 640 points, the background, and the colour scheme.
// The appearance is the stored "appearance" preference ("dark" when unset), read at every
// evaluation, so a change in the settings restyles the window.
//   - Colour scheme (colorScheme()): light for the appearance "light"; otherwise light with
//     "--snapshot-light"; otherwise dark ("system" and unknown values included). A forced scheme
//     (the snapshot render) wins over the rule.
//   - Background: under "--snapshot" the design colour "--surface-canvas" of the scheme over a
//     solid sRGB colour (228/228/231 light, 17/17/17 dark); otherwise the main window chrome for
//     the light scheme when the appearance is "light", else the dark one ("--snapshot-light" plays
//     no part in the chrome).
//   - The window-wide font (windowFont()) is the design font at 14 points, light. The view tree
//     has no inherited font: every text of the screens sets its own design font, so the root has
//     nothing to apply it to.
//
// The web surfaces get their web views through `surfaces` (none offscreen: their places stay
// transparent). Screens carry explicit ids (screenId(), in place of the screen's own), so tests
// and tools find them.
//
// A value; main loop only.

#include "CaptureCore/Session/Session.h"
#include "OrvekNative/Design/Design.h"
#include "OrvekNative/Web/ProductWebView.h"
#include "Platform/UI/Element.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek {

class AppModel;
class MainView;
class PermissionController;

struct AppRoot {
    using ColorScheme = platform::ui::ColorScheme;

    enum class Screen {
        productSurface, // "--snapshot-product"
        productSettings, // "--snapshot-settings"
        home, // "--snapshot-home"
        widgetGallery, // "--snapshot-widgets"
        capturePreview, // "--snapshot-gallery" with live captures
        splash,
        permissionSetup,
        main,
        consent,
    };

    struct Choice {
        Screen screen = Screen::splash;
        // Product web views: the surface name and the session (none when not given).
        std::optional<std::string> surface;
        std::optional<Session> session;
    };

    static constexpr std::chrono::milliseconds splashDuration { 700 };
    static constexpr double minimumWidth = 1040;
    static constexpr double minimumHeight = 640;
    static constexpr double resultWidth = 404;
    static constexpr double resultHeight = 272;
    static constexpr std::string_view appearanceKey = "appearance";

    std::shared_ptr<AppModel> model;
    std::shared_ptr<PermissionController> permissions;
    // The snapshot render's scheme; none: colorScheme().
    std::optional<ColorScheme> forcedScheme;
    WebSurfaceHost surfaces;
    // The main view this root shows once the onboarding is done, made once per main window
    // (WindowScene); none: an empty pane.
    std::shared_ptr<MainView> main;

    // A root for the model with its permission controller.
    [[nodiscard]] static AppRoot bound(std::shared_ptr<AppModel> model, WebSurfaceHost surfaces);

    [[nodiscard]] static Choice choose(
        const std::vector<std::string>& arguments, AppModel& model, bool splashFinished, bool permissionsVisible);
    [[nodiscard]] static ColorScheme colorScheme(std::string_view appearance, const std::vector<std::string>& arguments);
    [[nodiscard]] static ColorScheme chromeScheme(std::string_view appearance);
    // The solid colour under the snapshot background.
    [[nodiscard]] static platform::GraphicsColor snapshotBackdrop(ColorScheme scheme);
    [[nodiscard]] static DesignFont windowFont();
    // The explicit id of a screen's element.
    [[nodiscard]] static std::string screenId(Screen screen);

    // The main view of the window: `main`'s body, or an empty pane filling what it is offered
    // while the root has none.
    [[nodiscard]] platform::ui::Element mainView() const;
    // The widget gallery, its web surfaces shown through `surfaces`.
    [[nodiscard]] platform::ui::Element widgetGallery() const;

    [[nodiscard]] platform::ui::Element body() const;
};

} // namespace orvek

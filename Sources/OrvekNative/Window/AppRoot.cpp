/*
 * Turns the launch arguments, the model's state and a splash flag into the element tree of the
 * main window. Each evaluation of the component in body() asks choose() for a screen, builds that
 * screen's element, then wraps it in the shared frame, background and colour scheme. The splash
 * screen carries the task that sets the flag, which lets a later evaluation move on to consent,
 * permission setup or the main view. The static rules take their inputs as parameters, so they can
 * be evaluated without building a tree.
 */
#include "OrvekNative/Window/AppRoot.h"

#include "OrvekNative/App/AppModel.h"
#include "OrvekNative/Design/CapturePreview.h"
#include "OrvekNative/Design/MainWindowChrome.h"
#include "OrvekNative/Design/WidgetPreview.h"
#include "OrvekNative/Permissions/PermissionSetupView.h"
#include "OrvekNative/Window/MainView.h"
#include "Platform/Async/Cancellation.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/Sleep.h"
#include "Platform/Async/Task.h"
#include "Platform/UI/Scope.h"

#include <algorithm>

namespace orvek {

namespace ui = platform::ui;

namespace {

bool rootHasArgument(const std::vector<std::string>& arguments, std::string_view argument)
{
    return std::find(arguments.begin(), arguments.end(), argument) != arguments.end();
}

// The session of "--result": the first listed session, when the store gives it without an error.
std::optional<Session> rootResultSession(AppModel& model)
{
    const auto& sessions = model.sessions.get();
    if (sessions.empty()) {
        return std::nullopt;
    }
    try {
        // The list entry supplies only its id; the session itself comes from this lookup. A lookup
        // that throws ends as nothing, so choose() continues with the surface names.
        return model.sessionDetail(sessions.front().id);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The splash surface with its timer: after AppRoot::splashDuration on the continuous clock the
// root's flag turns true, unless the splash left the tree first (its task is then cancelled).
ui::Element rootSplash(const AppRoot& root, ui::State<bool> finished)
{
    auto surface = ProductWebView::bound(root.model, std::nullopt, std::string("splash")).body(root.surfaces);
    return ui::component([surface, finished](ui::Scope& scope) {
        // The starter runs the task and returns the closure that cancels it. That closure keeps
        // its own copy of the task handle, so cancelling still works after the starter has
        // returned.
        scope.task("splash", [finished]() -> std::function<void()> {
            auto task = platform::Task<void>::spawn(platform::mainExecutor(), [finished]() -> platform::Awaitable<void> {
                try {
                    co_await platform::sleep(platform::ClockKind::continuous, AppRoot::splashDuration);
                } catch (const std::exception&) {
                    // Ended early: the same test below decides.
                }
                // Tested after both ways out of the sleep, normal or by exception. Without it, a
                // splash that was already taken down would still set the flag.
                if (!platform::isTaskCancelled()) {
                    finished.set(true);
                }
            });
            return [task] { task.cancel(); };
        });
        return surface;
    });
}

} // namespace

AppRoot AppRoot::bound(std::shared_ptr<AppModel> model, WebSurfaceHost surfaces)
{
    AppRoot root;
    // Must come before the next line: once the pointer is moved from, it is null and can no longer
    // be dereferenced.
    root.permissions = model->permissions;
    root.model = std::move(model);
    root.surfaces = std::move(surfaces);
    return root;
}

AppRoot::Choice AppRoot::choose(
    const std::vector<std::string>& arguments, AppModel& model, bool splashFinished, bool permissionsVisible)
{
    const auto has = [&arguments](std::string_view argument) { return rootHasArgument(arguments, argument); };
    if (has(ProductWebView::snapshotArgument)) {
        if (has("--result")) {
            if (auto session = rootResultSession(model)) {
                return { Screen::productSurface, std::nullopt, std::move(session) };
            }
        }
        // "--glow" wins when both switches are given. With "--result" alone and an empty session
        // list, the result is "settings".
        const char* surface = has("--glow") ? "glow" : has("--sessions") ? "sessions" : "settings";
        return { Screen::productSurface, std::string(surface), std::nullopt };
    }
    if (has("--snapshot-settings")) {
        return { Screen::productSettings, std::nullopt, std::nullopt };
    }
    if (has("--snapshot-home")) {
        return { Screen::home, std::nullopt, std::nullopt };
    }
    if (has("--snapshot-widgets")) {
        return { Screen::widgetGallery, std::nullopt, std::nullopt };
    }
    // The emptiness test is also what allows body() to take the front capture for this screen.
    if (has("--snapshot-gallery") && !model.liveCaptures->empty()) {
        return { Screen::capturePreview, std::nullopt, std::nullopt };
    }
    // The snapshot switches above are tested first, so their screens appear at once, without
    // waiting for the splash.
    if (!splashFinished) {
        return { Screen::splash, std::string("splash"), std::nullopt };
    }
    // The permission state counts only after the legal terms are accepted; until then the consent
    // screen is chosen even if the permission controller is visible.
    if (model.legalAccepted) {
        return { permissionsVisible ? Screen::permissionSetup : Screen::main, std::nullopt, std::nullopt };
    }
    return { Screen::consent, std::string("consent"), std::nullopt };
}

AppRoot::ColorScheme AppRoot::colorScheme(std::string_view appearance, const std::vector<std::string>& arguments)
{
    if (appearance == "light" || rootHasArgument(arguments, "--snapshot-light")) {
        return ColorScheme::light;
    }
    return ColorScheme::dark;
}

AppRoot::ColorScheme AppRoot::chromeScheme(std::string_view appearance)
{
    // With the appearance "dark" and "--snapshot-light", colorScheme() gives light while this
    // still gives dark.
    return appearance == "light" ? ColorScheme::light : ColorScheme::dark;
}

platform::GraphicsColor AppRoot::snapshotBackdrop(ColorScheme scheme)
{
    if (scheme == ColorScheme::light) {
        return { 228.0 / 255, 228.0 / 255, 231.0 / 255, 1 };
    }
    return { 17.0 / 255, 17.0 / 255, 17.0 / 255, 1 };
}

DesignFont AppRoot::windowFont()
{
    return Design::font(14, platform::GraphicsFont::Weight::light);
}

std::string AppRoot::screenId(Screen screen)
{
    // There is no default label, so a compiler can warn when a new screen lacks an id. The return
    // after the switch covers a value outside the enumeration.
    switch (screen) {
    case Screen::productSurface:
        return "product-surface";
    case Screen::productSettings:
        return "product-settings";
    case Screen::home:
        return "home";
    case Screen::widgetGallery:
        return "widget-gallery";
    case Screen::capturePreview:
        return "capture-preview";
    case Screen::splash:
        return "splash";
    case Screen::permissionSetup:
        return "permission-setup";
    case Screen::main:
        return "main";
    case Screen::consent:
        return "consent";
    }
    return "screen";
}

ui::Element AppRoot::mainView() const
{
    return main ? main->body() : ui::color({ 0, 0, 0, 0 });
}

ui::Element AppRoot::widgetGallery() const
{
    return WidgetPreview { model, surfaces }.body();
}

ui::Element AppRoot::body() const
{
    // The closure runs after body() has returned, so it captures a copy of the root instead of
    // `this`. The copy also shares ownership of the model, which keeps the reference taken below
    // valid.
    const AppRoot root = *this;
    return ui::component([root](ui::Scope& scope) {
        auto splashFinished = scope.state(false);
        AppModel& model = *root.model;
        const auto& arguments = model.arguments();
        // A root without a permission controller counts as not visible and goes on to the main
        // view.
        const bool visible = root.permissions && root.permissions->visible();
        auto choice = choose(arguments, model, *splashFinished, visible);

        ui::Element screen;
        switch (choice.screen) {
        case Screen::productSurface:
            screen = ProductWebView::bound(root.model, choice.session, choice.surface).body(root.surfaces);
            // Only a session gets the fixed 404 × 272 size; the named surfaces have no size of
            // their own here.
            if (choice.session) {
                screen = screen.frame(resultWidth, resultHeight);
            }
            break;
        case Screen::productSettings:
            screen = ProductWebView::bound(root.model, std::nullopt, std::nullopt).body(root.surfaces);
            break;
        case Screen::home:
        case Screen::main:
            screen = root.mainView();
            break;
        case Screen::widgetGallery:
            screen = root.widgetGallery();
            break;
        case Screen::capturePreview:
            // choose() picked this screen in the same evaluation only after finding a live
            // capture, so the front element exists.
            screen = CapturePreview { root.model, model.liveCaptures->front().id, [] { } }.body();
            break;
        case Screen::splash:
            screen = rootSplash(root, splashFinished);
            break;
        case Screen::permissionSetup: {
            // The restart callback holds the model weakly and does nothing once the model is gone.
            std::weak_ptr<AppModel> weak = root.model;
            screen = PermissionSetupView { root.permissions, model.options(), [] { },
                [weak] {
                    if (auto alive = weak.lock()) {
                        alive->restartForPermissions();
                    }
                } }
                         .body(root.surfaces);
            break;
        }
        case Screen::consent:
            screen = ProductWebView::bound(root.model, std::nullopt, choice.surface).body(root.surfaces);
            break;
        }
        // Home and main share one view but get different ids, "home" and "main".
        screen = screen.id(screenId(choice.screen));

        const auto appearance = model.appearancePreference();
        const auto scheme = root.forcedScheme.value_or(colorScheme(appearance, arguments));
        ui::Element background;
        // Arguments match as whole strings, so "--snapshot-home" alone does not select this
        // background and keeps the window chrome.
        if (rootHasArgument(arguments, "--snapshot")) {
            background = ui::zstack(
                { ui::color(snapshotBackdrop(scheme)), ui::color(Design::color("--surface-canvas", scheme)) });
        } else {
            background = MainWindowChrome { chromeScheme(appearance),
                MainWindowChrome::Context { arguments, model.preferences() } }
                             .body();
        }
        // The minimum applies to every screen: a session surface of 404 × 272 still sits in a
        // frame of at least 1040 × 640.
        return screen
            .frame(ui::Element::Flexible { .minWidth = minimumWidth, .minHeight = minimumHeight })
            .background(background)
            .colorScheme(scheme);
    });
}

} // namespace orvek

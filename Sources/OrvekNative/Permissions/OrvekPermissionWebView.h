#pragma once

// The permission setup page: the front end's page "Renderer/index.html" of the owner bundle's
// resources in a web view, fed with the permission states and answering the page's requests.
//
// OrvekPermissionWebView is a value describing one hosted view (the controller, the capture
// options, and the actions for "continue" and "restart"); its host makes a Coordinator first
// (makeCoordinator()), then the view (makeView()), hands every later value to the coordinator
// (updateView(): nothing else changes) and takes the view down with dismantleView().
//
// The page starts with three document-start scripts of the main frame, computed once when the
// view is made: window.__requiredPermissions (the kind words setup needs, sorted), window.
// __permissionsOnboarding (true until setup was completed once) and the error collector
// window.__renderErrors. It receives the snapshot of the three kinds, eight members each, through
// window.receivePermissionSnapshot?.(...): once when the coordinator subscribes, once after every
// change of the controller's details, each on a later main-loop turn, and after every finished
// load. It posts {method, kind} to the handler "permissions"; each message is answered once:
//   - "snapshot": after a full refresh (and every run that follows it), the snapshot;
//   - "request": the kind word (exact) is requested; once the kind left requesting() (looked at
//     every 50 ms) and a full refresh finished, {detail, openedSettings, timedOut};
//   - "continue": after a full refresh: false with a pushed snapshot while recording could not
//     start, false while setup could not finish, else true after finishSetup() and onContinue;
//   - "restart": true, then onRestart;
//   - refusals: "Invalid permission request" (see below, or a body that is not an object with a
//     text "method"), "Invalid permission kind", "Unknown permission operation".
//
// Developer render check (setRenderCheck(), from "--snapshot-web <path>"): 2 s after the first
// finished load the page's text, render errors and ready state are written to "<path>.json"
// ("no result" when the page gave no text) and a snapshot of the view as PNG to <path>; then the
// check's exit ends the process, with status 1 when the snapshot reported an error. Write failures
// are ignored. Only a back end that renders can produce the image.
//
// Confinement: a message is accepted, and a navigation allowed, only from a main-frame document
// whose file URL names a regular file whose canonical path lies inside the canonical Renderer
// folder; anything else (another scheme, a file elsewhere, "../x.html" out of the folder, a
// missing file, an embedded frame) is refused. Without a resource folder no page is loaded.
//
// Lifetime: the view keeps the coordinator as its handler until dismantleView() removes it; the
// coordinator keeps the view weakly. Message tasks keep the coordinator until they have answered.
// Pushes hold it weakly and end after dismantleView().
//
// Executors: the main loop, for every member, callback and task.

#include "CaptureCore/Session/CaptureOptions.h"
#include "OrvekNative/Permissions/PermissionController.h"
#include "Platform/Async/Timer.h"
#include "Platform/Time/Clock.h"
#include "Platform/UI/Published.h"
#include "Platform/Web/WebView.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek {

struct OrvekPermissionWebView {
    class Coordinator;

    static constexpr std::string_view handlerName = "permissions";
    static constexpr std::string_view errorCollectorScript
        = "window.__renderErrors=[];window.addEventListener('error',e=>window.__renderErrors.push(e.message));"
          "window.addEventListener('unhandledrejection',e=>window.__renderErrors.push(String(e.reason)));";

    std::shared_ptr<PermissionController> controller;
    CaptureOptions options;
    std::function<void()> onContinue;
    std::function<void()> onRestart;

    [[nodiscard]] std::shared_ptr<Coordinator> makeCoordinator() const;
    // Builds, configures and loads the web view through `engine`.
    [[nodiscard]] std::shared_ptr<platform::web::WebView> makeView(
        const std::shared_ptr<Coordinator>& coordinator, platform::web::WebEngine& engine) const;
    void updateView(Coordinator& coordinator) const;
    static void dismantleView(platform::web::WebView& view, Coordinator& coordinator);

    // The three start scripts for these options and whether this is the first setup.
    [[nodiscard]] static std::vector<platform::web::UserScript> startScripts(const CaptureOptions& options, bool onboarding);
    // The canonical "Renderer" folder of the owner bundle's resources; nothing when it is missing.
    [[nodiscard]] static std::optional<std::filesystem::path> rendererFolder();
};

class OrvekPermissionWebView::Coordinator final : public platform::web::ScriptMessageHandler,
                                                  public platform::web::NavigationDelegate,
                                                  public std::enable_shared_from_this<Coordinator> {
public:
    static constexpr std::chrono::milliseconds requestPollInterval { 50 };
    static constexpr std::chrono::seconds renderCheckDelay { 2 };
    static constexpr std::string_view renderCheckScript
        = "JSON.stringify({text:document.body.innerText,errors:window.__renderErrors,ready:document.readyState})";

    struct RenderCheck {
        std::filesystem::path path;
        // Ends the process with the status.
        std::function<void(int status)> exit;
        std::shared_ptr<const platform::Clock> clock = platform::SystemClock::shared();
    };
    // The path after "--snapshot-web" in the arguments; nothing when the switch is absent or last.
    [[nodiscard]] static std::optional<std::filesystem::path> renderCheckPath(const std::vector<std::string>& arguments);

    // Subscribes to the controller's details and schedules the first push.
    [[nodiscard]] static std::shared_ptr<Coordinator> create(OrvekPermissionWebView parent);

    // The latest view value.
    OrvekPermissionWebView parent;
    std::weak_ptr<platform::web::WebView> webView;

    void publish();
    [[nodiscard]] platform::web::ScriptValue snapshot() const;
    [[nodiscard]] platform::web::ScriptValue requestReply(PermissionKind kind) const;
    void cancelSubscription();
    void setRenderCheck(RenderCheck check) { m_renderCheck = std::move(check); }

    // The folder whose files may talk to the coordinator and be navigated to.
    void setRendererFolder(std::optional<std::filesystem::path> folder) { m_rendererFolder = std::move(folder); }
    [[nodiscard]] bool isRendererDocument(std::string_view url) const;

    void didReceive(const platform::web::ScriptMessage& message, platform::web::ScriptReply reply) override;
    platform::web::NavigationPolicy decidePolicy(const platform::web::NavigationAction& action) override;
    void didFinishNavigation() override;

private:
    explicit Coordinator(OrvekPermissionWebView parent);

    void schedulePublish();
    void runRenderCheck();
    platform::Awaitable<void> perform(std::string method, platform::web::ScriptValue body, platform::web::ScriptReply reply);
    platform::Awaitable<void> refreshAndWait();

    std::optional<platform::ui::Subscription> m_subscription;
    std::optional<std::filesystem::path> m_rendererFolder;
    std::optional<RenderCheck> m_renderCheck;
    platform::Timer m_renderTimer;
    bool m_renderCheckScheduled = false;
};

} // namespace orvek

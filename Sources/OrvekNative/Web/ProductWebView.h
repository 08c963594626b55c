#pragma once

// One web surface of the front end inside a native window: the page "index.html" of the owner
// bundle's "Renderer" folder in a web view, fed with the product snapshot (ProductSnapshot) of one
// surface name, optional session and appearance.
//
// ProductWebView is a value (the model, the session, the surface name and the appearance, which
// bound() takes from the "appearance" preference, "dark" when unset). It holds the model weakly:
// the model owns panels whose content holds surfaces, and a surface must not keep it alive. Its host makes a
// Coordinator first (makeCoordinator()), then the view (makeView()), hands every later value to
// the coordinator (updateView()) and takes the view down with dismantleView(). body() is that
// life cycle as a node of the view tree; makeHostView() hosts body() alone, rebuilt at every
// change of the model (what AppModel::Dependencies::makeWebSurface asks for).
//
// The page contract:
//   - before any page script, the main frame's start script "window.__productData=<snapshot>;
//     try{localStorage.setItem('orvek.theme',window.__productData.appearance)}catch{}";
//   - each later publication assigns window.__productData and calls window.receiveProductData
//     when the page defines it; the page's answer (true only when it had a receiver) decides
//     whether the bytes count as delivered (lastPayload), so a page without its receiver yet gets
//     the state again at the next update;
//   - events arrive as window CustomEvents with their data in `detail` (dispatch());
//   - requests {method, value} go to the listener "product", which never answers (the in-window
//     message handler, ProductWebView+Messages.cpp): a message is taken only from the main frame
//     of a document inside the canonical Renderer folder (isRendererDocument(), the same rule as
//     navigation), with a non-empty object body whose "method" is a string; anything else, an
//     unknown method or a value of the wrong shape is dropped without a trace. The methods work
//     on the model directly; the page sees their effect in the next publication or, for shortcut
//     requests, in a dispatched event.
//
// Updates: a changed appearance rebuilds the start script and reloads the page without
// publishing; anything else publishes when the sorted-key bytes differ from lastPayload.
//
// After a load: the "completion" surface of a session asks the model to reveal the result panel
// 0.25 s later; with "--snapshot-product <path>" (and, with "--review-list", only for "sessions")
// 2 s later the page is measured into "<path>.metrics.json" ("{}" unless the script gave text)
// and the view's PNG written to <path>, then the process ends (AppModel::exitProcess) with 1 when
// the snapshot reported an error, else 0. Write errors are ignored. The delayed work holds the
// coordinator weakly.
//
// Navigation: allowed only to a file inside the canonical Renderer folder (isRendererDocument();
// stricter than "any file URL", because WebKitGTK has no folder-scoped read access).
//
// A missing Renderer folder or page: nothing is loaded, the surface stays transparent, one log
// line. A snapshot that cannot be serialised: the start script is left out (the page starts
// without data) and the next publication tries again.
//
// Lifetime: the view keeps the coordinator as its listener until dismantleView() removes it; the
// coordinator keeps the view weakly. Once the model is gone a surface publishes nothing.
//
// Executors: the main loop, for every member, callback and delayed block.

#include "CaptureCore/Session/Session.h"
#include "Platform/Async/Timer.h"
#include "Platform/AudioEngine/FileStreamAudioPlayer.h"
#include "Platform/Json/Json.h"
#include "Platform/UI/Element.h"
#include "Platform/Web/WebView.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvek {

class AppModel;

namespace platform {
class AudioPlayer;
class Panel;
}

// Where web surfaces come from and how a live presenter shows them.
struct WebSurfaceHost {
    // Null: no web view is made (the coordinator alone, as for a snapshot without a display).
    std::shared_ptr<platform::web::WebEngine> engine;
    // Puts `view` in the place of the foreignSurface element `slot` of `panel`, or empties that
    // place when `view` is null. Empty: the surfaces are made and fed but shown nowhere (the PNG
    // presenter draws their places as transparent rectangles).
    std::function<void(platform::Panel& panel, const std::string& slot, const std::shared_ptr<platform::web::WebView>& view)>
        place;
    // Opens a session's saved audio for the page's seeks; empty: sessionAudioPlayers().
    platform::AudioFilePlayerFactory openAudio;
};

// Keeps one web view in the slot `slot` of the panel its tree view is in: follow() places it when
// the view enters a panel and takes it out of the panel it leaves; unplace() (and the destructor)
// takes it out. Main loop only.
class WebSurfacePlacement {
public:
    WebSurfacePlacement(std::function<void(platform::Panel&, const std::string&, const std::shared_ptr<platform::web::WebView>&)> place,
        std::string slot);
    ~WebSurfacePlacement();
    WebSurfacePlacement(const WebSurfacePlacement&) = delete;
    WebSurfacePlacement& operator=(const WebSurfacePlacement&) = delete;

    void follow(const std::shared_ptr<platform::Panel>& panel, const std::shared_ptr<platform::web::WebView>& web);
    void unplace();

private:
    std::function<void(platform::Panel&, const std::string&, const std::shared_ptr<platform::web::WebView>&)> m_place;
    std::string m_slot;
    std::weak_ptr<platform::Panel> m_placed;
};

struct ProductWebView {
    class Coordinator;

    static constexpr std::string_view handlerName = "product";
    static constexpr std::string_view defaultAppearance = "dark";
    static constexpr std::string_view completionSurface = "completion";
    static constexpr std::chrono::milliseconds revealDelay { 250 };
    static constexpr std::chrono::seconds snapshotDelay { 2 };
    static constexpr std::string_view snapshotArgument = "--snapshot-product";
    static constexpr std::string_view reviewListArgument = "--review-list";
    // Returns the JSON text of {fontReady, elements: [{text, rect, font, color, background}]}
    // (a DOMRect serialises as x, y, width, height, top, right, bottom and left).
    static constexpr std::string_view measuringScript
        = "JSON.stringify({fontReady:document.fonts.check('20px \"Playfair Display\"'),"
          "elements:Array.from(document.querySelectorAll('h1,button,.session-library')).map(e=>{"
          "const r=e.getBoundingClientRect();const s=getComputedStyle(e);"
          "return {text:e.textContent,rect:r,font:s.font,color:s.color,background:s.backgroundColor};})})";

    std::weak_ptr<AppModel> model;
    std::optional<Session> session;
    std::optional<std::string> surface;
    std::string appearance { defaultAppearance };

    // The value with the appearance of the model's "appearance" preference.
    [[nodiscard]] static ProductWebView bound(
        std::shared_ptr<AppModel> model, std::optional<Session> session, std::optional<std::string> surface);

    [[nodiscard]] std::shared_ptr<Coordinator> makeCoordinator() const;
    // Builds, configures and loads the web view through `engine`. `folder`: the Renderer folder
    // (canonical); the owner bundle's when not given.
    [[nodiscard]] std::shared_ptr<platform::web::WebView> makeView(const std::shared_ptr<Coordinator>& coordinator,
        platform::web::WebEngine& engine,
        std::optional<std::optional<std::filesystem::path>> folder = std::nullopt) const;
    void updateView(Coordinator& coordinator) const;
    static void dismantleView(platform::web::WebView& view, Coordinator& coordinator);

    // The snapshot of this value in the canonical form (sorted keys); nothing when the model is
    // gone or the snapshot cannot be serialised.
    [[nodiscard]] std::optional<std::string> payload() const;
    // The start script of this value; nothing when the snapshot cannot be serialised.
    [[nodiscard]] std::optional<platform::web::UserScript> startScript() const;

    // The surface as a node of the view tree: its place (a foreign surface named after this
    // instance) and a view without drawing that makes the coordinator and the web view when it
    // first appears, updates them at every rebuild, hands the web view to host.place() once it is
    // in a panel and dismantles both when it leaves the tree.
    [[nodiscard]] platform::ui::Element body(WebSurfaceHost host) const;
    // A view host of body() alone, rebuilt at every change of the model.
    [[nodiscard]] static std::shared_ptr<platform::View> makeHostView(WebSurfaceHost host, ProductWebView value);
};

class ProductWebView::Coordinator final : public platform::web::ScriptMessageListener,
                                          public platform::web::NavigationDelegate,
                                          public std::enable_shared_from_this<Coordinator> {
public:
    // The latest value of the hosting view.
    ProductWebView parent;
    // The appearance the start script was last built with.
    std::string appearance;
    // The player of the session's saved audio (made by the page's first seek).
    std::shared_ptr<platform::AudioPlayer> audio;
    std::weak_ptr<platform::web::WebView> web;
    // The sorted-key bytes the page last accepted.
    std::optional<std::string> lastPayload;
    // The window the surface is shown in (made key when the page starts shortcut editing).
    std::weak_ptr<platform::Panel> window;
    // Opens the session's saved audio at the first seek; empty: sessionAudioPlayers().
    platform::AudioFilePlayerFactory openAudio;

    static constexpr const char* audioUnavailableMessage = "Could not play this session's saved audio.";

    // Sends the current snapshot to the page; unless `force`, only when it differs from
    // lastPayload.
    void publishSnapshot(bool force);
    // Dispatches a window CustomEvent named `event` with `detail`, without waiting.
    void dispatch(const std::string& event, const platform::web::ScriptValue& detail);

    void setRendererFolder(std::optional<std::filesystem::path> folder) { m_rendererFolder = std::move(folder); }

    void didReceive(const platform::web::ScriptMessage& message) override;
    platform::web::NavigationPolicy decidePolicy(const platform::web::NavigationAction& action) override;
    void didFinishNavigation() override;

private:
    friend struct ProductWebView;
    explicit Coordinator(ProductWebView parent);

    // The path after "--snapshot-product" when this surface takes the developer snapshot.
    [[nodiscard]] std::optional<std::filesystem::path> snapshotPath(const AppModel& model) const;
    void takeDeveloperSnapshot(std::filesystem::path path);
    // The in-window message handler (ProductWebView+Messages.cpp): one accepted request, and the
    // seek in the session's saved audio.
    void handleMessage(AppModel& model, const std::string& method, const std::optional<platform::Json>& value);
    void seek(AppModel& model, double time);

    std::optional<std::filesystem::path> m_rendererFolder;
    platform::Timer m_revealTimer;
    platform::Timer m_snapshotTimer;
};

} // namespace orvek

/*
 * Hosts one bundled web page inside a native panel and keeps it fed with the model's state as
 * JSON. A hosted view owns the coordinator and the web view, and puts the web view into a named
 * slot of whichever panel it currently sits in. The first state travels in a script that runs at
 * document start; later rebuilds either push a new snapshot into the page or, when the appearance
 * changed, reload it with a new start script. The coordinator holds the model and the web view
 * weakly, so its callbacks lock them first and give up when either is gone. It also limits
 * navigation to the renderer's documents and starts the timers that follow a finished load.
 */
#include "OrvekNative/Web/ProductWebView.h"

#include "OrvekNative/App/AppModel.h"
#include "OrvekNative/App/ModelViewHost.h"
#include "OrvekNative/Bridge/ProductSnapshot.h"
#include "OrvekNative/Web/RendererFolder.h"
#include "Platform/Async/Executors.h"
#include "Platform/AudioEngine/AudioPlayer.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/UI/Scope.h"
#include "Platform/UI/ViewHost.h"
#include "SupportCore/OrvekDiagnosticLogger.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace orvek {

using platform::web::EvaluationResult;
using platform::web::NavigationPolicy;
using platform::web::ScriptValue;
using platform::web::UserScript;

namespace {

const OrvekDiagnosticLogger& productWebLogger()
{
    static const OrvekDiagnosticLogger logger("ai.orvek.diagnostics", "ProductWebView");
    return logger;
}

// The view of body(): owns one surface's coordinator and web view for as long as its place in
// the tree lasts, and keeps the web view in the live presenter's slot of its panel.
class ProductWebSurfaceView final : public platform::View {
public:
    ProductWebSurfaceView(WebSurfaceHost host, const ProductWebView& value, std::string slot)
        : View({})
        , m_host(std::move(host))
        , m_placement(m_host.place, std::move(slot))
        , m_coordinator(value.makeCoordinator())
    {
        // Set before the page can ask for playback: seek() uses this opener when there is one and
        // falls back to sessionAudioPlayers() otherwise.
        m_coordinator->openAudio = m_host.openAudio;
        // Without an engine m_web stays null, and update(), the placement and the destructor each
        // pass over it.
        if (m_host.engine)
            m_web = value.makeView(m_coordinator, *m_host.engine);
    }

    ~ProductWebSurfaceView() override
    {
        // Done by hand because members are destroyed only after this body has run: the panel's
        // slot is emptied before the web view is dismantled.
        m_placement.unplace();
        if (m_web)
            ProductWebView::dismantleView(*m_web, *m_coordinator);
    }

    void update(const ProductWebView& value)
    {
        // The rebuild that made the view calls this at once; the start script holds that state.
        if (std::exchange(m_fresh, false) || !m_web)
            return;
        value.updateView(*m_coordinator);
    }

    // This view lies above the foreign surface in body()'s stack and must not claim the pointer
    // over the page.
    bool isHitTarget() const override { return false; }

    void viewDidMoveToWindow() override
    {
        // The panel is null when the view has left its window; follow() then just empties the old
        // slot.
        auto panel = window();
        m_coordinator->window = panel;
        m_placement.follow(panel, m_web);
    }

private:
    WebSurfaceHost m_host;
    // Declared after m_host because it is built from m_host.place; the constructor's own host
    // argument has been moved from by then.
    WebSurfacePlacement m_placement;
    std::shared_ptr<ProductWebView::Coordinator> m_coordinator;
    std::shared_ptr<platform::web::WebView> m_web;
    // True until the first update(), which is skipped because makeView() has just put the same
    // state into the start script.
    bool m_fresh = true;
};

} // namespace

WebSurfacePlacement::WebSurfacePlacement(
    std::function<void(platform::Panel&, const std::string&, const std::shared_ptr<platform::web::WebView>&)> place,
    std::string slot)
    : m_place(std::move(place))
    , m_slot(std::move(slot))
{
}

WebSurfacePlacement::~WebSurfacePlacement()
{
    unplace();
}

// Moves the web view's place along with the panel. Going from panel A to panel B clears the slot
// in A and then fills it in B; a null panel only clears. The early return compares panels alone,
// so a different web view for the same panel needs unplace() first.
void WebSurfacePlacement::follow(
    const std::shared_ptr<platform::Panel>& panel, const std::shared_ptr<platform::web::WebView>& web)
{
    if (panel && panel == m_placed.lock())
        return;
    unplace();
    if (panel && web && m_place) {
        m_place(*panel, m_slot, web);
        m_placed = panel;
    }
}

// Passing a null web view empties the slot. A panel that is already destroyed has nothing to
// clear, and a repeated call does nothing because m_placed has been reset.
void WebSurfacePlacement::unplace()
{
    if (auto panel = m_placed.lock(); panel && m_place)
        m_place(*panel, m_slot, nullptr);
    m_placed.reset();
}

ProductWebView ProductWebView::bound(
    std::shared_ptr<AppModel> model, std::optional<Session> session, std::optional<std::string> surface)
{
    // Read before the return statement, whose first initializer moves the model pointer away.
    auto appearance = model->appearancePreference();
    return { std::move(model), std::move(session), std::move(surface), std::move(appearance) };
}

// The full state as JSON text, or nothing when the model is gone or the snapshot cannot be built.
// Callers then send nothing rather than partial data.
std::optional<std::string> ProductWebView::payload() const
{
    auto alive = model.lock();
    if (!alive)
        return std::nullopt;
    try {
        return platform::writeJson(ProductSnapshot::make(*alive, session, surface, appearance));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<UserScript> ProductWebView::startScript() const
{
    auto text = payload();
    if (!text)
        return std::nullopt;
    // The JSON is used directly as a JavaScript expression. Running at document start makes the
    // data available before the page's own scripts look for it, and the try block keeps a refused
    // localStorage from raising an error.
    return UserScript { "window.__productData=" + *text
            + ";try{localStorage.setItem('orvek.theme',window.__productData.appearance)}catch{}",
        UserScript::InjectionTime::documentStart, UserScript::Frames::mainFrameOnly };
}

std::shared_ptr<ProductWebView::Coordinator> ProductWebView::makeCoordinator() const
{
    // Shared ownership is required from the start, since the coordinator calls weak_from_this()
    // and shared_from_this().
    return std::shared_ptr<Coordinator>(new Coordinator(*this));
}

// The two optional layers of `folder` differ: an absent argument means rendererFolder() is looked
// up, while a present but empty one means there is no folder and the surface stays empty.
std::shared_ptr<platform::web::WebView> ProductWebView::makeView(const std::shared_ptr<Coordinator>& coordinator,
    platform::web::WebEngine& engine, std::optional<std::optional<std::filesystem::path>> folder) const
{
    platform::web::WebViewConfiguration configuration;
    configuration.dataStore = platform::web::WebViewConfiguration::DataStore::nonPersistent;
    if (auto script = startScript())
        configuration.userScripts.push_back(std::move(*script));
    configuration.listeners.push_back({ std::string(handlerName), coordinator });
    auto view = engine.makeWebView({}, std::move(configuration));
    view->setDrawsBackground(false);
    view->setNavigationDelegate(coordinator);
    coordinator->web = view;

    auto renderer = folder ? *folder : rendererFolder();
    // Must precede loadFile(): decidePolicy() and didReceive() both judge addresses against this
    // folder.
    coordinator->setRendererFolder(renderer);
    std::error_code error;
    // The error overload turns a missing page into a logged, empty surface instead of an
    // exception.
    const auto page = renderer ? std::filesystem::canonical(*renderer / "index.html", error) : std::filesystem::path {};
    if (!renderer || error || !std::filesystem::is_regular_file(page, error)) {
        // Without the page the surface stays transparent over its window.
        productWebLogger().error("The front end page Renderer/index.html is missing; the web surface stays empty.");
        return view;
    }
    view->loadFile(page, *renderer);
    return view;
}

// Takes over the rebuilt value first, so later callbacks see the new session and state. An
// unchanged appearance leads to an ordinary publication, which is skipped if the page already has
// the same bytes.
void ProductWebView::updateView(Coordinator& coordinator) const
{
    coordinator.parent = *this;
    if (appearance != coordinator.appearance) {
        coordinator.appearance = appearance;
        auto view = coordinator.web.lock();
        if (!view)
            return;
        // The reloaded page starts from the new start script; nothing is published.
        view->removeAllUserScripts();
        if (auto script = startScript())
            view->addUserScript(std::move(*script));
        view->reload();
        return;
    }
    coordinator.publishSnapshot(false);
}

// Ends what could outlast the surface: playback, and shortcut editing in the model's controller,
// which is switched off with an empty callback.
void ProductWebView::dismantleView(platform::web::WebView& view, Coordinator& coordinator)
{
    if (coordinator.audio)
        coordinator.audio->stop();
    if (auto model = coordinator.parent.model.lock(); model && model->shortcutController)
        model->shortcutController->setEditing(false, {});
    view.removeScriptMessageHandler(std::string(handlerName));
}

platform::ui::Element ProductWebView::body(WebSurfaceHost host) const
{
    return platform::ui::component([value = *this, host = std::move(host)](platform::ui::Scope& scope) {
        // One slot name per place, kept while the place lasts.
        const std::string slot
            = scope.state(std::string("product-web-") + platform::UUID::generate().uuidString()).get();
        // The first function creates the view once for its place; the second hands each later
        // rebuild's value to that same view.
        return platform::ui::zstack({
            platform::ui::foreignSurface(slot),
            platform::ui::hostedView(
                [host, value, slot] { return std::make_shared<ProductWebSurfaceView>(host, value, slot); },
                [value](platform::View& view) { static_cast<ProductWebSurfaceView&>(view).update(value); }),
        });
    });
}

// Returns null when the model is already gone. The session and surface stay those of `value`; only
// the appearance is read anew.
std::shared_ptr<platform::View> ProductWebView::makeHostView(WebSurfaceHost host, ProductWebView value)
{
    auto model = value.model.lock();
    if (!model)
        return nullptr;
    return makeModelViewHost(model, {}, [host = std::move(host), value = std::move(value)] {
        // The appearance follows the preference at every rebuild.
        auto model = value.model.lock();
        if (!model)
            return platform::ui::Element {};
        return bound(model, value.session, value.surface).body(host);
    });
}

ProductWebView::Coordinator::Coordinator(ProductWebView parent)
    : parent(std::move(parent))
{
    // `this->` is needed: the plain name is the constructor's parameter, which has already been
    // moved from.
    appearance = this->parent.appearance;
}

// Sends the state unless it equals the last text the page confirmed; `force` skips that
// comparison, as "productReady" does. The script returns false while the page has no
// receiveProductData, so lastPayload stays unchanged and the next update sends the same state
// again.
void ProductWebView::Coordinator::publishSnapshot(bool force)
{
    auto view = web.lock();
    if (!view)
        return;
    auto payload = parent.payload();
    if (!payload)
        return; // the page keeps its data; the next update tries again
    const std::string bytes = std::move(*payload);
    if (!force && lastPayload == bytes)
        return;
    std::weak_ptr<Coordinator> weak = weak_from_this();
    view->evaluateJavaScriptForResult(
        "(() => { const value = " + bytes
            + "; window.__productData = value; if (typeof window.receiveProductData !== 'function') return false; "
              "window.receiveProductData(value); return true; })()",
        [weak, sent = bytes](const EvaluationResult& result) {
            auto self = weak.lock();
            if (!self || result.error || !result.value || !result.value->is_boolean() || !result.value->get<bool>())
                return;
            // Recorded only while the state sent is still the current one.
            if (auto fresh = self->parent.payload(); fresh == sent)
                self->lastPayload = std::move(fresh);
        });
}

// Raises a DOM event in the page. `event` is placed between single quotes as it stands, so it must
// be a plain name such as "shortcut-result". A detail that cannot be serialized drops the event.
void ProductWebView::Coordinator::dispatch(const std::string& event, const ScriptValue& detail)
{
    std::string text;
    try {
        text = detail.dump();
    } catch (const std::exception&) {
        return;
    }
    auto view = web.lock();
    if (!view)
        return;
    view->evaluateJavaScript("window.dispatchEvent(new CustomEvent('" + event + "',{detail:" + text + "}))");
}

// A navigation without a URL is cancelled, as is one that leaves the renderer's documents.
NavigationPolicy ProductWebView::Coordinator::decidePolicy(const platform::web::NavigationAction& action)
{
    return action.url && isRendererDocument(m_rendererFolder, *action.url) ? NavigationPolicy::allow
                                                                            : NavigationPolicy::cancel;
}

// Runs after reloads too; assigning a timer member then replaces the earlier timer. Both timers
// use the model's clock.
void ProductWebView::Coordinator::didFinishNavigation()
{
    auto model = parent.model.lock();
    if (!model)
        return;
    const auto clock = model->clock();
    std::weak_ptr<Coordinator> weak = weak_from_this();
    if (parent.surface == completionSurface && parent.session) {
        m_revealTimer = platform::Timer::once(
            platform::mainExecutor(), revealDelay,
            [weak] {
                auto self = weak.lock();
                auto model = self ? self->parent.model.lock() : nullptr;
                if (model)
                    model->revealCompletion(self->parent.session->id);
            },
            clock);
    }
    if (auto path = snapshotPath(*model)) {
        m_snapshotTimer = platform::Timer::once(
            platform::mainExecutor(), snapshotDelay,
            [weak, path = *path] {
                if (auto self = weak.lock())
                    self->takeDeveloperSnapshot(path);
            },
            clock);
    }
}

// The path is the argument right after snapshotArgument; if that flag comes last, there is none.
// With reviewListArgument present, only the "sessions" surface yields a path.
std::optional<std::filesystem::path> ProductWebView::Coordinator::snapshotPath(const AppModel& model) const
{
    const auto& arguments = model.arguments();
    auto found = std::find(arguments.begin(), arguments.end(), snapshotArgument);
    if (found == arguments.end() || std::next(found) == arguments.end())
        return std::nullopt;
    if (model.hasArgument(reviewListArgument) && parent.surface != "sessions")
        return std::nullopt;
    return std::filesystem::path(*std::next(found));
}

void ProductWebView::Coordinator::takeDeveloperSnapshot(std::filesystem::path path)
{
    auto view = web.lock();
    if (!view)
        return;
    std::weak_ptr<platform::web::WebView> weakView = view;
    std::weak_ptr<AppModel> weakModel = parent.model;
    // In order: the metrics, then the image, then the exit, so nothing is cut short.
    view->evaluateJavaScript(std::string(measuringScript), [weakView, weakModel, path](std::optional<ScriptValue> result) {
        const std::string text = result && result->is_string() ? result->get<std::string>() : "{}";
        try {
            // The suffix is appended to the whole name: "a.png" gives "a.png.metrics.json". A
            // measurement that is not a string is written as "{}".
            platform::files::writeFile(path.string() + ".metrics.json", text, platform::files::WriteOption::atomic);
        } catch (const std::exception&) {
            // A developer check: a report that cannot be written is left out.
        }
        auto view = weakView.lock();
        if (!view)
            return;
        view->takePNGSnapshot(
            [weakModel, path](std::optional<std::vector<std::uint8_t>> png, std::optional<std::string> error) {
                if (png) {
                    try {
                        platform::files::writeFile(path, *png, platform::files::WriteOption::atomic);
                    } catch (const std::exception&) {
                    }
                }
                // The exit code is 1 when the snapshot reported an error and 0 otherwise.
                if (auto model = weakModel.lock(); model && model->exitProcess)
                    model->exitProcess(error ? 1 : 0);
            });
    });
}

} // namespace orvek

/*
 * Builds the web view for the setup page and carries state and requests between that page and the
 * permission controller. A change of the controller's details posts a later main-loop turn that
 * reads the details afresh and pushes them into the page. Page messages are validated
 * synchronously, then answered from a spawned main-loop task that for most methods refreshes the
 * controller first. The coordinator must exist before the view, which takes it as message handler
 * and navigation delegate, and needs the renderer folder before loading starts, because
 * navigations and messages are both judged against it.
 */
#include "OrvekNative/Permissions/OrvekPermissionWebView.h"

#include "CaptureCore/Permissions/PermissionPolicy.h"
#include "OrvekNative/Web/RendererFolder.h"
#include "Platform/Async/MainLoop.h"
#include "Platform/Async/Sleep.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/Executors.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Images/ImageFile.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace orvek {

using platform::Awaitable;
using platform::web::NavigationPolicy;
using platform::web::ScriptReply;
using platform::web::ScriptValue;
using platform::web::UserScript;

namespace {

constexpr const char* invalidPermissionRequest = "Invalid permission request";
constexpr const char* invalidPermissionKind = "Invalid permission kind";
constexpr const char* unknownPermissionOperation = "Unknown permission operation";

UserScript permissionStartScript(std::string source)
{
    // Document start puts the values on window before the page's own scripts run, so those can
    // read them right away.
    return { std::move(source), UserScript::InjectionTime::documentStart, UserScript::Frames::mainFrameOnly };
}

// The snapshot member of one kind; a kind without a detail counts as unknown and not usable.
ScriptValue permissionSnapshotMember(PermissionKind kind, const PermissionDetails& details)
{
    PermissionDetail detail;
    if (auto found = details.find(kind); found != details.end())
        detail = found->second;
    ScriptValue member = ScriptValue::object();
    member["kind"] = toString(kind);
    member["state"] = toString(detail.state);
    member["appState"] = toString(detail.state);
    // Derived from usable, not from state, so the two can differ: a kind that is granted but not
    // yet usable reports its state as granted and its executorState as "denied".
    member["executorState"] = detail.usable ? "granted" : "denied";
    member["owner"] = "app";
    // Only a restricted kind refuses requests; an unknown kind, and even one already granted,
    // still reports true.
    member["canRequest"] = detail.state != PermissionState::restricted;
    member["requiresRestart"] = detail.requiresRestart();
    member["diagnostic"] = nullptr;
    return member;
}

} // namespace

std::shared_ptr<OrvekPermissionWebView::Coordinator> OrvekPermissionWebView::makeCoordinator() const
{
    return Coordinator::create(*this);
}

std::vector<UserScript> OrvekPermissionWebView::startScripts(const CaptureOptions& options, bool onboarding)
{
    std::vector<std::string> words;
    for (auto kind : PermissionPolicy::requiredForSetup(options))
        words.push_back(toString(kind));
    // Sorting by text makes the list independent of the policy's order. Dumped as JSON it is also
    // a valid script literal: the words b and a become ["a","b"].
    std::sort(words.begin(), words.end());
    return {
        permissionStartScript("window.__requiredPermissions=" + ScriptValue(words).dump() + ";"),
        permissionStartScript(std::string("window.__permissionsOnboarding=") + (onboarding ? "true" : "false") + ";"),
        permissionStartScript(std::string(errorCollectorScript)),
    };
}

std::optional<std::filesystem::path> OrvekPermissionWebView::rendererFolder()
{
    // The namespace qualifier is essential: an unqualified call would find this member itself and
    // recurse without end.
    return orvek::rendererFolder();
}

std::shared_ptr<platform::web::WebView> OrvekPermissionWebView::makeView(
    const std::shared_ptr<Coordinator>& coordinator, platform::web::WebEngine& engine) const
{
    platform::web::WebViewConfiguration configuration;
    configuration.dataStore = platform::web::WebViewConfiguration::DataStore::nonPersistent;
    // Evaluated here and not again: options handed over later through updateView() affect the
    // "continue" checks but not the list the page already holds.
    configuration.userScripts = startScripts(options, !controller->completedSetup());
    configuration.handlers.push_back({ std::string(handlerName), coordinator });
    auto view = engine.makeWebView({}, std::move(configuration));
    view->setDrawsBackground(false);
    view->setNavigationDelegate(coordinator);
    coordinator->webView = view;

    auto folder = rendererFolder();
    // Must precede loadFile(), since decidePolicy() compares the page's address with this folder.
    coordinator->setRendererFolder(folder);
    if (folder) {
        // Canonical, as the engine needs; a missing page still gets a path to show an error for.
        std::error_code error;
        auto page = std::filesystem::weakly_canonical(*folder / "index.html", error);
        // When the path cannot be resolved, weakly_canonical() returns an empty path, so the plain
        // joined path is loaded instead.
        view->loadFile(error ? *folder / "index.html" : page, *folder);
    }
    return view;
}

void OrvekPermissionWebView::updateView(Coordinator& coordinator) const
{
    // Replaces the whole value, so a message task that is waiting sees the new options and actions
    // when it resumes. The subscription stays with the controller given to create(), so later
    // values must carry that same controller.
    coordinator.parent = *this;
}

void OrvekPermissionWebView::dismantleView(platform::web::WebView& view, Coordinator& coordinator)
{
    view.removeScriptMessageHandler(std::string(handlerName));
    coordinator.cancelSubscription();
}

OrvekPermissionWebView::Coordinator::Coordinator(OrvekPermissionWebView parent)
    : parent(std::move(parent))
{
}

std::shared_ptr<OrvekPermissionWebView::Coordinator> OrvekPermissionWebView::Coordinator::create(OrvekPermissionWebView parent)
{
    std::shared_ptr<Coordinator> coordinator(new Coordinator(std::move(parent)));
    std::weak_ptr<Coordinator> weak = coordinator;
    // The callback holds the coordinator weakly because the coordinator owns the subscription; a
    // strong capture could keep both alive through each other.
    coordinator->m_subscription = coordinator->parent.controller->observeDetails([weak] {
        if (auto self = weak.lock())
            self->schedulePublish();
    });
    // If no view is attached when this push runs, publish() does nothing and the push after the
    // finished load delivers the state.
    coordinator->schedulePublish();
    return coordinator;
}

void OrvekPermissionWebView::Coordinator::schedulePublish()
{
    // Never inline: the push reads details when it runs, on a later main-loop turn.
    std::weak_ptr<Coordinator> weak = weak_from_this();
    platform::MainLoop::shared().post([weak] {
        // The subscription doubles as the "still active" flag: a push posted before
        // cancelSubscription() but run after it is dropped here. Two changes in one turn cause two
        // pushes, both with the latest details.
        if (auto self = weak.lock(); self && self->m_subscription)
            self->publish();
    });
}

void OrvekPermissionWebView::Coordinator::cancelSubscription()
{
    m_subscription.reset();
}

void OrvekPermissionWebView::Coordinator::publish()
{
    auto view = webView.lock();
    if (!view)
        return;
    std::string text;
    try {
        text = snapshot().dump();
    } catch (const nlohmann::json::exception&) {
        return; // text that is not UTF-8 cannot be handed to the page
    }
    // The optional call makes a push that arrives before the page has defined its receiver a no-op
    // instead of a script error.
    view->evaluateJavaScript("window.receivePermissionSnapshot?.(" + text + ")");
}

ScriptValue OrvekPermissionWebView::Coordinator::snapshot() const
{
    ScriptValue snapshot = ScriptValue::object();
    for (auto kind : allPermissionKinds)
        snapshot[toString(kind)] = permissionSnapshotMember(kind, parent.controller->details());
    return snapshot;
}

ScriptValue OrvekPermissionWebView::Coordinator::requestReply(PermissionKind kind) const
{
    // Stays default-constructed when nothing was recorded, as after a request the controller
    // ignored. For a performed request the controller stores the result before the kind leaves
    // requesting(), so perform() finds it here.
    PermissionController::RequestResult result;
    const auto& results = parent.controller->requestResults();
    if (auto found = results.find(kind); found != results.end())
        result = found->second;
    ScriptValue reply = ScriptValue::object();
    reply["detail"] = permissionSnapshotMember(kind, parent.controller->details());
    reply["openedSettings"] = result.openedSettings;
    reply["timedOut"] = result.timedOut;
    return reply;
}

bool OrvekPermissionWebView::Coordinator::isRendererDocument(std::string_view url) const
{
    return orvek::isRendererDocument(m_rendererFolder, url);
}

void OrvekPermissionWebView::Coordinator::didReceive(const platform::web::ScriptMessage& message, ScriptReply reply)
{
    if (!message.frame.isMainFrame || !isRendererDocument(message.frame.url) || !message.body.is_object()) {
        reply.fail(invalidPermissionRequest);
        return;
    }
    auto methodField = message.body.find("method");
    // The type is checked first because get<std::string>() throws on any other JSON type.
    if (methodField == message.body.end() || !methodField->is_string()) {
        reply.fail(invalidPermissionRequest);
        return;
    }
    auto self = shared_from_this();
    // The message is only borrowed for this call, so the method and body are copied into the task,
    // which runs on past it.
    platform::Task<void>::spawn(platform::mainExecutor(),
        [self, method = methodField->get<std::string>(), body = message.body, reply]() -> Awaitable<void> {
            co_await self->perform(method, body, reply);
        });
}

Awaitable<void> OrvekPermissionWebView::Coordinator::refreshAndWait()
{
    parent.controller->refresh(PermissionController::Force::yes);
    // A run that was overtaken starts a follow-up run when it ends: wait for that one too.
    while (auto task = parent.controller->refreshTask()) {
        // A failed run ends the wait without an error, so perform() still answers, using the
        // details as they stand.
        try {
            co_await task.value();
        } catch (...) {
            co_return; // the controller went away
        }
    }
}

Awaitable<void> OrvekPermissionWebView::Coordinator::perform(std::string method, ScriptValue body, ScriptReply reply)
{
    if (method == "snapshot") {
        co_await refreshAndWait();
        reply.reply(snapshot());
    } else if (method == "request") {
        auto word = body.find("kind");
        std::optional<PermissionKind> kind;
        if (word != body.end() && word->is_string())
            kind = fromString<PermissionKind>(word->get<std::string>());
        if (!kind) {
            reply.fail(invalidPermissionKind);
            co_return;
        }
        // A copy of its own keeps this controller alive and the same throughout the polling, even
        // if updateView() replaces parent meanwhile.
        auto controller = parent.controller;
        // Does nothing when the kind is already being requested; a second message then waits for
        // the running request and reports its result.
        controller->request(*kind);
        // The request's own deadline ends every request, so this ends.
        while (controller->requesting().contains(*kind))
            static_cast<void>(co_await platform::sleepUnlessCancelled(
                controller->clock(), platform::ClockKind::uptime, requestPollInterval));
        co_await refreshAndWait();
        reply.reply(requestReply(*kind));
    } else if (method == "continue") {
        co_await refreshAndWait();
        if (!PermissionPolicy::canContinue(parent.controller->details(), parent.options)) {
            publish();
            reply.reply(false);
        } else if (!PermissionPolicy::canFinishSetup(parent.controller->details(), parent.options)) {
            reply.reply(false);
        } else {
            // Copied before finishSetup() so that the action stays valid even if parent is
            // replaced while it runs.
            auto onContinue = parent.onContinue;
            parent.controller->finishSetup(parent.options);
            if (onContinue)
                onContinue();
            reply.reply(true);
        }
    } else if (method == "restart") {
        auto onRestart = parent.onRestart;
        // Answered before the action, unlike "continue", because a restart may leave no page or
        // process to receive the reply.
        reply.reply(true);
        if (onRestart)
            onRestart();
    } else {
        reply.fail(unknownPermissionOperation);
    }
}

NavigationPolicy OrvekPermissionWebView::Coordinator::decidePolicy(const platform::web::NavigationAction& action)
{
    // An action without a URL is cancelled too.
    return action.url && isRendererDocument(*action.url) ? NavigationPolicy::allow : NavigationPolicy::cancel;
}

void OrvekPermissionWebView::Coordinator::didFinishNavigation()
{
    publish();
    if (!m_renderCheck || m_renderCheckScheduled)
        return;
    // Never reset, so a later load, such as a reload, pushes the snapshot but starts no second
    // check.
    m_renderCheckScheduled = true;
    std::weak_ptr<Coordinator> weak = weak_from_this();
    m_renderTimer = platform::Timer::once(
        platform::mainExecutor(), renderCheckDelay,
        [weak] {
            if (auto self = weak.lock())
                self->runRenderCheck();
        },
        m_renderCheck->clock);
}

std::optional<std::filesystem::path> OrvekPermissionWebView::Coordinator::renderCheckPath(const std::vector<std::string>& arguments)
{
    // The first occurrence counts and the next argument is taken as it is: "--snapshot-web
    // out.png" gives out.png.
    auto found = std::find(arguments.begin(), arguments.end(), "--snapshot-web");
    if (found == arguments.end() || std::next(found) == arguments.end())
        return std::nullopt;
    return std::filesystem::path(*std::next(found));
}

void OrvekPermissionWebView::Coordinator::runRenderCheck()
{
    auto view = webView.lock();
    if (!view)
        return;
    // Path and exit are copied so the callbacks below need neither the coordinator nor its check
    // to be alive.
    auto path = m_renderCheck->path;
    auto exit = m_renderCheck->exit;
    view->evaluateJavaScript(std::string(renderCheckScript), [path](std::optional<ScriptValue> result) {
        const std::string text = result && result->is_string() ? result->get<std::string>() : "no result";
        try {
            // The suffix is appended to the full name, so out.png gets its report in out.png.json.
            platform::files::writeFile(path.string() + ".json", text, platform::files::WriteOption::atomic);
        } catch (const std::exception&) {
            // A developer check: a report that cannot be written is left out.
        }
    });
    view->takeSnapshot([path, exit](std::optional<platform::images::SharedImage> image, std::optional<std::string> error) {
        // Both the optional and the shared image inside it can be empty, so each is tested before
        // dereferencing.
        if (image && *image) {
            if (auto png = platform::images::encodePNG(**image)) {
                try {
                    platform::files::writeFile(path, *png, platform::files::WriteOption::atomic);
                } catch (const std::exception&) {
                }
            }
        }
        // The status follows the snapshot's error alone: an image that could not be encoded or
        // written still ends with 0. Without an exit function the process keeps running.
        if (exit)
            exit(error ? 1 : 0);
    });
}

} // namespace orvek

/*
 * Runs web views on WebKitGTK whose navigations and script messages are accepted only for files
 * inside the read-access folder. The engine makes one context and one anchor view on demand; the
 * views it hands out are related to that anchor and share its web process. Signals arrive in plain
 * callbacks that reach the view's Impl through raw pointers, so the destructor must disconnect
 * them before the Impl goes. Evaluations and snapshots instead carry a heap-allocated
 * WebKitPending with a weak view, which the callback takes over and frees. Navigation and message
 * delivery both ask isInsideReadAccess(), which needs the folder that loadFile() sets.
 */
#include "Platform/WebKit/WebKitGtkWebView.h"

#include "Platform/Files/FileURL.h"
#include "Platform/Images/ImageFile.h"
#include "Platform/Json/Json.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <map>
#include <utility>

namespace orvek::platform::webkit {

using web::EvaluationResult;
using web::ScriptValue;

namespace {

// A message of the main frame showing `url`. Built member by member: GCC 12 takes the URL of a
// braced temporary for uninitialised.
web::ScriptMessage webKitScriptMessage(const std::string& handlerName, const std::string& url, ScriptValue body)
{
    web::ScriptMessage message;
    message.handlerName = handlerName;
    message.frame = { true, url };
    message.body = std::move(body);
    return message;
}

// The JSON value of a script value; nothing for undefined (and for what has no JSON form).
std::optional<ScriptValue> webKitJsonOfValue(JSCValue* value)
{
    // An undefined value becomes an absent one, while null becomes a JSON null that is present, so
    // a caller can tell a script that gave null from one that gave nothing.
    if (!value || jsc_value_is_undefined(value))
        return std::nullopt;
    if (jsc_value_is_boolean(value))
        return ScriptValue(jsc_value_to_boolean(value) != FALSE);
    if (jsc_value_is_null(value))
        return ScriptValue(nullptr);
    char* text = jsc_value_to_json(value, 0);
    if (!text)
        return std::nullopt;
    // Read like any outside JSON: nesting bounded, damaged text refused.
    std::optional<ScriptValue> parsed;
    try {
        parsed = ScriptValue(parseJson(std::string_view(text)));
    } catch (const JsonError&) {
    }
    g_free(text);
    return parsed;
}

// Whether `path` is `folder` or lies below it (both canonical).
bool webKitPathIsInside(const std::filesystem::path& path, const std::filesystem::path& folder)
{
    return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first == folder.end();
}

} // namespace

struct WebKitGtkWebView::Impl {
    // Weak, since the view owns this object; makeWebView() sets it once the shared pointer exists.
    // When the view is being destroyed lock() fails, and navigations and messages are refused.
    std::weak_ptr<WebKitGtkWebView> self;
    WebKitWebView* view = nullptr; // the widget, referenced
    WebKitUserContentManager* contents = nullptr;
    GCancellable* cancellable = nullptr;
    ScreenRect frame;
    bool drawsBackground = true;
    std::weak_ptr<web::NavigationDelegate> delegate;
    std::optional<std::filesystem::path> readAccessFolder;
    std::map<std::string, std::shared_ptr<web::ScriptMessageHandler>> handlers;
    std::map<std::string, std::shared_ptr<web::ScriptMessageListener>> listeners;
    std::map<std::string, gulong> signals;

    // The URL of the shown document when messages may be delivered from it.
    std::optional<std::string> deliverableURL() const;
    void deliverReply(const std::string& name, JSCValue* value, WebKitScriptMessageReply* reply);
    void deliver(const std::string& name, JSCValue* value);
};

// Names the handler a message signal is connected for (freed with the connection).
struct WebKitMessageRoute {
    WebKitGtkWebView::Impl* impl;
    std::string name;
};

// Judged by the view's address at the moment a message arrives, not by the file it was first
// loaded with. Before a load there is no URI, and the result is empty.
std::optional<std::string> WebKitGtkWebView::Impl::deliverableURL() const
{
    const char* uri = webkit_web_view_get_uri(view);
    if (!uri)
        return std::nullopt;
    auto owner = self.lock();
    if (!owner || !owner->isInsideReadAccess(uri))
        return std::nullopt;
    return std::string(uri);
}

// A message for an unknown name, or from a document outside the folder, is refused at once, so the
// page's promise is rejected instead of staying open. An undefined body reaches the handler as a
// JSON null.
void WebKitGtkWebView::Impl::deliverReply(const std::string& name, JSCValue* value, WebKitScriptMessageReply* reply)
{
    auto found = handlers.find(name);
    auto url = deliverableURL();
    auto body = webKitJsonOfValue(value);
    if (found == handlers.end() || !url) {
        webkit_script_message_reply_return_error_message(reply, "The page may not send this message.");
        return;
    }
    // A copy of the shared pointer, so a handler that removes itself inside didReceive() lives
    // until the call returns.
    auto handler = found->second;
    JSCContext* context = jsc_value_get_context(value);
    // The handler may answer after this callback has returned, so the reply and the context that
    // builds the returned value each get a reference, given back once the answer is delivered.
    webkit_script_message_reply_ref(reply);
    g_object_ref(context);
    web::ScriptReply answer([reply, context](web::ScriptReply::Answer result) {
        if (result.value) {
            // JSON text is the way back to the page: the value is written out and parsed again
            // into a value of the context the message came from.
            const auto text = result.value->dump();
            JSCValue* returned = jsc_value_new_from_json(context, text.c_str());
            webkit_script_message_reply_return_value(reply, returned);
            g_object_unref(returned);
        } else {
            webkit_script_message_reply_return_error_message(reply, result.error.value_or("").c_str());
        }
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    });
    handler->didReceive(webKitScriptMessage(name, *url, body.value_or(ScriptValue())), answer);
}

void WebKitGtkWebView::Impl::deliver(const std::string& name, JSCValue* value)
{
    auto found = listeners.find(name);
    auto url = deliverableURL();
    if (found == listeners.end() || !url)
        return;
    auto listener = found->second;
    listener->didReceive(webKitScriptMessage(name, *url, webKitJsonOfValue(value).value_or(ScriptValue())));
}

namespace {

gboolean webKitOnMessageWithReply(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
{
    auto* route = static_cast<WebKitMessageRoute*>(data);
    route->impl->deliverReply(route->name, value, reply);
    // TRUE tells WebKitGTK that the reply is taken care of, even when the handler has only kept it
    // to answer later.
    return TRUE;
}

void webKitOnMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
{
    auto* route = static_cast<WebKitMessageRoute*>(data);
    route->impl->deliver(route->name, webkit_javascript_result_get_js_value(result));
}

void webKitFreeRoute(gpointer data, GClosure*)
{
    delete static_cast<WebKitMessageRoute*>(data);
}

// The delegate can only narrow what is loaded: an address is used when the delegate allows it and
// the file is also inside the folder. A request for a new window is asked about but ignored
// whatever the answer, and without a delegate the folder check alone decides on a navigation.
gboolean webKitOnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    auto* impl = static_cast<WebKitGtkWebView::Impl*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE; // the default: show what the allowed navigation loaded
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    web::NavigationAction asked;
    if (uri)
        asked.url = uri;
    // WebKitGTK does not say which frame navigates: every navigation action counts as the main
    // frame's, a new window as another frame's.
    asked.isMainFrame = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION;
    auto policy = web::NavigationPolicy::allow;
    if (auto delegate = impl->delegate.lock())
        policy = delegate->decidePolicy(asked);
    auto owner = impl->self.lock();
    const bool inside = uri && owner && owner->isInsideReadAccess(uri);
    if (policy == web::NavigationPolicy::allow && inside && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
    return TRUE;
}

void webKitOnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    auto* impl = static_cast<WebKitGtkWebView::Impl*>(data);
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    if (auto delegate = impl->delegate.lock())
        delegate->didFinishNavigation();
}

// The caller owns the returned script and releases it after adding it, since the content manager
// takes its own reference. The two null lists at the end mean that the script is not limited to
// certain addresses.
WebKitUserScript* webKitUserScript(const web::UserScript& script)
{
    return webkit_user_script_new(script.source.c_str(),
        script.frames == web::UserScript::Frames::allFrames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES
                                                            : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        script.injectionTime == web::UserScript::InjectionTime::documentStart ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                                                                               : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
        nullptr, nullptr);
}

// What an asynchronous call keeps until its callback: the view (weakly) and the completion.
template <typename Completion>
struct WebKitPending {
    std::weak_ptr<WebKitGtkWebView> view;
    Completion completion;
};

void webKitOnEvaluated(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<WebKitPending<WebKitGtkWebView::ResultCompletion>> pending(
        static_cast<WebKitPending<WebKitGtkWebView::ResultCompletion>*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    EvaluationResult outcome;
    if (value) {
        outcome.value = webKitJsonOfValue(value);
        g_object_unref(value);
    } else {
        outcome.error = error ? error->message : "The script gave no result.";
    }
    // Worked out before the error is freed. Only the view's destructor cancels, so a cancelled
    // call drops its completion instead of reporting a failure; the check for an expired view
    // covers a call that had finished before the cancel took hold.
    const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (error)
        g_error_free(error);
    if (!cancelled && !pending->view.expired() && pending->completion)
        pending->completion(std::move(outcome));
}

cairo_status_t webKitAppendPNG(void* closure, const unsigned char* data, unsigned int length)
{
    auto* bytes = static_cast<std::vector<std::uint8_t>*>(closure);
    bytes->insert(bytes->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

// Leaves exactly one of the two results set: the bytes, or a text when the snapshot or its writing
// as PNG failed. The completion is dropped under the same conditions as in webKitOnEvaluated().
void webKitOnSnapshot(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<WebKitPending<WebKitGtkWebView::PNGSnapshotCompletion>> pending(
        static_cast<WebKitPending<WebKitGtkWebView::PNGSnapshotCompletion>*>(data));
    GError* error = nullptr;
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
    std::optional<std::vector<std::uint8_t>> png;
    std::optional<std::string> failure;
    if (surface) {
        std::vector<std::uint8_t> bytes;
        if (cairo_surface_write_to_png_stream(surface, webKitAppendPNG, &bytes) == CAIRO_STATUS_SUCCESS)
            png = std::move(bytes);
        else
            failure = "The snapshot could not be written as PNG.";
        cairo_surface_destroy(surface);
    } else {
        failure = error ? error->message : "The snapshot failed.";
    }
    const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (error)
        g_error_free(error);
    if (!cancelled && !pending->view.expired() && pending->completion)
        pending->completion(std::move(png), std::move(failure));
}

} // namespace

namespace {

// The settings a view is made with. Our pages are small local documents: drawn without the GPU
// compositor, the web process need not set up OpenGL (on a machine without a GPU: Mesa's software
// renderer, compiling its shaders afresh for a new user), which more than halves the time to a
// page's first paint. The policy is given at construction: changed on a made view, it leaves the
// view unpainted.
WebKitSettings* webKitNewSettings()
{
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    return settings;
}

} // namespace

WebKitGtkWebEngine::WebKitGtkWebEngine() = default;

WebKitGtkWebEngine::~WebKitGtkWebEngine()
{
    if (m_anchor) {
        webkit_web_view_try_close(m_anchor);
        gtk_widget_destroy(GTK_WIDGET(m_anchor));
        g_object_unref(m_anchor);
    }
    if (m_context)
        g_object_unref(m_context);
}

WebKitWebView* WebKitGtkWebEngine::anchor()
{
    if (!m_anchor) {
        WebKitSettings* settings = webKitNewSettings();
        webkit_settings_set_enable_javascript(settings, FALSE);
        m_anchor = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context(), "settings", settings, nullptr));
        g_object_unref(settings);
        // A new widget comes with a floating reference; sinking it makes the reference ours, so
        // the view lives without being placed in a window.
        g_object_ref_sink(m_anchor);
        // A blank page: loading it starts the web process the related views share.
        webkit_web_view_load_uri(m_anchor, "about:blank");
    }
    return m_anchor;
}

void WebKitGtkWebEngine::prewarm()
{
    anchor();
}

WebKitWebContext* WebKitGtkWebEngine::context()
{
    if (!m_context) {
        m_context = webkit_web_context_new_ephemeral();
        // The sandbox has to be switched on before the context starts a web process, so it is set
        // here, before anchor() can make a view with the context.
        webkit_web_context_set_sandbox_enabled(m_context, TRUE);
        webkit_web_context_set_cache_model(m_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    }
    return m_context;
}

std::shared_ptr<web::WebView> WebKitGtkWebEngine::makeWebView(ScreenRect frame, web::WebViewConfiguration configuration)
{
    auto impl = std::make_unique<WebKitGtkWebView::Impl>();
    impl->frame = frame;
    impl->contents = webkit_user_content_manager_new();
    WebKitSettings* settings = webKitNewSettings();
    // No context is given, because a related view uses the anchor's together with its web process.
    // The view has settings of its own, so JavaScript stays on here although the anchor turns it
    // off.
    impl->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", anchor(), "settings", settings,
        "user-content-manager", impl->contents, nullptr));
    g_object_unref(settings);
    g_object_ref_sink(impl->view);
    impl->cancellable = g_cancellable_new();

    auto view = std::make_shared<WebKitGtkWebView>(std::move(impl));
    auto& state = *view->m_impl;
    state.self = view;
    for (const auto& script : configuration.userScripts) {
        WebKitUserScript* user = webKitUserScript(script);
        webkit_user_content_manager_add_script(state.contents, user);
        webkit_user_script_unref(user);
    }
    for (auto& handler : configuration.handlers) {
        // Registration fails for a name that is already registered; the later handler is then
        // skipped and the first one keeps the name.
        if (!webkit_user_content_manager_register_script_message_handler_with_reply(state.contents, handler.name.c_str(), nullptr))
            continue;
        // The part after the two colons is the signal's detail: for a handler named "save" the
        // callback runs only for messages posted to "save".
        const auto signal = "script-message-with-reply-received::" + handler.name;
        state.signals[handler.name] = g_signal_connect_data(state.contents, signal.c_str(),
            G_CALLBACK(webKitOnMessageWithReply), new WebKitMessageRoute { &state, handler.name }, webKitFreeRoute,
            GConnectFlags(0));
        state.handlers[handler.name] = std::move(handler.handler);
    }
    for (auto& listener : configuration.listeners) {
        // A listener does not take over a handler's name: both kinds keep their connection id in
        // signals under the name, so a second entry would overwrite the id needed to disconnect
        // the first.
        if (state.handlers.contains(listener.name)
            || !webkit_user_content_manager_register_script_message_handler(state.contents, listener.name.c_str()))
            continue;
        const auto signal = "script-message-received::" + listener.name;
        state.signals[listener.name] = g_signal_connect_data(state.contents, signal.c_str(),
            G_CALLBACK(webKitOnMessage), new WebKitMessageRoute { &state, listener.name }, webKitFreeRoute,
            GConnectFlags(0));
        state.listeners[listener.name] = std::move(listener.listener);
    }
    g_signal_connect(state.view, "decide-policy", G_CALLBACK(webKitOnDecidePolicy), &state);
    g_signal_connect(state.view, "load-changed", G_CALLBACK(webKitOnLoadChanged), &state);
    view->setFrame(frame);
    view->setDrawsBackground(true);
    return view;
}

WebKitGtkWebView::WebKitGtkWebView(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

// Cancelling comes first, so evaluations and snapshots in flight drop their completions. The
// signals go next, because closing or destroying the widget could otherwise call back into the
// Impl during its teardown. The references to the widget and the content manager are given back
// last.
WebKitGtkWebView::~WebKitGtkWebView()
{
    auto& state = *m_impl;
    g_cancellable_cancel(state.cancellable);
    g_object_unref(state.cancellable);
    g_signal_handlers_disconnect_by_data(state.view, &state);
    for (const auto& [name, id] : state.signals) {
        g_signal_handler_disconnect(state.contents, id);
        webkit_user_content_manager_unregister_script_message_handler(state.contents, name.c_str());
    }
    webkit_web_view_try_close(state.view);
    gtk_widget_destroy(GTK_WIDGET(state.view));
    g_object_unref(state.view);
    g_object_unref(state.contents);
}

GtkWidget* WebKitGtkWebView::widget() const
{
    return GTK_WIDGET(m_impl->view);
}

ScreenRect WebKitGtkWebView::frame() const
{
    return m_impl->frame;
}

void WebKitGtkWebView::setFrame(ScreenRect frame)
{
    m_impl->frame = frame;
    // GTK takes whole pixels and reads -1 as no request, so the size is cut to an integer and held
    // at 0 or more: 320.8 by -1 asks for 320 by 0.
    gtk_widget_set_size_request(widget(), std::max(0, int(frame.size.width)), std::max(0, int(frame.size.height)));
}

bool WebKitGtkWebView::drawsBackground() const
{
    return m_impl->drawsBackground;
}

void WebKitGtkWebView::setDrawsBackground(bool draws)
{
    m_impl->drawsBackground = draws;
    const GdkRGBA color { 1, 1, 1, draws ? 1.0 : 0.0 };
    const GdkRGBA clear { 0, 0, 0, 0 };
    webkit_web_view_set_background_color(m_impl->view, draws ? &color : &clear);
}

void WebKitGtkWebView::setNavigationDelegate(std::weak_ptr<web::NavigationDelegate> delegate)
{
    m_impl->delegate = std::move(delegate);
}

// The folder is stored before the load starts, because the load itself passes through
// webKitOnDecidePolicy(), which checks it. A folder that cannot be resolved is stored as none, and
// the load is then refused. A file that cannot be resolved is requested under the path given.
void WebKitGtkWebView::loadFile(const std::filesystem::path& file, const std::filesystem::path& readAccessFolder)
{
    std::error_code error;
    auto folder = std::filesystem::canonical(readAccessFolder, error);
    m_impl->readAccessFolder = error ? std::nullopt : std::optional(folder);
    // A relative path would give a blank view without an error: the page is always named canonically.
    auto canonicalFile = std::filesystem::canonical(file, error);
    webkit_web_view_load_uri(m_impl->view, fileURL(error ? file : canonicalFile).c_str());
}

void WebKitGtkWebView::reload()
{
    webkit_web_view_reload(m_impl->view);
}

void WebKitGtkWebView::evaluateJavaScript(const std::string& script, EvaluationCompletion completion)
{
    // An empty completion is passed on as empty. Wrapped in the lambda below it would look
    // callable to webKitOnEvaluated(), and calling the empty function inside would throw.
    if (!completion) {
        evaluateJavaScriptForResult(script, {});
        return;
    }
    evaluateJavaScriptForResult(script, [completion = std::move(completion)](EvaluationResult result) {
        completion(std::move(result.value));
    });
}

void WebKitGtkWebView::evaluateJavaScriptForResult(const std::string& script, ResultCompletion completion)
{
    auto* pending = new WebKitPending<ResultCompletion> { weak_from_this(), std::move(completion) };
    // The length is passed, so the script need not end at a null character. The null world name
    // runs it in the page's own world, where it sees the page's variables.
    webkit_web_view_evaluate_javascript(m_impl->view, script.data(), gssize(script.size()), nullptr, nullptr,
        m_impl->cancellable, webKitOnEvaluated, pending);
}

// Goes through PNG: the snapshot is encoded, decoded again and shared as an image, so the rules of
// takePNGSnapshot() for a cancelled call or a view that is gone hold here too. A failure at either
// stage gives an error text and no image.
void WebKitGtkWebView::takeSnapshot(SnapshotCompletion completion)
{
    takePNGSnapshot([completion = std::move(completion)](std::optional<std::vector<std::uint8_t>> png, std::optional<std::string> error) {
        if (!png) {
            completion(std::nullopt, std::move(error));
            return;
        }
        auto image = images::decode(*png);
        if (!image)
            completion(std::nullopt, std::string("The snapshot could not be read."));
        else
            completion(images::share(std::move(*image)), std::nullopt);
    });
}

void WebKitGtkWebView::takePNGSnapshot(PNGSnapshotCompletion completion)
{
    auto* pending = new WebKitPending<PNGSnapshotCompletion> { weak_from_this(), std::move(completion) };
    webkit_web_view_get_snapshot(m_impl->view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
        WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, m_impl->cancellable, webKitOnSnapshot, pending);
}

// Works for either kind, since both have an entry in signals; an unknown or already removed name
// does nothing. Disconnecting also frees the route made for the connection, once no call is using
// it.
void WebKitGtkWebView::removeScriptMessageHandler(const std::string& name)
{
    auto& state = *m_impl;
    auto signal = state.signals.find(name);
    if (signal == state.signals.end())
        return;
    g_signal_handler_disconnect(state.contents, signal->second);
    webkit_user_content_manager_unregister_script_message_handler(state.contents, name.c_str());
    state.signals.erase(signal);
    state.handlers.erase(name);
    state.listeners.erase(name);
}

void WebKitGtkWebView::removeAllUserScripts()
{
    webkit_user_content_manager_remove_all_scripts(m_impl->contents);
}

void WebKitGtkWebView::addUserScript(web::UserScript script)
{
    WebKitUserScript* user = webKitUserScript(script);
    webkit_user_content_manager_add_script(m_impl->contents, user);
    webkit_user_script_unref(user);
}

// Answers no whenever a step fails: no folder set, an address that gives no local path, or a file
// that does not exist. The path is resolved before it is compared, which follows links and removes
// dot-dots: with the folder /app/page, /app/page/../data/x becomes /app/data/x and is outside.
bool WebKitGtkWebView::isInsideReadAccess(const std::string& uri) const
{
    if (!m_impl->readAccessFolder)
        return false;
    auto path = localPathOfFileURL(uri, FileURLSuffix::ignore);
    if (!path)
        return false;
    std::error_code error;
    auto canonical = std::filesystem::canonical(*path, error);
    return !error && webKitPathIsInside(canonical, *m_impl->readAccessFolder);
}

} // namespace orvek::platform::webkit

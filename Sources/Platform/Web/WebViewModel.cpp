/*
 * Queues what a real engine would do later: a call that asks for a result stores its completion,
 * and a test runs it by calling the matching answer method, which drains that queue. Both kinds of
 * evaluation go into one queue behind a common signature, so they complete in the order asked.
 * Loading and link following meet in decide(), which alone changes the document URL that the
 * two-argument postMessage() names as the sender.
 */
#include "Platform/Web/WebViewModel.h"

#include "Platform/Files/FileURL.h"

#include <algorithm>
#include <utility>

namespace orvek::platform::web {

WebViewModel::WebViewModel(ScreenRect frame, WebViewConfiguration configuration)
    : m_frame(frame)
    , m_configuration(std::move(configuration))
{
}

void WebViewModel::loadFile(const std::filesystem::path& file, const std::filesystem::path& readAccessFolder)
{
    m_loadedFile = file;
    m_readAccessFolder = readAccessFolder;
}

void WebViewModel::evaluateJavaScript(const std::string& script, EvaluationCompletion completion)
{
    m_evaluated.push_back(script);
    // A script without a completion is recorded but leaves nothing pending. The wrapper passes on
    // the value alone, so a failed script reaches this kind of completion as an absent value.
    if (completion)
        m_evaluations.push_back([completion = std::move(completion)](const EvaluationResult& result) { completion(result.value); });
}

void WebViewModel::evaluateJavaScriptForResult(const std::string& script, ResultCompletion completion)
{
    m_evaluated.push_back(script);
    m_evaluations.push_back([completion = std::move(completion)](const EvaluationResult& result) {
        if (completion)
            completion(result);
    });
}

void WebViewModel::takeSnapshot(SnapshotCompletion completion)
{
    m_snapshots.push_back(std::move(completion));
}

void WebViewModel::takePNGSnapshot(PNGSnapshotCompletion completion)
{
    m_pngSnapshots.push_back(std::move(completion));
}

void WebViewModel::removeScriptMessageHandler(const std::string& name)
{
    std::erase_if(m_configuration.handlers, [&](const auto& handler) { return handler.name == name; });
    std::erase_if(m_configuration.listeners, [&](const auto& listener) { return listener.name == name; });
}

std::vector<std::string> WebViewModel::handlerNames() const
{
    std::vector<std::string> names;
    for (const auto& handler : m_configuration.handlers)
        names.push_back(handler.name);
    return names;
}

std::vector<std::string> WebViewModel::listenerNames() const
{
    std::vector<std::string> names;
    for (const auto& listener : m_configuration.listeners)
        names.push_back(listener.name);
    return names;
}

// The delegate is asked, then the URL changes, then the delegate hears of the finish, so inside
// didFinishNavigation() documentURL() already names the new page. A cancelled navigation changes
// nothing: with page A shown and B refused, A stays the document.
NavigationPolicy WebViewModel::decide(const std::string& url)
{
    auto delegate = m_delegate.lock();
    auto policy = delegate ? delegate->decidePolicy({ url, true }) : NavigationPolicy::allow;
    if (policy == NavigationPolicy::allow) {
        m_documentURL = url;
        if (delegate)
            delegate->didFinishNavigation();
    }
    return policy;
}

NavigationPolicy WebViewModel::finishLoading()
{
    // A finished load does not clear the file, so a call after reload() asks the delegate about
    // the same file again. With no file loaded yet the delegate is not asked.
    if (!m_loadedFile)
        return NavigationPolicy::cancel;
    return decide(fileURL(*m_loadedFile));
}

NavigationPolicy WebViewModel::navigate(const std::string& url)
{
    return decide(url);
}

std::shared_ptr<const WebViewModel::PostedMessage> WebViewModel::postMessage(
    const std::string& handlerName, ScriptValue body, FrameInfo frame)
{
    // Handlers are searched before listeners, so a name in both reaches the handler.
    auto found = std::find_if(m_configuration.handlers.begin(), m_configuration.handlers.end(),
        [&](const auto& handler) { return handler.name == handlerName; });
    if (found == m_configuration.handlers.end()) {
        auto listened = std::find_if(m_configuration.listeners.begin(), m_configuration.listeners.end(),
            [&](const auto& listener) { return listener.name == handlerName; });
        if (listened == m_configuration.listeners.end())
            return nullptr;
        auto listener = listened->listener;
        listener->didReceive({ handlerName, std::move(frame), std::move(body) });
        return std::make_shared<PostedMessage>();
    }
    // Kept by the call, so a handler that removes itself finishes this message.
    auto handler = found->handler;
    auto posted = std::make_shared<PostedMessage>();
    // The reply shares ownership of the record, so a handler may keep the reply and answer later;
    // the record the caller holds is filled in then.
    ScriptReply reply([posted](ScriptReply::Answer answer) { posted->answer = std::move(answer); });
    handler->didReceive({ handlerName, std::move(frame), std::move(body) }, reply);
    return posted;
}

std::shared_ptr<const WebViewModel::PostedMessage> WebViewModel::postMessage(const std::string& handlerName, ScriptValue body)
{
    return postMessage(handlerName, std::move(body), { true, m_documentURL });
}

void WebViewModel::answerEvaluations(const std::optional<ScriptValue>& result)
{
    // The queue is emptied before the first completion runs. A completion that asks for another
    // evaluation adds to the new queue, not to the list being walked: with two pending, both
    // finish here and the new one waits for the next answer.
    for (auto& completion : std::exchange(m_evaluations, {}))
        completion({ result, std::nullopt });
}

void WebViewModel::failEvaluations(const std::string& error)
{
    for (auto& completion : std::exchange(m_evaluations, {}))
        completion({ std::nullopt, error });
}

void WebViewModel::answerSnapshots(const std::optional<images::SharedImage>& image, const std::optional<std::string>& error)
{
    for (auto& completion : std::exchange(m_snapshots, {}))
        completion(image, error);
}

void WebViewModel::answerPNGSnapshots(const std::optional<std::vector<std::uint8_t>>& png, const std::optional<std::string>& error)
{
    for (auto& completion : std::exchange(m_pngSnapshots, {}))
        completion(png, error);
}

std::shared_ptr<WebView> WebEngineModel::makeWebView(ScreenRect frame, WebViewConfiguration configuration)
{
    auto view = std::make_shared<WebViewModel>(frame, std::move(configuration));
    m_views.push_back(view);
    return view;
}

} // namespace orvek::platform::web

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
    if (completion)
        m_evaluations.push_back(std::move(completion));
}

void WebViewModel::takeSnapshot(SnapshotCompletion completion)
{
    m_snapshots.push_back(std::move(completion));
}

void WebViewModel::removeScriptMessageHandler(const std::string& name)
{
    std::erase_if(m_configuration.handlers, [&](const auto& handler) { return handler.name == name; });
}

std::vector<std::string> WebViewModel::handlerNames() const
{
    std::vector<std::string> names;
    for (const auto& handler : m_configuration.handlers)
        names.push_back(handler.name);
    return names;
}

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
    auto found = std::find_if(m_configuration.handlers.begin(), m_configuration.handlers.end(),
        [&](const auto& handler) { return handler.name == handlerName; });
    if (found == m_configuration.handlers.end())
        return nullptr;
    // Kept by the call, so a handler that removes itself finishes this message.
    auto handler = found->handler;
    auto posted = std::make_shared<PostedMessage>();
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
    for (auto& completion : std::exchange(m_evaluations, {}))
        completion(result);
}

void WebViewModel::answerSnapshots(const std::optional<images::SharedImage>& image, const std::optional<std::string>& error)
{
    for (auto& completion : std::exchange(m_snapshots, {}))
        completion(image, error);
}

std::shared_ptr<WebView> WebEngineModel::makeWebView(ScreenRect frame, WebViewConfiguration configuration)
{
    auto view = std::make_shared<WebViewModel>(frame, std::move(configuration));
    m_views.push_back(view);
    return view;
}

} // namespace orvek::platform::web

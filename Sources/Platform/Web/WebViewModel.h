#pragma once

// An in-process web view for tests: a page that does what the test scripts instead of running
// scripts. It keeps what the product configured (data store, user scripts, handlers, background,
// delegate, the file loaded and its read-access folder) and records every evaluated script; the
// test acts as the page and as the engine:
//   - finishLoading() completes the pending load: the delegate is asked about the file's URL, and
//     when it allows it the file becomes the document and the delegate hears that the load
//     finished;
//   - navigate() is a link the page follows: asked, then shown and finished when allowed;
//   - postMessage() posts a body to a named handler from a frame (main or embedded, with its
//     document URL) and hands back the message's record, which holds its one answer once given
//     (ScriptReply asserts that there is never a second);
//   - answerEvaluations(), failEvaluations(), answerSnapshots() and answerPNGSnapshots() complete
//     what the product asked for; a reload waits for finishLoading() like a load.
// The handler and the delegate are called inside these calls (the page acted, not the product);
// nothing the product calls answers inside its own call.
//
// WebEngineModel makes these views and keeps every one it made.
//
// Main loop only (the test thread under TestScheduler).

#include "Platform/Web/WebView.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvek::platform::web {

class WebViewModel final : public WebView {
public:
    // One message the page posted and what it was answered.
    struct PostedMessage {
        std::optional<ScriptReply::Answer> answer;

        [[nodiscard]] bool isAnswered() const { return answer.has_value(); }
    };

    WebViewModel(ScreenRect frame, WebViewConfiguration configuration);

    ScreenRect frame() const override { return m_frame; }
    void setFrame(ScreenRect frame) override { m_frame = frame; }
    bool drawsBackground() const override { return m_drawsBackground; }
    void setDrawsBackground(bool draws) override { m_drawsBackground = draws; }
    void setNavigationDelegate(std::weak_ptr<NavigationDelegate> delegate) override { m_delegate = std::move(delegate); }
    void loadFile(const std::filesystem::path& file, const std::filesystem::path& readAccessFolder) override;
    void reload() override { ++m_reloads; }
    void evaluateJavaScript(const std::string& script, EvaluationCompletion completion = {}) override;
    void evaluateJavaScriptForResult(const std::string& script, ResultCompletion completion) override;
    void takeSnapshot(SnapshotCompletion completion) override;
    void takePNGSnapshot(PNGSnapshotCompletion completion) override;
    void removeScriptMessageHandler(const std::string& name) override;
    void removeAllUserScripts() override { m_configuration.userScripts.clear(); }
    void addUserScript(UserScript script) override { m_configuration.userScripts.push_back(std::move(script)); }

    // What the product set up.
    [[nodiscard]] const WebViewConfiguration& configuration() const { return m_configuration; }
    [[nodiscard]] std::vector<std::string> handlerNames() const;
    [[nodiscard]] std::vector<std::string> listenerNames() const;
    [[nodiscard]] int reloadCount() const { return m_reloads; }
    [[nodiscard]] std::shared_ptr<NavigationDelegate> navigationDelegate() const { return m_delegate.lock(); }
    // The file of the latest load and the folder the page may read.
    [[nodiscard]] const std::optional<std::filesystem::path>& loadedFile() const { return m_loadedFile; }
    [[nodiscard]] const std::optional<std::filesystem::path>& readAccessFolder() const { return m_readAccessFolder; }
    // The URL of the document shown; empty before a load finished.
    [[nodiscard]] const std::string& documentURL() const { return m_documentURL; }
    [[nodiscard]] const std::vector<std::string>& evaluatedScripts() const { return m_evaluated; }

    // The page and the engine (see the header comment). Without a delegate a navigation is allowed.
    NavigationPolicy finishLoading();
    NavigationPolicy navigate(const std::string& url);
    // Nothing when no handler or listener of that name is registered (the page finds none to post
    // to); a listener's message is never answered.
    std::shared_ptr<const PostedMessage> postMessage(const std::string& handlerName, ScriptValue body, FrameInfo frame);
    // From the main frame of the document shown.
    std::shared_ptr<const PostedMessage> postMessage(const std::string& handlerName, ScriptValue body);
    // Completes every evaluation asked for so far that wanted its result.
    void answerEvaluations(const std::optional<ScriptValue>& result);
    // Completes them as scripts that threw: a result completion gets the error, the other nothing.
    void failEvaluations(const std::string& error);
    void answerSnapshots(const std::optional<images::SharedImage>& image, const std::optional<std::string>& error);
    void answerPNGSnapshots(const std::optional<std::vector<std::uint8_t>>& png, const std::optional<std::string>& error);
    [[nodiscard]] std::size_t pendingSnapshots() const { return m_snapshots.size() + m_pngSnapshots.size(); }

private:
    NavigationPolicy decide(const std::string& url);

    ScreenRect m_frame;
    WebViewConfiguration m_configuration;
    bool m_drawsBackground = true;
    std::weak_ptr<NavigationDelegate> m_delegate;
    std::optional<std::filesystem::path> m_loadedFile;
    std::optional<std::filesystem::path> m_readAccessFolder;
    std::string m_documentURL;
    std::vector<std::string> m_evaluated;
    std::vector<std::function<void(const EvaluationResult&)>> m_evaluations;
    std::vector<SnapshotCompletion> m_snapshots;
    std::vector<PNGSnapshotCompletion> m_pngSnapshots;
    int m_reloads = 0;
};

class WebEngineModel final : public WebEngine {
public:
    std::shared_ptr<WebView> makeWebView(ScreenRect frame, WebViewConfiguration configuration) override;

    // Every view made, oldest first (the engine keeps them alive).
    [[nodiscard]] const std::vector<std::shared_ptr<WebViewModel>>& views() const { return m_views; }

private:
    std::vector<std::shared_ptr<WebViewModel>> m_views;
};

} // namespace orvek::platform::web

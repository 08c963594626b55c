#pragma once

// The WebKitGTK back end of the web view: a WebKitWebView widget, shown through the GTK
// presenter's foreign-surface slot.
//
// The engine holds one ephemeral web context (no cookies, storage or cache on disk), made with the
// first view, with the web process sandbox on, and one hidden blank view that every view of the
// engine is related to: they all share its one web process, so a page shown after another one
// (the consent page after the splash, the chrome of the main window) does not wait for a process
// of its own to start. prewarm() makes the blank view (and so starts the process) before the
// first page is asked for. Every view has its own user-content manager (start scripts, message
// handlers) and the settings a local page of ours needs: no universal access, no file access
// from file URLs, and drawing without the GPU compositor.
//
// WebKitGTK has no folder-scoped read access and tells a script message's receiver nothing about
// the frame that sent it. So that no other local page reached by navigation can use the bridges:
//   - a navigation, in any frame, is allowed only to a file URL whose canonical path lies inside
//     the canonical read-access folder of the latest loadFile() (after the delegate was asked and
//     allowed it); new windows are never opened;
//   - a message is delivered only while the view's current URI is such a file, with that URI as
//     the frame's URL (a refused message with a reply is refused with an error).
//
// GTK must be initialised with a default display before the first view (the GTK presenter does
// it), and GLib's default context must run on the main loop. Main loop only. Completions are not
// called once their view is destroyed.

#include "Platform/Web/WebView.h"

#include <memory>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace orvek::platform::webkit {

class WebKitGtkWebView;

class WebKitGtkWebEngine final : public web::WebEngine {
public:
    WebKitGtkWebEngine();
    ~WebKitGtkWebEngine() override;
    WebKitGtkWebEngine(const WebKitGtkWebEngine&) = delete;
    WebKitGtkWebEngine& operator=(const WebKitGtkWebEngine&) = delete;

    std::shared_ptr<web::WebView> makeWebView(ScreenRect frame, web::WebViewConfiguration configuration) override;
    void prewarm() override;

private:
    WebKitWebContext* context();
    // The hidden blank view the engine's views are related to (made on first use).
    WebKitWebView* anchor();

    WebKitWebContext* m_context = nullptr;
    WebKitWebView* m_anchor = nullptr;
};

class WebKitGtkWebView final : public web::WebView, public std::enable_shared_from_this<WebKitGtkWebView> {
public:
    ~WebKitGtkWebView() override;
    WebKitGtkWebView(const WebKitGtkWebView&) = delete;
    WebKitGtkWebView& operator=(const WebKitGtkWebView&) = delete;

    // The widget to place in a window (the view keeps its own reference).
    [[nodiscard]] GtkWidget* widget() const;

    ScreenRect frame() const override;
    void setFrame(ScreenRect frame) override;
    bool drawsBackground() const override;
    void setDrawsBackground(bool draws) override;
    void setNavigationDelegate(std::weak_ptr<web::NavigationDelegate> delegate) override;
    void loadFile(const std::filesystem::path& file, const std::filesystem::path& readAccessFolder) override;
    void reload() override;
    void evaluateJavaScript(const std::string& script, EvaluationCompletion completion = {}) override;
    void evaluateJavaScriptForResult(const std::string& script, ResultCompletion completion) override;
    void takeSnapshot(SnapshotCompletion completion) override;
    void takePNGSnapshot(PNGSnapshotCompletion completion) override;
    void removeScriptMessageHandler(const std::string& name) override;
    void removeAllUserScripts() override;
    void addUserScript(web::UserScript script) override;

    // Whether `uri` names a file inside the canonical read-access folder (false before a load).
    [[nodiscard]] bool isInsideReadAccess(const std::string& uri) const;

    struct Impl;
    explicit WebKitGtkWebView(std::unique_ptr<Impl> impl);

private:
    friend class WebKitGtkWebEngine;
    std::unique_ptr<Impl> m_impl;
};

} // namespace orvek::platform::webkit

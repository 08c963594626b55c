#pragma once

// A web view that shows a local page of the application and talks with its scripts.
//
// What the product relies on:
//   - WebViewConfiguration: a website data store that is persistent or not (non-persistent: no
//     cookies, storage or cache outlive the view); user scripts injected at document start into
//     the main frame (or every frame), in the order given, before any script of the page; and
//     named script-message handlers in the page's own script world, each message of which is
//     answered once (ScriptReply) with a value or an error text the page's promise is refused with;
//     and named listeners, whose messages get no answer.
//   - WebView: loading one local file (loadFile(): absolute, canonical path; the page may read
//     every file inside the read-access folder), a navigation delegate asked about every
//     navigation and told when a load finished, reloading, fire-and-forget script evaluation (an
//     optional completion gets the result) or an evaluation answered with its result or its error,
//     a snapshot image or PNG, no background drawing (transparent parts of the page show the
//     window behind), removing a handler or listener, and removing or adding user scripts.
// A page must be loaded from a canonical path: WebKitGTK gives a page loaded through a relative
// path no URI, and the view stays blank.
//
// Two implementations: WebViewModel (an in-process page that tests script) and the WebKitGTK
// back end. WebEngine::makeWebView() is the one place a view is made.
//
// Ownership: the view keeps its handlers until they are removed (a handler that keeps the view
// must remove itself to break the cycle) and holds its navigation delegate weakly.
//
// Threading: main loop only. Handlers, delegate calls and completions run on the main loop, never
// inside the call that caused them.

#include "Platform/Images/SharedImage.h"
#include "Platform/Screen/ScreenGeometry.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvek::platform::web {

// A value that crosses between a page and the application, members in the order written.
using ScriptValue = nlohmann::ordered_json;

struct UserScript {
    enum class InjectionTime { documentStart, documentEnd };
    enum class Frames { mainFrameOnly, allFrames };

    std::string source;
    InjectionTime injectionTime = InjectionTime::documentStart;
    Frames frames = Frames::mainFrameOnly;

    bool operator==(const UserScript&) const = default;
};

// The frame that sent a message.
struct FrameInfo {
    bool isMainFrame = true;
    // The URL of the document the frame shows; empty when it has none.
    std::string url;

    bool operator==(const FrameInfo&) const = default;
};

struct ScriptMessage {
    std::string handlerName;
    FrameInfo frame;
    ScriptValue body;
};

// The answer to one message: exactly one call of reply() or fail(); a second answer is a bug.
// Cheap to copy; every copy answers the same message.
class ScriptReply {
public:
    struct Answer {
        std::optional<ScriptValue> value; // set for a reply
        std::optional<std::string> error; // set for a refusal
    };
    using Deliver = std::function<void(Answer)>;

    explicit ScriptReply(Deliver deliver);

    void reply(ScriptValue value) const;
    void fail(std::string message) const;
    [[nodiscard]] bool isAnswered() const;

private:
    struct State;
    void answer(Answer answer) const;
    std::shared_ptr<State> m_state;
};

class ScriptMessageHandler {
public:
    virtual ~ScriptMessageHandler() = default;
    virtual void didReceive(const ScriptMessage& message, ScriptReply reply) = 0;
};

// A handler whose messages get no answer (the page's postMessage() promise resolves empty).
class ScriptMessageListener {
public:
    virtual ~ScriptMessageListener() = default;
    virtual void didReceive(const ScriptMessage& message) = 0;
};

struct NavigationAction {
    // The address asked for; nothing when the request has none.
    std::optional<std::string> url;
    bool isMainFrame = true;
};

enum class NavigationPolicy { allow, cancel };

class NavigationDelegate {
public:
    virtual ~NavigationDelegate() = default;
    virtual NavigationPolicy decidePolicy(const NavigationAction& action) = 0;
    // A load of the main frame finished.
    virtual void didFinishNavigation() = 0;
};

struct WebViewConfiguration {
    enum class DataStore { persistent, nonPersistent };
    struct Handler {
        std::string name;
        std::shared_ptr<ScriptMessageHandler> handler;
    };
    struct Listener {
        std::string name;
        std::shared_ptr<ScriptMessageListener> listener;
    };

    DataStore dataStore = DataStore::persistent;
    std::vector<UserScript> userScripts;
    std::vector<Handler> handlers;
    // Names distinct from the handlers'.
    std::vector<Listener> listeners;
};

// What an evaluation gave: a value (absent when the script's value has no JSON form, such as
// undefined), or the error text when the script threw or could not run.
struct EvaluationResult {
    std::optional<ScriptValue> value;
    std::optional<std::string> error;

    bool operator==(const EvaluationResult&) const = default;
};

class WebView {
public:
    // The result of an evaluation; nothing when the script failed or gave no value.
    using EvaluationCompletion = std::function<void(std::optional<ScriptValue> result)>;
    // The image, or the error text of a snapshot that failed.
    using SnapshotCompletion = std::function<void(std::optional<images::SharedImage> image, std::optional<std::string> error)>;
    using ResultCompletion = std::function<void(EvaluationResult result)>;
    // The PNG bytes of the view's contents at its size, or the error text.
    using PNGSnapshotCompletion = std::function<void(std::optional<std::vector<std::uint8_t>> png, std::optional<std::string> error)>;

    virtual ~WebView() = default;

    [[nodiscard]] virtual ScreenRect frame() const = 0;
    virtual void setFrame(ScreenRect frame) = 0;
    [[nodiscard]] virtual bool drawsBackground() const = 0;
    virtual void setDrawsBackground(bool draws) = 0;
    virtual void setNavigationDelegate(std::weak_ptr<NavigationDelegate> delegate) = 0;

    // `file` and `readAccessFolder`: absolute and canonical; the file inside the folder.
    virtual void loadFile(const std::filesystem::path& file, const std::filesystem::path& readAccessFolder) = 0;
    // Loads the current page again (the user scripts run again).
    virtual void reload() = 0;
    virtual void evaluateJavaScript(const std::string& script, EvaluationCompletion completion = {}) = 0;
    // The completion runs once (never after the view is gone).
    virtual void evaluateJavaScriptForResult(const std::string& script, ResultCompletion completion) = 0;
    virtual void takeSnapshot(SnapshotCompletion completion) = 0;
    virtual void takePNGSnapshot(PNGSnapshotCompletion completion) = 0;
    // Removes the handler or the listener of that name; the page can no longer post to it.
    virtual void removeScriptMessageHandler(const std::string& name) = 0;
    // From the next load on, no user script is injected.
    virtual void removeAllUserScripts() = 0;
    // From the next load on, `script` is injected after the scripts already added.
    virtual void addUserScript(UserScript script) = 0;
};

class WebEngine {
public:
    virtual ~WebEngine() = default;
    [[nodiscard]] virtual std::shared_ptr<WebView> makeWebView(ScreenRect frame, WebViewConfiguration configuration) = 0;
    // Starts what the engine's first page needs (its content process) now, so that the first view
    // shows its page sooner; returns at once. Nothing for engines without such a start.
    virtual void prewarm() { }
};

} // namespace orvek::platform::web

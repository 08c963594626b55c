// The WebKitGTK web view on a private Xvfb: start scripts before the page's, evaluations with
// results, messages with the page's URL and none from outside the read-access folder, navigations
// out of it cancelled, the snapshot as PNG, and no web process left behind; and the same back end
// as the module the window application opens, showing a page in the module's own widget.

#include "Platform/Async/Asio.h"
#include "Platform/Async/MainLoop.h"
#include "Platform/Files/FileURL.h"
#include "Platform/Images/ImageFile.h"
#include "Platform/UIGtk/GLibMainContextDriver.h"
#include "Platform/Web/WebEngineModule.h"
#include "Platform/Web/WebViewModel.h"
#include "Platform/WebKit/WebKitGtkWebView.h"
#include "PlatformX11Tests/X11InputDriver.h"
#include "TestSupport/ScopedEnvironmentVariable.h"
#include "TestSupport/TemporaryDirectory.h"
#include "TestSupport/XvfbServer.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <unistd.h>

using namespace orvek::platform;
using namespace orvek::platform::web;
using orvek::platform::gtk::GLibMainContextDriver;
using orvek::platform::webkit::WebKitGtkWebEngine;
using orvek::platform::webkit::WebKitGtkWebView;
using orvek::testing::runMainLoopUntilStopped;

namespace {

// Resolved during static initialisation, so a missing fixture folder throws before the first test
// starts. Tests compare URLs built from this path as text with the ones the view reports, which
// works only when both use one spelling without symlinks or dots.
const std::filesystem::path surfaceFixtureFolder = std::filesystem::canonical(ORVEK_RENDERER_FIXTURE_DIR);

// Records the messages of the "product" listener and every navigation asked about; allows all, so
// that what is cancelled is cancelled by the view itself.
class SurfacePage final : public ScriptMessageListener, public NavigationDelegate {
public:
    void didReceive(const ScriptMessage& message) override { messages.push_back(message); }
    NavigationPolicy decidePolicy(const NavigationAction& action) override
    {
        // A navigation without a URL is recorded as an empty string, so the list keeps one entry
        // for each question, in the order asked.
        asked.push_back(action.url.value_or(""));
        return NavigationPolicy::allow;
    }
    // A counter rather than a flag: a test saves the value before a reload and waits for a larger
    // one, which tells the new load from those before it.
    void didFinishNavigation() override { ++finished; }

    // Searches the whole history, so it stays true once a matching message has come. To wait for a
    // repeat of an earlier message, take the message count first and use the fixture's
    // postedSince().
    bool received(const std::string& method) const
    {
        return std::any_of(messages.begin(), messages.end(), [&](const auto& message) { return message.body.value("method", "") == method; });
    }

    std::vector<ScriptMessage> messages;
    std::vector<std::string> asked;
    int finished = 0;
};

// The reply-capable handler: answers a body with itself, "fail" with an error; or as `answer` says.
class SurfaceReplier final : public ScriptMessageHandler {
public:
    void didReceive(const ScriptMessage& message, ScriptReply reply) override
    {
        urls.push_back(message.frame.url);
        // Goes through text into nlohmann::json, whose objects compare without regard to member
        // order, so tests can write the expected request with its members in another order than
        // the page used.
        bodies.push_back(nlohmann::json::parse(message.body.dump()));
        // A set `answer` replaces the default replies entirely, "fail" included. The request is
        // recorded before this point, so `bodies` already ends with it while `answer` runs.
        if (answer)
            answer(message.body, reply);
        else if (message.body == "fail")
            reply.fail("refused here");
        else
            reply.reply(message.body);
    }
    std::vector<std::string> urls;
    std::vector<nlohmann::json> bodies;
    std::function<void(const ScriptValue& body, ScriptReply& reply)> answer;
};

// The processes this one started that are still there (threads' children included).
std::vector<std::string> surfaceChildCommands()
{
    // Linux lists children under the thread that started them, so reading only the main thread's
    // list would miss processes launched from a library's worker thread. Only direct children show
    // up; a process started by one of them does not.
    std::vector<std::string> commands;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream children(task.path() / "children");
        pid_t pid = 0;
        while (children >> pid) {
            // The kernel cuts this name to 15 characters: WebKitWebProcess has 16 and reads as
            // "WebKitWebProces". Callers therefore compare prefixes. A process that ends between
            // the two reads gives an empty name, which matches none of those prefixes.
            std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
            std::string name;
            std::getline(comm, name);
            commands.push_back(name);
        }
    }
    return commands;
}

} // namespace

// A test opens a view with open(), acts on it with evaluate() or real input, and waits with
// runUntil(), because answers and messages arrive only while the main loop runs. What the page
// sends collects in `page` and `replier`. The Xvfb server, the GDK display and the module last for
// the whole suite; driver, engine and view are made anew for each test and must go in the order
// TearDown() uses.
class WebKitSurfaceTest : public ::testing::Test {
protected:
    // The size asked for the view and its window. The snapshot test expects exactly this many
    // pixels, and the legibility test requires a select box to lie wholly inside it before reading
    // its pixels.
    static constexpr int width = 320;
    static constexpr int height = 240;

    // WebKit keeps process-wide state on the first display it drew on, so the tests share one Xvfb
    // and one GDK display, opened before the first and closed after the last.
    static void SetUpTestSuite()
    {
        // The module as the window application opens it. Opened before GDK opens its display:
        // opened after, it leaves Mesa's GLX library (which GDK loads) to be unloaded with the
        // display, and LeakSanitizer reports what that library still held.
        try {
            module = WebEngineModule::open(ORVEK_WEBKIT_MODULE);
        } catch (const WebEngineModuleError& error) {
            // Kept instead of failing here, because only the last test needs the module. The
            // others use the back end linked into this executable and still run when the module
            // cannot be opened; that test prints this text.
            moduleError = error.detail;
        }
        server = new orvek::testing::XvfbServer(800, 600);
        // The web process opens the display its environment names.
        displayVariable = new orvek::testing::ScopedEnvironmentVariable("DISPLAY", server->display().c_str());
        // Has to come before a display is opened. With X11 as the only choice, GDK cannot pick
        // another backend, such as Wayland, from the desktop the tests are run on.
        gdk_set_allowed_backends("x11");
        // Initialises GTK without opening a display, unlike gtk_init(), so the private server's
        // display can be opened by name below. On failure `display` stays null and the assertion
        // in SetUp() fails each test.
        if (!gtk_parse_args(nullptr, nullptr))
            return;
        display = gdk_display_open(server->display().c_str());
        // gtk_window_new() puts its windows on the default display, so without this step the
        // tests' windows would not find their way to the private server.
        if (display)
            gdk_display_manager_set_default_display(gdk_display_manager_get(), display);
    }

    static void TearDownTestSuite()
    {
        // Closed while the server is still running: Xlib ends the whole process when it uses a
        // connection whose server has gone. That is also why these are plain pointers deleted
        // here, in a fixed order, and not left to static destruction.
        if (display)
            gdk_display_close(display);
        display = nullptr;
        delete displayVariable;
        displayVariable = nullptr;
        delete server;
        server = nullptr;
    }

    void SetUp() override
    {
        // A fatal failure here skips the test body, but GoogleTest still calls TearDown(), which
        // is why that method checks `driver` before using it.
        ASSERT_NE(display, nullptr);
        // WebKitGTK works on GLib's main context while the tests wait on the shared MainLoop, so
        // the driver is started before the engine exists and stopped only after the engine is
        // gone.
        driver = GLibMainContextDriver::start(MainLoop::shared().executor());
        ASSERT_NE(driver, nullptr);
        engine = std::make_unique<WebKitGtkWebEngine>();
    }

    void TearDown() override
    {
        // Undoes SetUp() backwards: the window and view first, then the engine that made the view,
        // then a drain of the main loop while the driver is still in place, and the driver last. A
        // test may have called close() or reset the engine already; both can be repeated.
        close();
        engine.reset();
        MainLoop::shared().drain();
        if (driver)
            driver->stop();
        driver.reset();
    }

    // A view with `startScripts`, the "product" listener and the page as delegate, shown in a window.
    void open(std::vector<UserScript> startScripts = {})
    {
        WebViewConfiguration configuration;
        // Keeps a test independent of what an earlier one stored: no website data is carried from
        // one view to the next through the disk.
        configuration.dataStore = WebViewConfiguration::DataStore::nonPersistent;
        configuration.userScripts = std::move(startScripts);
        configuration.listeners.push_back({ "product", page });
        // Registered for each view opened here, also in tests that never use it, so a page that
        // asks for permissions gets an answer from `replier`.
        configuration.handlers.push_back({ "permissions", replier });
        // The engine returns its views through their common interface. The cast is needed for what
        // belongs to this back end, such as widget() and isInsideReadAccess().
        view = std::dynamic_pointer_cast<WebKitGtkWebView>(engine->makeWebView({ { 0, 0 }, { width, height } }, configuration));
        view->setNavigationDelegate(page);
        view->setDrawsBackground(false);
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), width, height);
        // Added before gtk_widget_show_all(), which shows a window together with the children it
        // has at that moment; a widget added later would stay hidden.
        gtk_container_add(GTK_CONTAINER(window), view->widget());
        gtk_widget_show_all(window);
    }

    void close()
    {
        // The window goes first and takes the widget out of the tree before the view is released.
        // Both members end up null, so a second call does nothing and open() can be used again in
        // the same test.
        if (window)
            gtk_widget_destroy(window);
        window = nullptr;
        view.reset();
    }

    void loadFixture()
    {
        view->loadFile(surfaceFixtureFolder / "index.html", surfaceFixtureFolder);
        // Waits for both signs, in whichever order they come: the end of the navigation and the
        // message the page's own script posts. Meant for the first load of a test, since both
        // conditions stay true afterwards. A failed assertion leaves only this helper; the calling
        // test goes on.
        ASSERT_TRUE(runUntil([&] { return page->finished > 0 && page->received("loaded"); }));
    }

    // Runs the main loop until `condition` holds (checked every 10 ms), or a failure deadline.
    bool runUntil(const std::function<bool()>& condition)
    {
        // Returns false at the deadline instead of failing, so each caller decides between
        // ASSERT_TRUE, when the following lines need the condition, and EXPECT_TRUE, when they do
        // not.
        return orvek::testing::runMainLoopUntil(condition, std::chrono::seconds(20));
    }

    EvaluationResult evaluate(const std::string& script)
    {
        // Turns the callback into a return value by running the main loop until it has been
        // called. After a timeout the failure is recorded with the script's text and an empty
        // result comes back, which is equal to the answer for a script whose value is undefined.
        std::optional<EvaluationResult> result;
        view->evaluateJavaScriptForResult(script, [&](EvaluationResult answer) { result = std::move(answer); });
        EXPECT_TRUE(runUntil([&] { return result.has_value(); })) << script;
        return result.value_or(EvaluationResult {});
    }

    // Evaluates `script` until its value passes `test` (the page answers a promise later), or a
    // failure deadline.
    bool evaluateUntil(const std::string& script, const std::function<bool(const ScriptValue&)>& test)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            // A script that throws or yields undefined has no value and reaches `test` as JSON
            // null. A test that reads a string therefore has to check the type first, and one that
            // looks for the absence of a text also accepts null.
            if (test(evaluate(script).value.value_or(ScriptValue())))
                return true;
            // Pauses by running the main loop for 50 ms rather than by sleeping, so messages and
            // replies that the awaited change depends on are still handled between two
            // evaluations.
            const auto pause = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
            runUntil([&] { return std::chrono::steady_clock::now() >= pause; });
        }
        return false;
    }

    // Whether the page posted `body` on the "product" listener after its first `before` messages.
    bool postedSince(std::size_t before, const nlohmann::json& body) const
    {
        // `before` is a message count taken ahead of the action, and the list only grows, so the
        // start is never past the end. With `before` at 3, the search starts at the fourth message
        // and an equal one among the first three does not count.
        for (auto message = page->messages.begin() + std::ptrdiff_t(before); message != page->messages.end(); ++message)
            if (nlohmann::json::parse(message->body.dump()) == body)
                return true;
        return false;
    }

    // Empty when opening failed, with the reason in moduleError. TearDownTestSuite() leaves it
    // alone, so the module outlives the display and goes with the program's static objects.
    static inline std::optional<WebEngineModule> module;
    static inline std::string moduleError;
    static inline orvek::testing::XvfbServer* server = nullptr;
    static inline orvek::testing::ScopedEnvironmentVariable* displayVariable = nullptr;
    static inline GdkDisplay* display = nullptr;
    std::shared_ptr<GLibMainContextDriver> driver;
    std::unique_ptr<WebKitGtkWebEngine> engine;
    // GoogleTest makes a new fixture object for each test, so the records start empty. They
    // outlive close(), which keeps them readable after the view is gone; a second open() in the
    // same test adds to the same records and does not reset `finished`.
    std::shared_ptr<SurfacePage> page = std::make_shared<SurfacePage>();
    std::shared_ptr<SurfaceReplier> replier = std::make_shared<SurfaceReplier>();
    std::shared_ptr<WebKitGtkWebView> view;
    GtkWidget* window = nullptr;
};

TEST_F(WebKitSurfaceTest, StartScriptsRunFirstAndEvaluationsAnswerWithTheReceiversPresence)
{
    // The script creates the array only if it is missing, and the start entry is pushed onto
    // whatever is there, so the final order of the entries shows which script ran first.
    open({ { "(window.scriptOrder = window.scriptOrder || []).push('start');" } });
    const std::string probe = "typeof window.receiveProductData === 'function'";
    // Evaluated before a page has been loaded: the view already answers, and the answer is false
    // because no page has defined the receiver yet. The same probe turns true after the load.
    EXPECT_EQ(evaluate(probe).value, ScriptValue(false));
    loadFixture();
    EXPECT_EQ(evaluate(probe).value, ScriptValue(true));
    EXPECT_EQ(evaluate("window.scriptOrder").value, (ScriptValue { "start", "page" }));
    EXPECT_EQ(evaluate("window.receiveProductData({ rows: [1, 2] })").value, ScriptValue(true));
    ASSERT_TRUE(runUntil([&] { return page->received("echo"); }));

    const auto thrown = evaluate("undefinedFunction()");
    // Three outcomes are kept apart: a value, an exception with only an error, and undefined with
    // neither. The last one equals a default result, so undefined is not reported as a failure.
    EXPECT_FALSE(thrown.value);
    EXPECT_TRUE(thrown.error);
    EXPECT_EQ(evaluate("undefined"), (EvaluationResult {}));

    // Without start scripts a reload runs only the page's own.
    view->removeAllUserScripts();
    // Saved because the fixture's first load has already raised the count. Each load gets a new
    // window object, so scriptOrder starts from nothing again and holds only what ran in that
    // load.
    const int finished = page->finished;
    view->reload();
    ASSERT_TRUE(runUntil([&] { return page->finished > finished; }));
    EXPECT_EQ(evaluate("window.scriptOrder").value, (ScriptValue { "page" }));

    // A script added afterwards runs before the page's own from the next load on.
    view->addUserScript({ "(window.scriptOrder = window.scriptOrder || []).push('again');" });
    const int reloaded = page->finished;
    view->reload();
    ASSERT_TRUE(runUntil([&] { return page->finished > reloaded; }));
    EXPECT_EQ(evaluate("window.scriptOrder").value, (ScriptValue { "again", "page" }));
}

TEST_F(WebKitSurfaceTest, MessagesArriveWithThePageURLAndAreRefusedAfterRemoval)
{
    open();
    loadFixture();
    const auto loaded = std::find_if(page->messages.begin(), page->messages.end(),
        [](const auto& message) { return message.body.value("method", "") == "loaded"; });
    ASSERT_NE(loaded, page->messages.end());
    EXPECT_EQ(loaded->handlerName, "product");
    // The URL that comes with a message is the full file URL of the page that posted it, compared
    // as exact text.
    EXPECT_EQ(loaded->frame.url, fileURL(surfaceFixtureFolder / "index.html"));
    EXPECT_TRUE(runUntil([&] { return page->received("frame"); })); // the iframe inside the folder

    // The reply-capable handler answers the page's promise with a value or refuses it.
    evaluate("for (const body of [[1, 'two'], 'fail']) window.webkit.messageHandlers.permissions.postMessage(body).then("
             "value => window.webkit.messageHandlers.product.postMessage({ method: 'replied', value: value }),"
             "error => window.webkit.messageHandlers.product.postMessage({ method: 'refused', value: String(error.message || error) }));"
             "true");
    // The two promises settle independently, so the test waits for both messages and then checks
    // them by method, not by position.
    ASSERT_TRUE(runUntil([&] { return page->received("replied") && page->received("refused"); }));
    for (const auto& message : page->messages) {
        if (message.body.value("method", "") == "replied") {
            EXPECT_EQ(message.body["value"], (ScriptValue { 1, "two" }));
        } else if (message.body.value("method", "") == "refused") {
            // Looks for the text inside the message instead of comparing the whole, because the
            // page turns the error into a string and the engine may put words of its own around
            // it.
            EXPECT_NE(message.body["value"].get<std::string>().find("refused here"), std::string::npos) << message.body.dump();
        }
    }
    EXPECT_EQ(replier->urls, (std::vector<std::string>(2, fileURL(surfaceFixtureFolder / "index.html"))));

    view->removeScriptMessageHandler("product");
    const auto count = page->messages.size();
    // The receiver posts an echo through the listener just removed, which can throw inside the
    // page; the script catches that so the evaluation still ends with `true`. The evaluation after
    // it is one more round trip, in which a late message would still arrive and change the count.
    evaluate("try { window.receiveProductData(1); } catch (error) { } true");
    evaluate("true");
    EXPECT_EQ(page->messages.size(), count);
}

TEST_F(WebKitSurfaceTest, NavigationsOutOfTheFolderAreCancelledAndTheirPagesPostNothing)
{
    orvek::testing::TemporaryDirectory outside;
    // The temporary folder may be reached through a symlink. Resolving it gives the spelling that
    // the recorded navigation URLs are compared with below.
    const auto outsidePage = std::filesystem::canonical(outside.path()) / "outside.html";
    // The page posts as soon as it runs, so the absence of an "outside" message at the end shows
    // that its script was never executed, in the main frame or in the iframe.
    std::ofstream(outsidePage) << "<script>window.webkit.messageHandlers.product.postMessage({ method: 'outside' });</script>";
    const auto outsideURL = fileURL(outsidePage);

    open();
    loadFixture();
    const int finished = page->finished;
    evaluate("document.getElementById('outside').click()");
    // dump() writes the URL as a quoted and escaped JSON string, which is also a valid JavaScript
    // string literal, so no character of the path can break the script.
    evaluate("location.href = " + ScriptValue(outsideURL).dump());
    // An iframe of the page whose document lies outside.
    evaluate("const f = document.createElement('iframe'); f.src = " + ScriptValue(outsideURL).dump()
        + "; document.body.appendChild(f); true");
    // The address assignment and the iframe account for the two questions about the outside page,
    // and the clicked link for the https one. The delegate answered "allow" to all three, so only
    // the view itself can have stopped them.
    ASSERT_TRUE(runUntil([&] {
        return std::count(page->asked.begin(), page->asked.end(), outsideURL) >= 2
            && std::count(page->asked.begin(), page->asked.end(), "https://example.com/") >= 1;
    }));
    // A navigation inside the folder still finishes, after those were refused.
    evaluate("location.href = 'frame.html'");
    // The higher count is the decisive part: the fixture's own iframe may already have posted
    // "frame" while index.html was loading.
    ASSERT_TRUE(runUntil([&] { return page->finished > finished && page->received("frame"); }));
    // Exactly one more load: had a refused navigation finished as well, the count would be higher.
    // The relative address also resolves only if the page was still index.html in the fixture
    // folder.
    EXPECT_EQ(page->finished, finished + 1);
    EXPECT_FALSE(page->received("outside"));
    EXPECT_EQ(evaluate("location.href").value, ScriptValue(fileURL(surfaceFixtureFolder / "frame.html")));

    EXPECT_TRUE(view->isInsideReadAccess(fileURL(surfaceFixtureFolder / "index.html") + "#/setup"));
    // The cases cover a path that climbs out through "..", another scheme, a system file, and a
    // sibling folder whose name merely begins like the permitted one: a plain text prefix test
    // would take ".../Rendererx/index.html" for something inside ".../Renderer".
    for (const std::string& refused : std::vector<std::string> { outsideURL, fileURL(surfaceFixtureFolder / ".." / "Renderer" / ".." / "x.html"),
             "https://example.com/", fileURL(surfaceFixtureFolder.string() + "x/index.html"), "file:///etc/passwd" })
        EXPECT_FALSE(view->isInsideReadAccess(refused)) << refused;
}

TEST_F(WebKitSurfaceTest, TheSnapshotIsAPNGOfTheViewsSizeAndClosingLeavesNoWebProcess)
{
    open();
    loadFixture();
    std::optional<std::vector<std::uint8_t>> png;
    std::optional<std::string> error;
    // A separate flag, because a failed snapshot also calls back, with no bytes. Waiting for `png`
    // alone would turn a reported error into a timeout and lose its text.
    bool done = false;
    view->takePNGSnapshot([&](std::optional<std::vector<std::uint8_t>> bytes, std::optional<std::string> failure) {
        png = std::move(bytes);
        error = std::move(failure);
        done = true;
    });
    ASSERT_TRUE(runUntil([&] { return done; }));
    ASSERT_TRUE(png) << error.value_or("");
    auto image = images::decode(*png);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, std::uint32_t(width));
    EXPECT_EQ(image->height, std::uint32_t(height));

    const auto isWebKit = [](const std::string& command) { return command.starts_with("WebKit"); };
    const auto running = surfaceChildCommands();
    // Checked first so that the later wait for "none left" proves something: it would pass at once
    // if no process had ever been recognised by its name.
    EXPECT_TRUE(std::any_of(running.begin(), running.end(), isWebKit));
    // Processes end some time after the view and engine are released, so their absence is polled
    // for while the main loop runs. TearDown() repeats both steps without effect.
    close();
    engine.reset();
    EXPECT_TRUE(runUntil([&] {
        const auto commands = surfaceChildCommands();
        return std::none_of(commands.begin(), commands.end(), isWebKit);
    }));
}

TEST_F(WebKitSurfaceTest, TheViewsOfAnEngineShareOneWebProcessAndKeepTheirOwnScriptsAndListeners)
{
    // Called before a view exists, so the count of one web process at the end also covers a
    // process started by prewarming: a separate one would make it two.
    engine->prewarm();
    open({ { "window.which = 'first';" } });
    loadFixture();

    // A second view of the same engine, with its own start script and listener.
    auto secondPage = std::make_shared<SurfacePage>();
    WebViewConfiguration configuration;
    configuration.dataStore = WebViewConfiguration::DataStore::nonPersistent;
    configuration.userScripts = { { "window.which = 'second';" } };
    configuration.listeners.push_back({ "product", secondPage });
    auto second = std::dynamic_pointer_cast<WebKitGtkWebView>(engine->makeWebView({ { 0, 0 }, { width, height } }, configuration));
    second->setNavigationDelegate(secondPage);
    GtkWidget* secondWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(secondWindow), width, height);
    gtk_container_add(GTK_CONTAINER(secondWindow), second->widget());
    gtk_widget_show_all(secondWindow);
    second->loadFile(surfaceFixtureFolder / "index.html", surfaceFixtureFolder);
    EXPECT_TRUE(runUntil([&] { return secondPage->finished > 0 && secondPage->received("loaded"); }));

    EXPECT_EQ(evaluate("window.which").value, ScriptValue("first"));
    // Written out because evaluate() always uses the fixture's own `view`. Its answer for the
    // first view has just been read, so a script value shared between the two pages would show up
    // in one of them.
    std::optional<EvaluationResult> secondWhich;
    second->evaluateJavaScriptForResult("window.which", [&](EvaluationResult answer) { secondWhich = std::move(answer); });
    ASSERT_TRUE(runUntil([&] { return secondWhich.has_value(); }));
    EXPECT_EQ(secondWhich->value, ScriptValue("second"));
    const auto firstLoaded = std::count_if(page->messages.begin(), page->messages.end(),
        [](const auto& message) { return message.body.value("method", "") == "loaded"; });
    // Counted rather than tested with received(): both pages post "loaded", so a message delivered
    // to the wrong listener would make this 2, while received() would be true either way.
    EXPECT_EQ(firstLoaded, 1) << "each page's messages reach its own listener only";

    // Web processes are started directly or through the sandbox's launcher.
    const auto commands = surfaceChildCommands();
    // Only direct children are seen, so a web process started by the launcher is represented by
    // "bwrap" alone and not counted twice. The prefix stops before the 15-character cut of process
    // names and does not match WebKit's network process.
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                  [](const std::string& command) { return command == "bwrap" || command.starts_with("WebKitWebProc"); }),
        1);

    // close() knows only the fixture's own window and view, so this pair is taken down here,
    // window before view as in close(), while the engine still exists.
    gtk_widget_destroy(secondWindow);
    second.reset();
}

TEST_F(WebKitSurfaceTest, EachControlOfTheDevelopmentFrontEndPostsItsMessage)
{
    // Given as a start script so that the data is in place before the page's own code runs; the
    // later surfaces are handed over by calling the receiver.
    open({ { "window.__productData = { surface: 'consent', legalVersion: '2026-09-14' };" } });
    const auto folder = std::filesystem::canonical(ORVEK_DEVELOPMENT_FRONT_END_DIR);
    view->loadFile(folder / "index.html", folder);
    ASSERT_TRUE(runUntil([&] { return page->finished > 0; }));
    EXPECT_EQ(evaluate("document.body.textContent.includes('Development front end')").value, ScriptValue(true));

    evaluate("document.getElementById('accept-legal').click(); true");
    // 120 sessions at 50 to a page make three pages, so from page 0 there is a next one, and
    // clicking it asks for page 1. The session's id is what the click on its row must send back.
    evaluate("window.receiveProductData({ surface: 'sessions', recording: false, sessionPage: 0, sessionPageSize: 50,"
             " sessionCount: 120, sessions: [{ id: '0A6C7D3E-0000-4000-8000-000000000001', title: 'First' }] }); true");
    evaluate("document.getElementById('toggle').click(); true");
    evaluate("document.getElementById('next-page').click(); true");
    evaluate("document.querySelector('#sessions button').click(); true");
    // Waits for at least four messages, then the whole list is compared, so the order of the
    // requests counts and a surplus message that has arrived by then fails the test too.
    ASSERT_TRUE(runUntil([&] { return page->messages.size() >= 4; }));
    // Compared without member order: the page's objects reach us re-serialised.
    std::vector<nlohmann::json> bodies;
    for (const auto& message : page->messages)
        bodies.push_back(nlohmann::json::parse(message.body.dump()));
    EXPECT_EQ(bodies, (std::vector<nlohmann::json> {
                          { { "method", "acceptLegal" }, { "value", "2026-09-14" } },
                          { { "method", "toggle" } },
                          { { "method", "sessionPage" }, { "value", 1 } },
                          { { "method", "select" }, { "value", "0A6C7D3E-0000-4000-8000-000000000001" } },
                      }));
}

// Each surface of the development front end shows only its own part (the label only where the
// host gives a whole page) and its controls post the surface's requests.
TEST_F(WebKitSurfaceTest, EachSurfaceOfTheDevelopmentFrontEndShowsItsOwnControls)
{
    struct Case {
        std::string data; // the snapshot, as script
        std::string shown; // the one part shown
        bool labelled; // a whole page, labelled "Development front end"
        std::string click; // script that uses a control
        nlohmann::json posted; // the request it posts
    };
    // The cases run in this order on one loaded page, so each surface must also hide what the one
    // before it showed. An empty `click` marks a surface without a control to try; its null
    // `posted` is not looked at.
    const std::vector<Case> cases {
        { "{ surface: 'splash', appName: 'Orvek' }", "splash", true, "", nullptr },
        { "{ surface: 'consent', legalVersion: '2026-09-14' }", "consent", true, "document.getElementById('terms').click()",
            { { "method", "openLegalDocument" }, { "value", "https://orvek.ai/terms" } } },
        { "{ surface: 'sessions', recording: true, elapsed: '00:07', sessions: [] }", "main", true,
            "document.getElementById('toggle').click()", { { "method", "toggle" } } },
        { "{ surface: 'settings', automatic: false, retentionDays: 7, appearance: 'dark', shortcuts: {} }", "settings", true,
            "document.querySelector('[data-setting=automatic]').click()",
            { { "method", "setting" }, { "value", { { "key", "automatic" }, { "value", true } } } } },
        { "{ surface: 'settings', retentionDays: 7 }", "settings", true,
            "const r = document.getElementById('retention'); r.value = '0'; r.dispatchEvent(new Event('change'))",
            { { "method", "setting" }, { "value", { { "key", "retentionDays" }, { "value", 0 } } } } },
        { "{ surface: 'settings', shortcuts: { record: { keyLabel: 'C', modifierLabels: ['Control', 'Shift'] } } }", "settings",
            true,
            "document.querySelector('[data-shortcut=capture]').click();"
            "document.dispatchEvent(new KeyboardEvent('keydown', { code: 'KeyK', ctrlKey: true, altKey: true }))",
            { { "method", "shortcut" },
                { "value",
                    { { "id", "capture" }, { "request", 1 }, { "key", "KeyK" }, { "modifiers", { "control", "alt" } },
                        { "persisted", { { "keyLabel", "K" }, { "modifierLabels", { "Control", "Alt" } } } } } } } },
        { "{ surface: 'sidebarToggle', sidebarOpen: true }", "sidebar-toggle", false,
            "document.getElementById('sidebar-toggle').click()", { { "method", "toggleSidebar" } } },
        { "{ surface: 'modelStatus', modelLoading: false, modelError: 'No model file.' }", "model-status", false,
            "document.getElementById('model-retry').click()", { { "method", "prepareModels" } } },
        { "{ surface: 'copyToast', message: 'Copied.' }", "copy-toast", false, "", nullptr },
        { "{ surface: 'captureBeam', captureBeamStartedAt: null }", "capture-beam", false, "", nullptr },
        { "{ surface: 'glow', snapshotBackground: false, captureMistStartedAt: null }", "glow", false, "", nullptr },
        { "{ surface: 'completion', resultCopied: true }", "completion", false,
            "document.getElementById('completion-copy').click()", { { "method", "copyToClipboard" } } },
        { "{ surface: 'audioDeviceSelect', audioDevices: [{ uid: 'usb-1', name: 'USB microphone', isDefault: false }] }",
            "audio-device-select", false, "document.querySelector('#devices button').click()",
            { { "method", "selectAudioDevice" }, { "value", "usb-1" } } },
        { "{ surface: 'microphoneStartFail' }", "microphone-notice", false,
            "document.getElementById('notice-choose').click()", { { "method", "onSelectMicrophoneTapped" } } },
        { "{ surface: 'dictationFail' }", "microphone-notice", false, "document.getElementById('notice-dismiss').click()",
            { { "method", "onDictationFailDismissed" } } },
    };
    open();
    const auto folder = std::filesystem::canonical(ORVEK_DEVELOPMENT_FRONT_END_DIR);
    view->loadFile(folder / "index.html", folder);
    ASSERT_TRUE(runUntil([&] { return page->finished > 0; }));
    for (const auto& test : cases) {
        SCOPED_TRACE(test.data);
        evaluate("window.receiveProductData(" + test.data + "); true");
        // Lists the ids of the body's direct children that are neither hidden nor scripts. The
        // comparison with a list of one fails when a second part is visible as well as when the
        // expected one is missing.
        EXPECT_EQ(evaluate("Array.from(document.body.children).filter(e => e.tagName !== 'SCRIPT' && !e.hidden).map(e => e.id)").value,
            (ScriptValue { test.shown }));
        // innerText leaves out text that is not rendered, unlike textContent, so a label that is
        // in the document but hidden counts as absent.
        EXPECT_EQ(evaluate("document.body.innerText.includes('Development front end')").value, ScriptValue(test.labelled));
        if (test.click.empty())
            continue;
        // Taken after the state was pushed and before the click, so the request of an earlier case
        // cannot satisfy the wait.
        const auto before = page->messages.size();
        evaluate(test.click + "; true");
        ASSERT_TRUE(runUntil([&] { return postedSince(before, test.posted); })) << test.posted.dump();
    }
}

// A real click (XTest) on a control whose page gets a state between the press and the release:
// WebKit takes no click when the node pressed (a control, or the text inside it) was replaced
// meanwhile, and a state arrives every second while recording. A state that shows the same must
// leave the control and its text in place.
TEST_F(WebKitSurfaceTest, AControlTakesAClickWhenAStateArrivesBetweenItsPressAndRelease)
{
    orvek::testing::X11InputDriver input(server->display());
    // Presses the middle of the control's first text (scrolled into view), runs `between` once the
    // page saw the press, then releases.
    const auto clickWhile = [&](const std::string& control, const std::string& between) {
        // Takes the rectangle of the control's first text node, not of the control, so the press
        // lands on the text itself. The rounded centre is used: a text from x = 10 with a width of
        // 41 gives 30.5, rounded to 31.
        const auto point = evaluate("(e => { e.scrollIntoView({ block: 'center' });"
                                    " const t = document.createTreeWalker(e, NodeFilter.SHOW_TEXT).nextNode();"
                                    " const g = document.createRange(); g.selectNodeContents(t); const r = g.getBoundingClientRect();"
                                    " return [r.left + r.width / 2, r.top + r.height / 2].map(Math.round); })(document.querySelector('"
            + control + "'))")
                               .value.value_or(ScriptValue());
        // A selector that matches nothing makes the script throw, which gives null here and stops
        // with the control's name. The assertion returns only from this lambda; callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to end the test.
        ASSERT_TRUE(point.is_array() && point.size() == 2) << control;
        gint left = 0, top = 0;
        // The page measures from the view's corner while the pointer moves in screen coordinates,
        // so the view's origin is added: with an origin of (100, 50), the page's point (30, 20)
        // becomes (130, 70).
        gdk_window_get_origin(gtk_widget_get_window(view->widget()), &left, &top);
        const auto presses = evaluate("window.presses").value.value_or(ScriptValue());
        input.moveTo(left + point[0].get<int>(), top + point[1].get<int>());
        input.pressButton(1);
        // The press reaches the page through the X server and the web process, some time after the
        // call. Without this wait the new state could be applied before the press, and the case
        // under test would not occur.
        ASSERT_TRUE(evaluateUntil("window.presses", [&](const ScriptValue& now) { return now != presses; })) << control;
        // evaluate() returns only after the page has run the script, so the state is in place
        // before the button is released.
        evaluate(between + "; true");
        input.releaseButton(1);
    };
    // Listens in the capture phase, so it counts a press before the control's own handlers see it
    // and even if they stop the event. As a start script it is installed again for each page
    // loaded.
    const auto countingPresses = UserScript { "window.presses = 0; document.addEventListener('mousedown', () => { window.presses += 1; }, true);" };
    const auto folder = std::filesystem::canonical(ORVEK_DEVELOPMENT_FRONT_END_DIR);

    struct Case {
        std::string data; // the state shown, as script
        std::string next; // the state that arrives while the button is down: the same, a second later
        std::string control; // the control clicked
        nlohmann::json posted; // the request it posts
    };
    // Shared by the state shown and the one that follows, so the two differ only in the elapsed
    // time and a rebuilt row could only come from the page, not from changed data.
    const std::string row = "sessions: [{ id: '0A6C7D3E-0000-4000-8000-000000000001', title: 'First' }]";
    const std::string device = "audioDevices: [{ uid: 'usb-1', name: 'USB microphone', isDefault: false }]";
    const std::vector<Case> cases {
        { "{ surface: 'sessions', recording: true, elapsed: '00:07', " + row + " }",
            "{ surface: 'sessions', recording: true, elapsed: '00:08', " + row + " }", "#toggle", { { "method", "toggle" } } },
        { "{ surface: 'sessions', recording: true, elapsed: '00:09', " + row + " }",
            "{ surface: 'sessions', recording: true, elapsed: '00:10', " + row + " }", "#sessions button",
            { { "method", "select" }, { "value", "0A6C7D3E-0000-4000-8000-000000000001" } } },
        { "{ surface: 'sidebarToggle', sidebarOpen: true }", "{ surface: 'sidebarToggle', sidebarOpen: true }", "#sidebar-toggle",
            { { "method", "toggleSidebar" } } },
        { "{ surface: 'audioDeviceSelect', " + device + " }", "{ surface: 'audioDeviceSelect', " + device + " }", "#devices button",
            { { "method", "selectAudioDevice" }, { "value", "usb-1" } } },
    };
    open({ countingPresses });
    view->loadFile(folder / "index.html", folder);
    ASSERT_TRUE(runUntil([&] { return page->finished > 0; }));
    for (const auto& test : cases) {
        SCOPED_TRACE(test.control + " on " + test.data);
        evaluate("window.receiveProductData(" + test.data + "); true");
        const auto before = page->messages.size();
        ASSERT_NO_FATAL_FAILURE(clickWhile(test.control, "window.receiveProductData(" + test.next + ")"));
        EXPECT_TRUE(runUntil([&] { return postedSince(before, test.posted); })) << test.posted.dump();
    }
    // The permission page is chosen by a start script given when the view is opened, so it needs a
    // new view rather than another pushed state.
    close();

    // The permission page: a kind's "Allow…" while the same permissions are pushed again.
    const nlohmann::json denied { { "microphone",
        { { "kind", "microphone" }, { "state", "denied" }, { "appState", "denied" }, { "executorState", "denied" },
            { "owner", "app" }, { "canRequest", true }, { "requiresRestart", false }, { "diagnostic", nullptr } } } };
    replier->answer = [&](const ScriptValue& body, ScriptReply& reply) {
        // The snapshot keeps saying "denied", and other requests get an answer without a new
        // state, so the button remains and the pushed snapshot shows the same as the page already
        // does.
        if (body.value("method", "") == "snapshot")
            reply.reply(ScriptValue::parse(denied.dump()));
        else
            reply.reply(ScriptValue::parse(R"({"openedSettings": false, "timedOut": false})"));
    };
    open({ countingPresses, { "window.__requiredPermissions=[\"microphone\"];" } });
    view->loadFile(folder / "index.html", folder);
    // `page->finished` is already above zero from the first view, so it cannot tell when this one
    // has loaded. The state's text can: it appears only after the page has asked for the snapshot
    // and shown the reply.
    ASSERT_TRUE(evaluateUntil("document.querySelector('[data-kind=microphone] .kind-state').textContent",
        [](const ScriptValue& state) { return state == ScriptValue("Not allowed"); }));
    ASSERT_NO_FATAL_FAILURE(clickWhile("[data-request=microphone]", "window.receivePermissionSnapshot(" + denied.dump() + ")"));
    EXPECT_TRUE(runUntil([&] {
        // back() must not be called on an empty list, hence the first check. The request has to be
        // the latest one, so the snapshot the page asked for while loading does not count.
        return !replier->bodies.empty() && replier->bodies.back() == nlohmann::json { { "method", "request" }, { "kind", "microphone" } };
    })) << nlohmann::json(replier->bodies).dump();
}

// The settings page shows each shortcut under the names a PC keyboard prints on its keys, whatever
// words the binding was stored with (the defaults' "Control", "double_option" and "Alt Left", the
// page's own "Meta", another front end's "Option" and "Command").
TEST_F(WebKitSurfaceTest, TheSettingsPageNamesShortcutKeysAsThePCKeyboardLabelsThem)
{
    struct Case {
        std::string persisted; // the binding's "persisted" dictionary, as script
        std::string shown;
    };
    // The list covers three rules: a side is moved to the front ("Alt Left" becomes "Left Alt"),
    // modifiers keep their stored order (Command then Option gives "Super + Alt"), and a binding
    // with neither a key nor a double tap reads "None". "Page Up" stays as it is, because "Up" is
    // not a side.
    const std::vector<Case> cases {
        { "{ keyLabel: 'C', modifierLabels: ['Control', 'Shift'] }", "Ctrl + Shift + C" },
        { "{ keyLabel: '', modifierLabels: [], doubleTapKey: 'double_option' }", "Double-tap Alt" },
        { "{ keyLabel: 'Alt Left', modifierLabels: [] }", "Left Alt" },
        { "{ keyLabel: 'K', modifierLabels: ['Control', 'Alt'] }", "Ctrl + Alt + K" },
        { "{ keyLabel: 'Meta Right', modifierLabels: ['Shift'] }", "Shift + Right Super" },
        { "{ keyLabel: 'Space', modifierLabels: ['Meta'] }", "Super + Space" },
        { "{ keyLabel: 'R', modifierLabels: ['Command', 'Option'] }", "Super + Alt + R" },
        { "{ keyLabel: 'Left Option', modifierLabels: [] }", "Left Alt" },
        { "{ keyLabel: 'Control Right', modifierLabels: [] }", "Right Ctrl" },
        { "{ keyLabel: 'Shift Left', modifierLabels: [] }", "Left Shift" },
        { "{ keyLabel: 'Fn', modifierLabels: [] }", "Fn" },
        { "{ modifierLabels: [], doubleTapKey: 'double_command' }", "Double-tap Super" },
        { "{ modifierLabels: [], doubleTapKey: 'double_control' }", "Double-tap Ctrl" },
        { "{ modifierLabels: [], doubleTapKey: 'double_fn' }", "Double-tap Fn" },
        { "{ keyLabel: 'Page Up', modifierLabels: ['Control'] }", "Ctrl + Page Up" },
        { "{ keyLabel: 'F5', modifierLabels: ['Alt', 'Shift'] }", "Alt + Shift + F5" },
        { "{ keyLabel: '', modifierLabels: [] }", "None" },
        { "{}", "None" },
    };
    open();
    const auto folder = std::filesystem::canonical(ORVEK_DEVELOPMENT_FRONT_END_DIR);
    view->loadFile(folder / "index.html", folder);
    ASSERT_TRUE(runUntil([&] { return page->finished > 0; }));
    for (const auto& test : cases) {
        SCOPED_TRACE(test.persisted);
        evaluate("window.receiveProductData({ surface: 'settings', shortcuts: { record: " + test.persisted + " } }); true");
        EXPECT_EQ(evaluate("document.getElementById('shortcut-record').textContent").value, ScriptValue(test.shown));
    }
}

// The settings page's select boxes show their current value legibly in both appearances: the
// text stands out from the box behind it at least as far as small text needs (a contrast ratio
// of 4.5), measured on the pixels the engine drew.
TEST_F(WebKitSurfaceTest, TheSettingsPageSelectBoxesAreLegibleInBothAppearances)
{
    // The relative luminance of an sRGB pixel, and the contrast ratio of two luminances.
    const auto luminance = [](const std::uint8_t* pixel) {
        // Undoes the sRGB curve before the channels are weighted: 0 stays 0 and 255 becomes 1,
        // with a straight piece for the darkest values and a power curve above it. Weighting the
        // raw bytes would give wrong ratios for mid tones.
        const auto linear = [](std::uint8_t channel) {
            const double value = channel / 255.0;
            return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(pixel[0]) + 0.7152 * linear(pixel[1]) + 0.0722 * linear(pixel[2]);
    };
    // The order of the arguments does not matter. Equal luminances give 1, the lowest possible
    // ratio, and white on black gives 1.05 / 0.05 = 21, the highest.
    const auto contrast = [](double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); };

    open();
    const auto folder = std::filesystem::canonical(ORVEK_DEVELOPMENT_FRONT_END_DIR);
    view->loadFile(folder / "index.html", folder);
    ASSERT_TRUE(runUntil([&] { return page->finished > 0; }));
    for (const std::string appearance : { "dark", "light" }) {
        for (const std::string select : { "retention", "appearance" }) {
            SCOPED_TRACE(appearance + " " + select);
            // The page is taller than the 240-pixel view, and the snapshot is the size of the
            // view, so each box is scrolled into sight before it is measured and drawn.
            evaluate("window.receiveProductData({ surface: 'settings', retentionDays: 30, appearance: '" + appearance
                + "' }); document.getElementById('" + select + "').scrollIntoView(); true");
            const auto box = evaluate("(r => [r.left, r.top, r.width, r.height].map(Math.round))(document.getElementById('"
                + select + "').getBoundingClientRect())")
                                 .value.value_or(ScriptValue());
            ASSERT_TRUE(box.is_array() && box.size() == 4) << box.dump();
            const int left = box[0].get<int>();
            const int top = box[1].get<int>();
            const int boxWidth = box[2].get<int>();
            const int boxHeight = box[3].get<int>();
            // The box's page coordinates are used directly as picture coordinates below. This
            // check keeps those reads inside the picture and stops with the numbers when part of
            // the box lies out of view.
            ASSERT_TRUE(left >= 0 && top >= 0 && left + boxWidth <= width && top + boxHeight <= height) << box.dump();

            std::optional<std::vector<std::uint8_t>> png;
            bool done = false;
            view->takePNGSnapshot([&](std::optional<std::vector<std::uint8_t>> bytes, std::optional<std::string>) {
                png = std::move(bytes);
                done = true;
            });
            ASSERT_TRUE(runUntil([&] { return done; }));
            ASSERT_TRUE(png);
            const auto image = images::decode(*png);
            ASSERT_TRUE(image);
            // Rows follow one another without gaps, four bytes to a pixel: in a picture 320 wide,
            // pixel (2, 1) starts at byte (320 + 2) * 4 = 1288. The pointer refers into `image`
            // and is valid only as long as that is.
            const auto pixel = [&](int x, int y) { return &image->pixels[(std::size_t(y) * image->width + std::size_t(x)) * 4]; };

            // The box's own face beside its left edge, then the pixel of its text (the caret at the
            // right end left out) that stands out most from it.
            const double face = luminance(pixel(left + 4, top + boxHeight / 2));
            // Starts at the lowest ratio there is, so a box without visible text, or one too small
            // for the loops to run, stays at 1 and fails.
            double best = 1;
            // The inset of 3 pixels above and below and 6 on the left keeps the border out, which
            // could stand out from the face even if the text did not. The strongest pixel is taken
            // because the edges of letters are blended with the background and would understate
            // the text's colour.
            for (int y = top + 3; y < top + boxHeight - 3; ++y) {
                for (int x = left + 6; x < left + boxWidth - 30; ++x)
                    best = std::max(best, contrast(face, luminance(pixel(x, y))));
            }
            EXPECT_GE(best, 4.5);
        }
    }
}

// The permission page: the kinds its start script names with their states, a request per kind,
// "continue" (whose answer decides), "restart" when a kind asks for it, and the bridge's answers
// and refusals shown.
TEST_F(WebKitSurfaceTest, ThePermissionPageOfTheDevelopmentFrontEndUsesThePermissionBridge)
{
    // `state` is what the system granted and `usable` whether the executor can use it. Granted but
    // not usable is the one combination that sets requiresRestart: detail("microphone", "granted",
    // false) does, while "denied" with false does not.
    const auto detail = [](const std::string& kind, const std::string& state, bool usable) {
        return nlohmann::json { { "kind", kind }, { "state", state }, { "appState", state },
            { "executorState", usable ? "granted" : "denied" }, { "owner", "app" }, { "canRequest", state != "restricted" },
            { "requiresRestart", state == "granted" && !usable }, { "diagnostic", nullptr } };
    };
    nlohmann::json snapshot { { "microphone", detail("microphone", "denied", false) },
        { "screenRecording", detail("screenRecording", "granted", true) },
        { "accessibility", detail("accessibility", "granted", true) } };
    // Stands in for the host's side of the bridge and keeps its state in `snapshot`: a request
    // turns the microphone to granted there, so the reply and a later snapshot agree.
    replier->answer = [&](const ScriptValue& body, ScriptReply& reply) {
        const auto method = body.value("method", "");
        if (method == "snapshot") {
            reply.reply(ScriptValue::parse(snapshot.dump()));
        } else if (method == "request") {
            snapshot["microphone"] = detail("microphone", "granted", true);
            reply.reply(ScriptValue::parse(nlohmann::json { { "detail", snapshot["microphone"] }, { "openedSettings", true },
                { "timedOut", false } }.dump()));
        } else if (method == "continue") {
            reply.reply(false);
        } else {
            // "restart" ends up here as well, which gives the page a refusal to show in the last
            // step.
            reply.fail("Unknown permission operation");
        }
    };
    open({ { "window.__requiredPermissions=[\"accessibility\",\"microphone\",\"screenRecording\"];" },
        { "window.__permissionsOnboarding=true;" } });
    const auto folder = std::filesystem::canonical(ORVEK_DEVELOPMENT_FRONT_END_DIR);
    view->loadFile(folder / "index.html", folder);
    // The page asks for the snapshot by itself while it loads, so the first request recorded has
    // to be that one, before a click.
    ASSERT_TRUE(runUntil([&] { return page->finished > 0 && !replier->bodies.empty(); }));
    EXPECT_EQ(replier->bodies.front(), (nlohmann::json { { "method", "snapshot" } }));
    // Builds one line for each kind from its name and state, with the button's label in brackets
    // if it has one, such as "microphone: Not allowed [Allow…]". One comparison then covers order,
    // state and the presence of a button.
    const std::string kinds = "Array.from(document.querySelectorAll('#permission-kinds [data-kind]')).map(e => e.dataset.kind + ': ' + "
                              "e.querySelector('.kind-state').textContent + (e.querySelector('button') ? ' [' + "
                              "e.querySelector('button').textContent + ']' : ''))";
    ASSERT_TRUE(evaluateUntil(kinds, [](const ScriptValue& value) { return value.dump().find("Not allowed") != std::string::npos; }));
    EXPECT_EQ(evaluate(kinds).value,
        (ScriptValue { "accessibility: Allowed", "microphone: Not allowed [Allow…]", "screenRecording: Allowed" }));
    EXPECT_EQ(evaluate("document.getElementById('permissions-restart').hidden").value, ScriptValue(true));

    evaluate("document.querySelector('[data-request=microphone]').click(); true");
    // Waiting for a text to disappear also succeeds when the script has no value, because null
    // does not contain it. The exact comparison that follows settles what is really shown.
    ASSERT_TRUE(evaluateUntil(kinds, [](const ScriptValue& value) { return value.dump().find("Not allowed") == std::string::npos; }));
    EXPECT_EQ(evaluate(kinds).value, (ScriptValue { "accessibility: Allowed", "microphone: Allowed", "screenRecording: Allowed" }));
    EXPECT_EQ(replier->bodies.back(), (nlohmann::json { { "method", "request" }, { "kind", "microphone" } }));
    EXPECT_EQ(evaluate("document.getElementById('permissions-message').textContent").value,
        ScriptValue("The system settings were opened: allow Orvek there, then come back."));

    // The policy says no: the page says so and stays.
    evaluate("document.getElementById('permissions-continue').click(); true");
    // The request and its effect are awaited separately: the reply travels back to the page after
    // the request was recorded, so the message may change only later.
    ASSERT_TRUE(runUntil([&] { return replier->bodies.back() == nlohmann::json { { "method", "continue" } }; }));
    ASSERT_TRUE(evaluateUntil("document.getElementById('permissions-message').textContent", [](const ScriptValue& text) {
        return text == ScriptValue("Setup cannot finish yet: every permission above must be allowed and usable.");
    }));

    // A pushed state with a kind that needs a restart offers the restart; a refusal is shown.
    evaluate("window.receivePermissionSnapshot(" + nlohmann::json { { "microphone", detail("microphone", "granted", false) } }.dump()
        + "); true");
    EXPECT_EQ(evaluate("document.getElementById('permissions-restart').hidden").value, ScriptValue(false));
    evaluate("document.getElementById('permissions-restart').click(); true");
    ASSERT_TRUE(evaluateUntil("document.getElementById('permissions-message').textContent", [](const ScriptValue& text) {
        // The type is checked first because a missing value arrives as null, from which
        // get<std::string>() would throw. Both ends of the message are tested: the page's own
        // opening words and the reason that came from the bridge.
        return text.is_string() && text.get<std::string>().starts_with("Could not restart Orvek: ")
            && text.get<std::string>().find("Unknown permission operation") != std::string::npos;
    }));
    EXPECT_EQ(replier->bodies.back(), (nlohmann::json { { "method", "restart" } }));
}

TEST_F(WebKitSurfaceTest, TheModulesEngineShowsAPageInTheModulesOwnWidget)
{
    ASSERT_TRUE(module) << moduleError;
    auto moduleEngine = module->makeEngine();
    ASSERT_NE(moduleEngine, nullptr);
    WebViewConfiguration configuration;
    configuration.dataStore = WebViewConfiguration::DataStore::nonPersistent;
    configuration.listeners.push_back({ "product", page });
    auto moduleView = moduleEngine->makeWebView({ { 0, 0 }, { width, height } }, configuration);
    moduleView->setNavigationDelegate(page);
    // The module hands its widget over as an untyped pointer. GTK_IS_WIDGET checks the object's
    // type at run time, which also shows that the module and this executable use the same GTK in
    // the process.
    auto* widget = static_cast<GtkWidget*>(module->nativeWidget(*moduleView));
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(GTK_IS_WIDGET(widget));
    // Stored in the fixture's `window`, so that close() takes it down even if the test ends early.
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_container_add(GTK_CONTAINER(window), widget);
    gtk_widget_show_all(window);
    moduleView->loadFile(surfaceFixtureFolder / "index.html", surfaceFixtureFolder);
    EXPECT_TRUE(runUntil([&] { return page->finished > 0 && page->received("loaded"); }));

    // A view of another engine has no widget of the module's.
    WebEngineModel models;
    // The module has to recognise a view it did not make and answer null; treating it as one of
    // its own would give out a pointer to something that is no widget.
    EXPECT_EQ(module->nativeWidget(*models.makeWebView({ { 0, 0 }, { width, height } }, {})), nullptr);
    // Destroys the window while the module's view still exists, the order used for the fixture's
    // own view. The view, declared after the engine, is then released before it when the test
    // returns.
    close();
}

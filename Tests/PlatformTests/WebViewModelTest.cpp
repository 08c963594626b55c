// The in-process web view: what the product configured, the scripted page's messages with their
// one answer, navigations decided by the delegate, recorded evaluations and snapshots, handler
// removal; and the file URLs the pages are named by.

#include "Platform/Files/FileURL.h"
#include "Platform/Web/WebViewModel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace orvek::platform;
using namespace orvek::platform::web;

namespace {

// Answers "echo" with the body, "fail" with an error; allows only file URLs; counts loads.
class EchoPage final : public ScriptMessageHandler, public NavigationDelegate {
public:
    void didReceive(const ScriptMessage& message, ScriptReply reply) override
    {
        // Recorded before the answer is chosen, so a refused message leaves its frame as well.
        frames.push_back(message.frame);
        if (message.body == "fail")
            reply.fail("refused");
        else
            reply.reply(message.body);
    }
    NavigationPolicy decidePolicy(const NavigationAction& action) override
    {
        // An action without a URL is logged as an empty string and then cancelled. The prefix test
        // is case-sensitive, so only a lowercase file scheme passes.
        asked.push_back(action.url.value_or(""));
        return action.url && action.url->starts_with("file:") ? NavigationPolicy::allow : NavigationPolicy::cancel;
    }
    void didFinishNavigation() override { ++finished; }

    std::vector<FrameInfo> frames;
    std::vector<std::string> asked;
    int finished = 0;
};

} // namespace

class WebViewModelTest : public ::testing::Test {
protected:
    WebViewModelTest()
    {
        WebViewConfiguration configuration;
        configuration.dataStore = WebViewConfiguration::DataStore::nonPersistent;
        configuration.userScripts = { { "window.a=1;" }, { "window.b=2;" } };
        configuration.handlers.push_back({ "echo", page });
        // The engine hands out the general web view type; the cast gets at the model's scripted
        // side, such as postMessage and answerEvaluations.
        view = std::dynamic_pointer_cast<WebViewModel>(engine.makeWebView({}, configuration));
        view->setNavigationDelegate(page);
    }

    std::shared_ptr<EchoPage> page = std::make_shared<EchoPage>();
    WebEngineModel engine;
    std::shared_ptr<WebViewModel> view;
};

TEST_F(WebViewModelTest, ALoadShowsTheFileOnlyWhenTheDelegateAllowsItAndThenFinishes)
{
    // The delegate isn't asked here: the asked list checked at the end holds just the two later
    // URLs.
    EXPECT_EQ(view->finishLoading(), NavigationPolicy::cancel); // nothing loaded yet
    view->loadFile("/srv/page dir/index.html", "/srv/page dir");
    // loadFile only queues the navigation; finishLoading asks the delegate, sets the document URL
    // and reports the finish.
    EXPECT_EQ(page->finished, 0);
    EXPECT_EQ(view->finishLoading(), NavigationPolicy::allow);
    EXPECT_EQ(view->documentURL(), "file:///srv/page%20dir/index.html");
    EXPECT_EQ(page->finished, 1);

    // navigate decides at once, and a refusal leaves the shown document and the finish count as
    // they were.
    EXPECT_EQ(view->navigate("https://example.com/"), NavigationPolicy::cancel);
    EXPECT_EQ(view->documentURL(), "file:///srv/page%20dir/index.html");
    EXPECT_EQ(page->finished, 1);
    EXPECT_EQ(page->asked, (std::vector<std::string> { "file:///srv/page%20dir/index.html", "https://example.com/" }));
    EXPECT_EQ(engine.views().size(), 1U);
    EXPECT_EQ(view->configuration().userScripts.size(), 2U);
}

TEST_F(WebViewModelTest, EachMessageGetsOneAnswerAndARemovedHandlerNone)
{
    view->loadFile("/srv/index.html", "/srv");
    view->finishLoading();
    auto echoed = view->postMessage("echo", { { "method", "snapshot" } });
    ASSERT_TRUE(echoed && echoed->answer);
    EXPECT_EQ(echoed->answer->value, (ScriptValue { { "method", "snapshot" } }));
    EXPECT_FALSE(echoed->answer->error);
    auto refused = view->postMessage("echo", "fail", { false, "file:///srv/frame.html" });
    ASSERT_TRUE(refused && refused->answer);
    EXPECT_EQ(refused->answer->error, "refused");
    EXPECT_EQ(page->frames, (std::vector<FrameInfo> { { true, "file:///srv/index.html" }, { false, "file:///srv/frame.html" } }));

    // A null result means nobody is registered under the name, which differs from a message that
    // was delivered but not answered.
    EXPECT_EQ(view->postMessage("other", 1), nullptr);
    view->removeScriptMessageHandler("echo");
    EXPECT_TRUE(view->handlerNames().empty());
    EXPECT_EQ(view->postMessage("echo", 1), nullptr);

    // A reply kept beyond its message still answers only once.
    ScriptReply reply([](ScriptReply::Answer) { });
    EXPECT_FALSE(reply.isAnswered());
    reply.reply(true);
    EXPECT_TRUE(reply.isAnswered());
}

TEST_F(WebViewModelTest, EvaluationsAndSnapshotsAnswerOnlyWhenTheTestSays)
{
    // The outer vector counts callbacks and the optional holds what each one got, so no call and a
    // call without a value stay apart.
    std::vector<std::optional<ScriptValue>> results;
    view->evaluateJavaScript("window.a");
    view->evaluateJavaScript("document.title", [&](std::optional<ScriptValue> result) { results.push_back(result); });
    std::optional<std::string> snapshotError;
    int snapshots = 0;
    view->takeSnapshot([&](std::optional<images::SharedImage>, std::optional<std::string> error) {
        ++snapshots;
        snapshotError = error;
    });
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(view->pendingSnapshots(), 1U);
    EXPECT_EQ(view->evaluatedScripts(), (std::vector<std::string> { "window.a", "document.title" }));

    view->answerEvaluations(ScriptValue("Permissions"));
    view->answerSnapshots(std::nullopt, std::string("no surface"));
    EXPECT_EQ(results, (std::vector<std::optional<ScriptValue>> { ScriptValue("Permissions") }));
    EXPECT_EQ(snapshots, 1);
    EXPECT_EQ(snapshotError, "no surface");
    // The first answer used up the pending callback, so a second one reaches nobody and the count
    // stays at 1.
    view->answerEvaluations(std::nullopt);
    EXPECT_EQ(results.size(), 1U);
}

TEST_F(WebViewModelTest, ListenersHearMessagesWithoutAnsweringAndResultEvaluationsGetValueOrError)
{
    struct Listener final : ScriptMessageListener {
        // A listener gets no reply object, unlike a handler, so a message it hears stays
        // unanswered.
        void didReceive(const ScriptMessage& message) override { heard.push_back(message.body); }
        std::vector<ScriptValue> heard;
    };
    auto listener = std::make_shared<Listener>();
    WebViewConfiguration configuration;
    configuration.userScripts = { { "window.a=1;" } };
    configuration.handlers.push_back({ "permissions", page });
    configuration.listeners.push_back({ "product", listener });
    auto product = std::dynamic_pointer_cast<WebViewModel>(engine.makeWebView({}, configuration));
    product->loadFile("/srv/index.html", "/srv");
    product->finishLoading();

    auto posted = product->postMessage("product", { { "method", "toggle" } });
    ASSERT_TRUE(posted);
    EXPECT_FALSE(posted->isAnswered());
    EXPECT_EQ(listener->heard, (std::vector<ScriptValue> { { { "method", "toggle" } } }));
    EXPECT_EQ(product->listenerNames(), (std::vector<std::string> { "product" }));
    // The one removal call covers listeners too and goes by name: permissions stays, and the next
    // post returns null without reaching the listener.
    product->removeScriptMessageHandler("product");
    EXPECT_EQ(product->postMessage("product", 1), nullptr);
    EXPECT_EQ(product->handlerNames(), (std::vector<std::string> { "permissions" }));
    EXPECT_EQ(listener->heard.size(), 1U);

    // Both kinds of evaluation complete together; a thrown script reaches only the result kind as an error.
    std::vector<EvaluationResult> results;
    std::vector<std::optional<ScriptValue>> plain;
    // Queues one evaluation of each kind, so that a single answer or failure has to settle both.
    const auto evaluateBoth = [&] {
        product->evaluateJavaScriptForResult("typeof window.receiveProductData === 'function'",
            [&](EvaluationResult result) { results.push_back(std::move(result)); });
        product->evaluateJavaScript("1", [&](std::optional<ScriptValue> result) { plain.push_back(result); });
    };
    evaluateBoth();
    product->answerEvaluations(ScriptValue(true));
    evaluateBoth();
    // The result kind gets { nullopt, "ReferenceError" }; the plain kind has no room for an error
    // and gets a bare nullopt.
    product->failEvaluations("ReferenceError");
    EXPECT_EQ(results, (std::vector<EvaluationResult> { { ScriptValue(true), std::nullopt }, { std::nullopt, "ReferenceError" } }));
    EXPECT_EQ(plain, (std::vector<std::optional<ScriptValue>> { ScriptValue(true), std::nullopt }));
    product->evaluateJavaScriptForResult("1", {}); // a result nobody waits for
    product->answerEvaluations(ScriptValue(1));

    std::vector<std::optional<std::vector<std::uint8_t>>> pngs;
    product->takePNGSnapshot([&](std::optional<std::vector<std::uint8_t>> png, std::optional<std::string>) { pngs.push_back(png); });
    EXPECT_EQ(product->pendingSnapshots(), 1U);
    product->answerPNGSnapshots(std::vector<std::uint8_t> { 0x89, 'P' }, std::nullopt);
    // Nothing is pending any more, so this late error adds no second entry to pngs.
    product->answerPNGSnapshots(std::nullopt, std::string("late"));
    EXPECT_EQ(pngs, (std::vector<std::optional<std::vector<std::uint8_t>>> { std::vector<std::uint8_t> { 0x89, 'P' } }));

    EXPECT_EQ(product->reloadCount(), 0);
    product->removeAllUserScripts();
    // A reload leaves a navigation to finish, and finishLoading below brings back the same file.
    // No delegate was set on this view, so the load is allowed without asking.
    product->reload();
    EXPECT_EQ(product->reloadCount(), 1);
    EXPECT_TRUE(product->configuration().userScripts.empty());
    const UserScript added { "window.again = true;" };
    product->addUserScript(added);
    EXPECT_EQ(product->configuration().userScripts, std::vector<UserScript> { added });
    EXPECT_EQ(product->finishLoading(), NavigationPolicy::allow);
    EXPECT_EQ(product->documentURL(), "file:///srv/index.html");
}

TEST(FileURLTest, PathsRoundTripThroughPercentEncoding)
{
    // #, ? and % would end or alter the path if left bare, so they become %23, %3F and %25; é
    // becomes its two UTF-8 bytes, %C3%A9, and the slashes stay.
    const std::filesystem::path path = "/tmp/a b/#?%é.html";
    const auto url = fileURL(path);
    EXPECT_EQ(url, "file:///tmp/a%20b/%23%3F%25%C3%A9.html");
    EXPECT_EQ(localPathOfFileURL(url), path);
    // The scheme is matched without regard to case, and localhost counts the same as an empty
    // host.
    EXPECT_EQ(localPathOfFileURL("FILE://localhost/srv/x.html"), std::filesystem::path("/srv/x.html"));
    // By default a URL with a fragment is refused, not cut; FileURLSuffix::ignore drops both query
    // and fragment.
    EXPECT_EQ(localPathOfFileURL("file:///srv/x.html#/setup"), std::nullopt);
    EXPECT_EQ(localPathOfFileURL("file:///srv/x.html?a#/setup", FileURLSuffix::ignore), std::filesystem::path("/srv/x.html"));
    // In order: a foreign host, bad hex digits, an encoded NUL that a path can't hold, another
    // scheme, and two URLs with no absolute path.
    for (const char* refused : { "file://host/srv/x.html", "file:///srv/%zz", "file:///srv/%00", "https://x/", "file:", "file:relative" })
        EXPECT_EQ(localPathOfFileURL(refused), std::nullopt) << refused;
}

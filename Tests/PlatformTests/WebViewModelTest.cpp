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
        frames.push_back(message.frame);
        if (message.body == "fail")
            reply.fail("refused");
        else
            reply.reply(message.body);
    }
    NavigationPolicy decidePolicy(const NavigationAction& action) override
    {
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
        view = std::dynamic_pointer_cast<WebViewModel>(engine.makeWebView({}, configuration));
        view->setNavigationDelegate(page);
    }

    std::shared_ptr<EchoPage> page = std::make_shared<EchoPage>();
    WebEngineModel engine;
    std::shared_ptr<WebViewModel> view;
};

TEST_F(WebViewModelTest, ALoadShowsTheFileOnlyWhenTheDelegateAllowsItAndThenFinishes)
{
    EXPECT_EQ(view->finishLoading(), NavigationPolicy::cancel); // nothing loaded yet
    view->loadFile("/srv/page dir/index.html", "/srv/page dir");
    EXPECT_EQ(page->finished, 0);
    EXPECT_EQ(view->finishLoading(), NavigationPolicy::allow);
    EXPECT_EQ(view->documentURL(), "file:///srv/page%20dir/index.html");
    EXPECT_EQ(page->finished, 1);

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
    view->answerEvaluations(std::nullopt);
    EXPECT_EQ(results.size(), 1U);
}

TEST(FileURLTest, PathsRoundTripThroughPercentEncoding)
{
    const std::filesystem::path path = "/tmp/a b/#?%é.html";
    const auto url = fileURL(path);
    EXPECT_EQ(url, "file:///tmp/a%20b/%23%3F%25%C3%A9.html");
    EXPECT_EQ(localPathOfFileURL(url), path);
    EXPECT_EQ(localPathOfFileURL("FILE://localhost/srv/x.html"), std::filesystem::path("/srv/x.html"));
    EXPECT_EQ(localPathOfFileURL("file:///srv/x.html#/setup"), std::nullopt);
    EXPECT_EQ(localPathOfFileURL("file:///srv/x.html?a#/setup", FileURLSuffix::ignore), std::filesystem::path("/srv/x.html"));
    for (const char* refused : { "file://host/srv/x.html", "file:///srv/%zz", "file:///srv/%00", "https://x/", "file:", "file:relative" })
        EXPECT_EQ(localPathOfFileURL(refused), std::nullopt) << refused;
}

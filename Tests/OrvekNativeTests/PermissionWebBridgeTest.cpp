// The permission page's bridge on the scripted page: the start scripts and the view's setup, the
// snapshot, refusals, a request answered once after the refresh, the three ends of "continue",
// "restart", one push per change of the details, teardown, and the confinement to the Renderer
// folder of messages and navigations.

#include "PermissionControllerTestSupport.h"

#include "OrvekNative/Permissions/OrvekPermissionWebView.h"
#include "Platform/Bundle/Bundle.h"
#include "Platform/Files/FileURL.h"
#include "Platform/Web/WebViewModel.h"
#include "TestSupport/FileContents.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace orvek;
using orvek::testing::PermissionControllerFixture;
using platform::fileURL;
using platform::StoredPermission;
using platform::web::NavigationPolicy;
using platform::web::ScriptValue;
using platform::web::UserScript;
using platform::web::WebViewModel;

namespace {

// pushes() cuts this text and the closing bracket off each script to get at the JSON. The "?."
// makes the call do nothing in a page that has not defined the receiver yet.
constexpr const char* pushPrefix = "window.receivePermissionSnapshot?.(";

// Builds one kind's entry as the page receives it. Only executorState depends on `usable`, so a
// permission that is granted but not usable reads "granted" in state and appState and "denied" in
// executorState.
ScriptValue bridgeMember(const std::string& kind, const std::string& state, bool usable, bool canRequest, bool requiresRestart)
{
    return { { "kind", kind }, { "state", state }, { "appState", state }, { "executorState", usable ? "granted" : "denied" },
        { "owner", "app" }, { "canRequest", canRequest }, { "requiresRestart", requiresRestart }, { "diagnostic", nullptr } };
}

} // namespace

// Gives each test a bundle on disk with pages inside and beside the Renderer folder, and a
// scripted web view on it. The order is make(), then show(), then post(); the callbacks record in
// `events` what the bridge set off.
class PermissionWebBridgeTest : public PermissionControllerFixture {
protected:
    PermissionWebBridgeTest()
    {
        // Creates the whole chain of parent folders, which the later writes to the Renderer and
        // Resources folders rely on.
        std::filesystem::create_directories(renderer / "pages");
        orvek::testing::writeText(renderer / "index.html", "<p>Permissions</p>");
        orvek::testing::writeText(renderer / "pages" / "help.html", "<p>Help</p>");
        // A real file just outside the Renderer folder, so when it is refused the reason is its
        // place and not that it is missing.
        orvek::testing::writeText(bundle / "Contents" / "Resources" / "x.html", "<p>Outside</p>");
        // The main bundle is shared by the whole process, so the destructor has to reset it, or a
        // later test would find a bundle whose folder is gone.
        platform::Bundle::setMainBundle(platform::Bundle(bundle, platform::Json::object()));
    }

    // Runs before the members are destroyed, so the bundle is unset while its temporary folder
    // still exists.
    ~PermissionWebBridgeTest() override { platform::Bundle::setMainBundle(std::nullopt); }

    // The view of the current controller, loaded; the first pushes delivered.
    void show()
    {
        OrvekPermissionWebView value { controller, options,
            [this] {
                // Both callbacks note at the moment they run whether the page already had its
                // reply. Afterwards that order could not be told any more, since the message ends
                // up answered either way.
                events.push_back("continue");
                answeredAtAction = pending && pending->isAnswered();
                completedAtAction = controller->completedSetup();
            },
            [this] {
                events.push_back("restart");
                answeredAtAction = pending && pending->isAnswered();
            } };
        coordinator = value.makeCoordinator();
        view = std::dynamic_pointer_cast<WebViewModel>(value.makeView(coordinator, engine));
        ASSERT_TRUE(view);
        // The load of the page goes through the navigation rule as well, so the page itself has to
        // be allowed by it.
        EXPECT_EQ(view->finishLoading(), NavigationPolicy::allow);
        scheduler.runUntilIdle();
    }

    // Posts from the main frame of the page shown and runs what is ready.
    std::shared_ptr<const WebViewModel::PostedMessage> post(ScriptValue body)
    {
        // The message is stored before the main loop runs, because the callbacks look at `pending`
        // while it runs. It is null when the view has no handler of that name.
        pending = view->postMessage("permissions", std::move(body));
        scheduler.runUntilIdle();
        return pending;
    }

    // The snapshots pushed so far.
    std::vector<ScriptValue> pushes() const
    {
        // Treats every script evaluated so far as a push and fails on any other, so it does not
        // suit a test that also runs the render check.
        std::vector<ScriptValue> snapshots;
        for (const auto& script : view->evaluatedScripts()) {
            std::string prefix = pushPrefix;
            EXPECT_TRUE(script.starts_with(prefix) && script.ends_with(")")) << script;
            auto text = script.substr(prefix.size(), script.size() - prefix.size() - 1);
            EXPECT_EQ(ScriptValue::parse(text).dump(), text); // compact
            snapshots.push_back(ScriptValue::parse(text));
        }
        return snapshots;
    }

    // Gives JSON null when there is no value, also when the message was refused, so a refusal
    // cannot pass for an expected snapshot. It uses EXPECT because gtest's ASSERT needs a function
    // that returns void.
    static ScriptValue value(const std::shared_ptr<const WebViewModel::PostedMessage>& message)
    {
        EXPECT_TRUE(message && message->isAnswered());
        if (!message || !message->answer || !message->answer->value)
            return nullptr;
        return *message->answer->value;
    }

    // The counterpart for refusals: an answer without an error gives an empty text, which matches
    // none of the expected messages.
    static std::string error(const std::shared_ptr<const WebViewModel::PostedMessage>& message)
    {
        EXPECT_TRUE(message && message->isAnswered());
        if (!message || !message->answer || !message->answer->error)
            return "";
        return *message->answer->error;
    }

    // The order of the members matters: the paths below are built from the folder, and the engine
    // is declared before the view, so it is destroyed after it.
    orvek::testing::TemporaryDirectory folder;
    const std::filesystem::path bundle = folder / "Setup.app";
    const std::filesystem::path renderer = bundle / "Contents" / "Resources" / "Renderer";
    platform::web::WebEngineModel engine;
    std::shared_ptr<OrvekPermissionWebView::Coordinator> coordinator;
    std::shared_ptr<WebViewModel> view;
    std::shared_ptr<const WebViewModel::PostedMessage> pending;
    std::vector<std::string> events;
    // Written only when an action runs and not reset between rows, so read it only after `events`
    // shows that the action took place.
    bool answeredAtAction = false;
    bool completedAtAction = false;
};

// Makes a new controller and view for each row and compares the complete list of scripts, so an
// added, missing or reordered script fails here.
TEST_F(PermissionWebBridgeTest, TheViewStartsWithItsThreeScriptsAndLoadsTheRendererPage)
{
    struct Row {
        CaptureOptions options;
        bool setupCompleted;
        std::string required;
        std::string onboarding;
    };
    // The row without completed setup has to come first, because nothing in the loop takes a
    // stored completion back. The second option adds screenRecording to the required kinds, and
    // completed setup turns the onboarding flag to false.
    const Row rows[] = {
        { { false, false, false }, false, R"(["accessibility","microphone"])", "true" },
        { { false, true, false }, true, R"(["accessibility","microphone","screenRecording"])", "false" },
    };
    for (const auto& row : rows) {
        options = row.options;
        if (row.setupCompleted)
            storeSetupComplete();
        make();
        show();
        const auto& configuration = view->configuration();
        // Injected at document start, the error listeners are in place before the page's own
        // scripts, so errors during loading are collected as well.
        const std::vector<UserScript> expected {
            { "window.__requiredPermissions=" + row.required + ";", UserScript::InjectionTime::documentStart,
                UserScript::Frames::mainFrameOnly },
            { "window.__permissionsOnboarding=" + row.onboarding + ";", UserScript::InjectionTime::documentStart,
                UserScript::Frames::mainFrameOnly },
            { "window.__renderErrors=[];window.addEventListener('error',e=>window.__renderErrors.push(e.message));"
              "window.addEventListener('unhandledrejection',e=>window.__renderErrors.push(String(e.reason)));",
                UserScript::InjectionTime::documentStart, UserScript::Frames::mainFrameOnly },
        };
        EXPECT_EQ(configuration.userScripts, expected);
        EXPECT_EQ(configuration.dataStore, platform::web::WebViewConfiguration::DataStore::nonPersistent);
        EXPECT_EQ(view->handlerNames(), std::vector<std::string> { "permissions" });
        EXPECT_FALSE(view->drawsBackground());
        EXPECT_EQ(view->navigationDelegate(), coordinator);
        EXPECT_EQ(view->loadedFile(), renderer / "index.html");
        EXPECT_EQ(view->readAccessFolder(), renderer);
        // The coordinator's link to the view has to be locked to be used, so it does not keep the
        // view alive by itself.
        EXPECT_EQ(coordinator->webView.lock(), view);
    }
}

// Each kind stands for another case: restricted can be neither used nor requested, granted but not
// usable asks for a restart, and a kind with no probe result is "unknown" but may be requested.
TEST_F(PermissionWebBridgeTest, TheSnapshotHoldsEveryKindWithItsEightMembers)
{
    // Microphone restricted, screen recording granted but not usable, accessibility never probed.
    store->setRecord(StoredPermission::microphone, { 2, "restricted", {} });
    script.state->unusable = { PermissionKind::screenRecording };
    // Removes the scripted answer instead of setting one, which is what leads to the state
    // "unknown".
    script.state->fresh.erase(PermissionKind::accessibility);
    make();
    show();
    const ScriptValue expected { { "microphone", bridgeMember("microphone", "restricted", false, false, false) },
        { "screenRecording", bridgeMember("screenRecording", "granted", false, true, true) },
        { "accessibility", bridgeMember("accessibility", "unknown", false, true, false) } };
    // Pushed when subscribed and when the load finished; asked for after a refresh.
    EXPECT_EQ(pushes(), (std::vector<ScriptValue> { expected, expected }));
    // Counted after show(), so the increase by 1 belongs to the snapshot request alone: the reply
    // comes from a new probe and not from the last known state.
    const auto probes = script.freshCount();
    EXPECT_EQ(value(post({ { "method", "snapshot" } })), expected);
    EXPECT_EQ(script.freshCount(), probes + 1);
}

// Goes through the checks on the sender, the body, the kind and the method, and then shows that
// none of the refused messages reached the controller.
TEST_F(PermissionWebBridgeTest, MalformedMessagesAreRefusedWithTheirTexts)
{
    make();
    show();
    // The address of the page shown. Rows about the body or the kind use it with the main frame,
    // so their sender is acceptable and only the content can be refused.
    const auto inside = view->documentURL();
    struct Row {
        const char* name;
        ScriptValue body;
        platform::web::FrameInfo frame;
        std::string error;
    };
    // The embedded frame has an allowed address and is refused for not being the main frame; the
    // next three rows are main frames with an address that is not allowed. Kinds are compared with
    // their case, so "Microphone" is not "microphone".
    const Row rows[] = {
        { "embedded frame", { { "method", "snapshot" } }, { false, inside }, "Invalid permission request" },
        { "file outside Renderer", { { "method", "snapshot" } }, { true, fileURL(bundle / "Contents" / "Resources" / "x.html") },
            "Invalid permission request" },
        { "web address", { { "method", "snapshot" } }, { true, "https://example.com/index.html" }, "Invalid permission request" },
        { "no document", { { "method", "snapshot" } }, { true, "" }, "Invalid permission request" },
        { "body not an object", "snapshot", { true, inside }, "Invalid permission request" },
        { "method missing", { { "kind", "microphone" } }, { true, inside }, "Invalid permission request" },
        { "method not text", { { "method", 3 } }, { true, inside }, "Invalid permission request" },
        { "kind in other case", { { "method", "request" }, { "kind", "Microphone" } }, { true, inside }, "Invalid permission kind" },
        { "kind missing", { { "method", "request" } }, { true, inside }, "Invalid permission kind" },
        { "kind not text", { { "method", "request" }, { "kind", 1 } }, { true, inside }, "Invalid permission kind" },
        { "unknown method", { { "method", "reload" } }, { true, inside }, "Unknown permission operation" },
    };
    const auto probes = script.freshCount();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Posts directly instead of through post(), because each row needs its own frame.
        auto message = view->postMessage("permissions", row.body, row.frame);
        scheduler.runUntilIdle();
        EXPECT_EQ(error(message), row.error);
    }
    // Refused messages have no side effects: no new probe, no recorded result and no microphone
    // request.
    EXPECT_EQ(script.freshCount(), probes);
    EXPECT_TRUE(controller->requestResults().empty());
    EXPECT_EQ(store->requestCount(StoredPermission::microphone), 0U);
}

// The reply needs two things in turn, the kind leaving the requesting set and the refresh after it
// ending. Holding the probe pulls them apart so that each is seen alone.
TEST_F(PermissionWebBridgeTest, ARequestIsAnsweredOnceAfterTheKindLeftRequestingAndARefreshEnded)
{
    script.state->fresh[PermissionKind::accessibility] = PermissionState::denied;
    make();
    show();
    auto message = post({ { "method", "request" }, { "kind", "accessibility" } });
    ASSERT_TRUE(controller->requestResults().contains(PermissionKind::accessibility));
    // The outcome is recorded right away, long before the reply, which only hands it on later.
    const auto outcome = controller->requestResults().at(PermissionKind::accessibility);
    // The system's dialog was presented: the guide waits for the settings, which were not opened.
    EXPECT_EQ(outcome, (PermissionController::RequestResult { false, false }));
    EXPECT_EQ(controller->guideKind(), PermissionKind::accessibility);
    EXPECT_FALSE(message->isAnswered());

    // Past the second accessibility stays in requesting: the refresh's probe is held.
    script.state->holdFresh = true;
    script.state->fresh[PermissionKind::accessibility] = PermissionState::granted;
    // The held probe and the new state are set before the clock moves, so the refresh that follows
    // is caught by the hold and will find the kind granted.
    advance(1.1);
    // The first condition is met here and the second is not, so the message still has no answer.
    EXPECT_FALSE(controller->requesting().contains(PermissionKind::accessibility));
    EXPECT_FALSE(message->isAnswered());
    // Probes may be released over several rounds, so the loop answers and runs again until the
    // reply comes. After five turns it gives up, and the check of the value below fails instead of
    // the test hanging.
    for (int turn = 0; turn < 5 && !message->isAnswered(); ++turn) {
        script.answerFresh();
        scheduler.runUntilIdle();
    }
    // The detail as the refresh found it, the outcome as the request recorded it.
    const ScriptValue expected { { "detail", bridgeMember("accessibility", "granted", true, true, false) },
        { "openedSettings", false }, { "timedOut", false } };
    // The detail says granted although the kind was denied when the request was made, so it was
    // read after the refresh and not kept from the start.
    EXPECT_EQ(value(message), expected);
}

// Only the last row finishes setup. Besides the reply it checks the number of pushes and the order
// of storing the completion, calling onContinue and answering.
TEST_F(PermissionWebBridgeTest, ContinueFinishesSetupOnlyWhenEverythingNeededIsReady)
{
    struct Row {
        const char* name;
        bool microphoneGranted;
        PermissionState accessibility;
        bool answer;
        int extraPushes;
        std::vector<std::string> events;
    };
    // With the three pushes of the refresh, the rows expect 4, 3 and 3 pushes in total: only the
    // missing microphone adds one.
    const Row rows[] = {
        { "microphone missing", false, PermissionState::granted, false, 1, {} },
        { "accessibility missing", true, PermissionState::denied, false, 0, {} },
        { "everything ready", true, PermissionState::granted, true, 0, { "continue" } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Both states are set before make(), so the new controller starts from them and not from
        // those of the row before.
        store->setGranted(StoredPermission::microphone, row.microphoneGranted);
        script.state->fresh[PermissionKind::accessibility] = row.accessibility;
        events.clear();
        make();
        show();
        // Taken after show(), so the pushes from subscribing and loading are not counted as part
        // of "continue".
        const auto pushed = view->evaluatedScripts().size();
        auto message = post({ { "method", "continue" } });
        EXPECT_EQ(value(message), row.answer);
        // The refresh writes three details, each pushed; then the push of a refusal, if any.
        EXPECT_EQ(view->evaluatedScripts().size() - pushed, std::size_t(3 + row.extraPushes));
        EXPECT_EQ(events, row.events);
        EXPECT_EQ(controller->completedSetup(), row.answer);
        if (row.answer) {
            // Completion is stored first, then onContinue runs, and only then is the message
            // answered. "restart" does it the other way round.
            EXPECT_TRUE(completedAtAction);
            EXPECT_FALSE(answeredAtAction);
        }
    }
}

// The page has its answer before the callback runs, so whatever onRestart does cannot keep the
// reply back.
TEST_F(PermissionWebBridgeTest, RestartIsAnsweredBeforeOnRestartRuns)
{
    make();
    show();
    EXPECT_EQ(value(post({ { "method", "restart" } })), true);
    EXPECT_EQ(events, std::vector<std::string> { "restart" });
    EXPECT_TRUE(answeredAtAction);
}

TEST_F(PermissionWebBridgeTest, EachChangeOfTheDetailsIsPushedOnceOnALaterTurnUntilTeardown)
{
    make();
    show();
    // Notes at each change how many scripts had been evaluated by then, which is how a push made
    // inside the change would show.
    std::vector<std::size_t> scriptsAtChange;
    auto subscription = controller->observeDetails([&] { scriptsAtChange.push_back(view->evaluatedScripts().size()); });
    const auto before = view->evaluatedScripts().size();
    script.state->fresh[PermissionKind::screenRecording] = PermissionState::denied;
    controller->refresh(PermissionController::Force::yes);
    scheduler.runUntilIdle();
    // One write per kind, each pushed after the change, not inside it.
    ASSERT_EQ(scriptsAtChange.size(), 3U);
    // With 2 scripts before, the three changes may see at most 2, 3 and 4. A push made inside its
    // own change could show up as one more. Fewer is fine, as a push may still be waiting for its
    // turn.
    for (std::size_t index = 0; index < scriptsAtChange.size(); ++index)
        EXPECT_LE(scriptsAtChange[index], before + index);
    auto snapshots = pushes();
    ASSERT_EQ(snapshots.size(), before + 3);
    // Each push carries the whole snapshot with all three kinds, not just the one that changed, so
    // the last one is enough to know the current state.
    EXPECT_EQ(snapshots.back()["screenRecording"]["state"], "denied");
    EXPECT_EQ(snapshots.back().size(), 3U);

    // Teardown has to end both directions: messages from the page and pushes to it.
    OrvekPermissionWebView::dismantleView(*view, *coordinator);
    EXPECT_TRUE(view->handlerNames().empty());
    EXPECT_EQ(view->postMessage("permissions", { { "method", "snapshot" } }), nullptr);
    // The same forced refresh gave three pushes above; now the number of scripts has to stay the
    // same.
    controller->refresh(PermissionController::Force::yes);
    scheduler.runUntilIdle();
    EXPECT_EQ(view->evaluatedScripts().size(), before + 3);
}

// Checks the navigation rule with addresses that look allowed but lead elsewhere, and then the
// message check on its own, as it does not rely on that rule.
TEST_F(PermissionWebBridgeTest, OnlyFilesInsideTheRendererFolderMayBeNavigatedTo)
{
    make();
    show();
    // The link lies inside the Renderer folder and its target outside, so a rule that looked only
    // at the path as written would let it through.
    std::filesystem::create_symlink(bundle / "Contents" / "Resources" / "x.html", renderer / "link.html");
    struct Row {
        std::string url;
        NavigationPolicy policy;
    };
    // A fragment or a ".." that stays inside does no harm. The path "Renderer/../x.html" begins
    // with the folder's own path and still leaves it, so comparing the beginning of the text is
    // not enough. The folder itself and a file that does not exist are refused too.
    const Row rows[] = {
        { fileURL(renderer / "pages" / "help.html"), NavigationPolicy::allow },
        { fileURL(renderer / "index.html") + "#/setup", NavigationPolicy::allow },
        { fileURL(renderer / "pages" / ".." / "index.html"), NavigationPolicy::allow },
        { fileURL(renderer / ".." / "x.html"), NavigationPolicy::cancel },
        { fileURL(bundle / "Contents" / "Resources" / "x.html"), NavigationPolicy::cancel },
        { fileURL(renderer / "link.html"), NavigationPolicy::cancel },
        { fileURL(renderer / "missing.html"), NavigationPolicy::cancel },
        { fileURL(renderer), NavigationPolicy::cancel },
        { "https://example.com/", NavigationPolicy::cancel },
        { "orvek://open", NavigationPolicy::cancel },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(view->navigate(row.url), row.policy);
    }
    // A navigation without any address is refused even in the main frame.
    EXPECT_EQ(coordinator->decidePolicy({ std::nullopt, true }), NavigationPolicy::cancel);
    // A page outside that got shown anyway could still not talk to the bridge.
    auto message = view->postMessage(
        "permissions", { { "method", "restart" } }, { true, fileURL(bundle / "Contents" / "Resources" / "x.html") });
    // The handler is still installed, so the message gets an error as its answer and not a null
    // message as after teardown, and onRestart does not run.
    EXPECT_EQ(error(message), "Invalid permission request");
    EXPECT_TRUE(events.empty());
}

TEST_F(PermissionWebBridgeTest, TheRenderCheckWritesTheTextAndTheImageTwoSecondsAfterTheLoadThenExits)
{
    using Coordinator = OrvekPermissionWebView::Coordinator;
    // The path is the argument right after the flag. With the flag last or absent there is none,
    // and so no check.
    EXPECT_EQ(Coordinator::renderCheckPath({ "OrvekNative", "--snapshot-web", "/tmp/x.png" }), std::filesystem::path("/tmp/x.png"));
    EXPECT_EQ(Coordinator::renderCheckPath({ "OrvekNative", "--snapshot-web" }), std::nullopt);
    EXPECT_EQ(Coordinator::renderCheckPath({ "OrvekNative" }), std::nullopt);

    struct Row {
        std::optional<std::string> snapshotError;
        int status;
    };
    // Runs the check once with a good snapshot and once with an error, which must end with status
    // 0 and status 1.
    for (auto row : { Row { std::nullopt, 0 }, Row { std::string("no surface"), 1 } }) {
        SCOPED_TRACE(row.status);
        // Each row writes to a file of its own, so the second cannot pass by reading what the
        // first one left.
        const auto path = folder / ("render-" + std::to_string(row.status) + ".png");
        std::vector<int> statuses;
        make();
        OrvekPermissionWebView value { controller, options, {}, {} };
        coordinator = value.makeCoordinator();
        // Set before makeView, which starts the load, so the check is ready when loading finishes.
        // The callback only records the status, so the test process goes on, and the virtual clock
        // makes the two seconds exact.
        coordinator->setRenderCheck({ path, [&](int status) { statuses.push_back(status); }, scheduler.clock() });
        view = std::dynamic_pointer_cast<WebViewModel>(value.makeView(coordinator, engine));
        view->finishLoading();
        view->navigate(fileURL(renderer / "pages" / "help.html")); // a second load starts no second check
        advance(1.9);
        // Nothing at 1.9 s and one snapshot at 2.0 s: the two advances together pin the delay.
        EXPECT_EQ(view->pendingSnapshots(), 0U);
        advance(0.1);
        ASSERT_EQ(view->pendingSnapshots(), 1U);
        // The last script is the question to the page for its text, the collected errors and its
        // ready state; the ones before it may be snapshot pushes.
        EXPECT_EQ(view->evaluatedScripts().back(),
            "JSON.stringify({text:document.body.innerText,errors:window.__renderErrors,ready:document.readyState})");

        // The page's reply is written unchanged to a file named after the image with ".json"
        // added, such as render-0.png.json.
        view->answerEvaluations(ScriptValue(R"({"text":"Permissions","errors":[],"ready":"complete"})"));
        EXPECT_EQ(orvek::testing::readText(path.string() + ".json"), R"({"text":"Permissions","errors":[],"ready":"complete"})");
        platform::images::Image image { 2, 1, { 255, 0, 0, 255, 0, 0, 255, 128 } };
        // Even the row with an error hands over an image, and the PNG is expected on disk in both
        // rows; the error changes only the status.
        view->answerSnapshots(platform::images::share(std::move(image)), row.snapshotError);
        EXPECT_EQ(statuses, std::vector<int> { row.status });
        EXPECT_EQ(platform::images::typeOf(platform::files::readFile(path)), platform::images::ImageType::png);
        // Five more seconds would be enough for a check started by the second load to report as
        // well, so a single status shows that there was none.
        advance(5);
        EXPECT_EQ(statuses.size(), 1U);
    }
}

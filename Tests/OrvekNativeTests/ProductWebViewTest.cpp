// The in-window web surface host: creation and the start script, publication and when it counts
// as delivered, the appearance reload, events, navigation confinement, dismantling, the developer
// snapshot and the surface as a node of the view tree. The page is the web view model; the test
// answers its evaluations.

#include "OrvekNative/Web/ProductWebView.h"

#include "AppModelTestSupport.h"

#include "OrvekNative/Bridge/ProductSnapshot.h"
#include "OrvekNative/Shell/ThemePreferences.h"
#include "Platform/AudioEngine/ScriptedAudioPlayer.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Files/FileURL.h"
#include "Platform/Screen/ScreenCaptureModel.h"
#include "Platform/UI/Panel.h"
#include "Platform/Web/WebViewModel.h"

#include <fstream>

namespace orvek {
namespace {

using platform::web::NavigationPolicy;
using platform::web::ScriptValue;
using platform::web::UserScript;
using platform::web::WebViewModel;

// Checks the host of a web surface against a modelled page on which script evaluations stay
// pending until the test answers or fails them, so the test fixes the order of sending, model
// changes and acceptance. make() builds coordinator and view over a Renderer folder on disk and
// keeps the coordinator in the fixture; a second make() replaces it. payload() takes the snapshot
// of the model as it is at that moment, and publication() wraps it in the exact script expected,
// so payload() has to be called while the model holds the state to compare.
class ProductWebViewTest : public testing::AppModelFixture {
protected:
    ProductWebViewTest()
    {
        // The folder lies inside Surface.app, so a surface given this path and one that finds it
        // through the main bundle load the same page.
        std::filesystem::create_directories(renderer);
        std::ofstream(renderer / "index.html") << "<!doctype html><p>Development front end</p>";
        std::ofstream(renderer / "other.html") << "<p>other</p>";
        std::ofstream(folder / "outside.html") << "<p>outside</p>";
        // The owner bundle whose Renderer folder a surface made without a folder loads (not named
        // "Orvek.app", which would look for an outer bundle).
        platform::Bundle::setMainBundle(platform::Bundle(folder / "Surface.app", platform::Json::object()));
    }
    // The main bundle is set through a static function and would outlive this fixture, so it is
    // cleared for the tests that follow.
    ~ProductWebViewTest() override { platform::Bundle::setMainBundle(std::nullopt); }

    static std::string readText(const std::filesystem::path& path)
    {
        const auto bytes = platform::files::readFile(path);
        return { bytes.begin(), bytes.end() };
    }

    ProductWebView value(std::optional<std::string> surface = std::string("sessions"),
        std::optional<Session> session = std::nullopt, std::string appearance = "dark")
    {
        return { model, std::move(session), std::move(surface), std::move(appearance) };
    }

    // Makes the coordinator and the view of `made` over the test's Renderer folder.
    std::shared_ptr<WebViewModel> make(const ProductWebView& made, bool load = true)
    {
        // Replaces the fixture's coordinator, so after a second call the tests work with the
        // newest surface.
        coordinator = made.makeCoordinator();
        auto view = made.makeView(coordinator, engine, std::optional<std::filesystem::path>(renderer));
        auto page = std::static_pointer_cast<WebViewModel>(view);
        // With `load` false the page stays as creation left it. The check is an EXPECT because an
        // ASSERT cannot be used in a function that returns a value.
        if (load) {
            EXPECT_EQ(page->finishLoading(), NavigationPolicy::allow);
        }
        return page;
    }

    // Reads the live model on every call and does not remember earlier results; two calls around a
    // model change give different text.
    std::string payload(const ProductWebView& made) const
    {
        return platform::writeJson(ProductSnapshot::make(*model, made.session, made.surface, made.appearance));
    }

    // The script stores the value in window.__productData before it looks for the receiver. A page
    // without one thus has the data but answers false, and that answer tells the host to send
    // again.
    static std::string publication(const std::string& bytes)
    {
        return "(() => { const value = " + bytes
            + "; window.__productData = value; if (typeof window.receiveProductData !== 'function') return false; "
              "window.receiveProductData(value); return true; })()";
    }

    const std::filesystem::path renderer = folder / "Surface.app" / "Contents" / "Resources" / "Renderer";
    platform::web::WebEngineModel engine;
    std::shared_ptr<ProductWebView::Coordinator> coordinator;
};

TEST_F(ProductWebViewTest, CreationLoadsTheRendererPageWithTheStartScriptAndTheProductListener)
{
    const auto made = value();
    auto page = make(made, false);

    const auto& configuration = page->configuration();
    EXPECT_EQ(configuration.dataStore, platform::web::WebViewConfiguration::DataStore::nonPersistent);
    // The first state is in place before the page's own scripts run. Writing the theme is wrapped
    // in try/catch so that unavailable storage does not raise an error there.
    const UserScript start { "window.__productData=" + payload(made)
            + ";try{localStorage.setItem('orvek.theme',window.__productData.appearance)}catch{}",
        UserScript::InjectionTime::documentStart, UserScript::Frames::mainFrameOnly };
    EXPECT_EQ(configuration.userScripts, std::vector<UserScript> { start });
    // The name is registered as a plain listener and not as a handler with a reply, which is why
    // posted messages stay unanswered.
    EXPECT_EQ(page->listenerNames(), std::vector<std::string> { "product" });
    EXPECT_TRUE(page->handlerNames().empty()) << "the product handler never answers";
    EXPECT_FALSE(page->drawsBackground());
    EXPECT_EQ(page->navigationDelegate(), coordinator);
    EXPECT_EQ(page->loadedFile(), std::filesystem::canonical(renderer / "index.html"));
    EXPECT_EQ(page->readAccessFolder(), std::filesystem::canonical(renderer));
    // The coordinator refers to the view weakly and does not keep it alive; other tests reset this
    // reference to stand for a view that is gone.
    EXPECT_EQ(coordinator->web.lock(), page);
    EXPECT_EQ(coordinator->appearance, "dark");
    // State given by the start script does not count as a delivered publication, so the first
    // ordinary update still sends the snapshot.
    EXPECT_FALSE(coordinator->lastPayload);
    EXPECT_TRUE(page->evaluatedScripts().empty());

    // The page's messages reach the listener, which acts on them and never answers.
    EXPECT_EQ(page->finishLoading(), NavigationPolicy::allow);
    ASSERT_TRUE(model->sidebarOpen.get());
    auto posted = page->postMessage("product", ScriptValue { { "method", "toggleSidebar" } });
    ASSERT_TRUE(posted);
    EXPECT_FALSE(posted->isAnswered());
    EXPECT_FALSE(model->sidebarOpen.get());
}

TEST_F(ProductWebViewTest, AMissingPageLeavesTheSurfaceEmptyWithOneLogLine)
{
    // Removes the page from the one Renderer folder this fixture has, so a surface finds nothing
    // to load whether it is handed the folder or not.
    std::filesystem::remove(renderer / "index.html");
    const auto made = value();
    coordinator = made.makeCoordinator();
    auto page = std::static_pointer_cast<WebViewModel>(
        made.makeView(coordinator, engine, std::optional<std::filesystem::path>(renderer)));
    EXPECT_FALSE(page->loadedFile());
    EXPECT_FALSE(page->drawsBackground());

    auto none = std::static_pointer_cast<WebViewModel>(
        made.makeView(made.makeCoordinator(), engine, std::optional<std::optional<std::filesystem::path>>(std::nullopt)));
    EXPECT_FALSE(none->loadedFile());

    // Counts the log entries of this category over both empty surfaces; the check is a lower
    // bound, not an exact number.
    int lines = 0;
    for (const auto& entry : log->entries()) {
        lines += entry.category == "ProductWebView" ? 1 : 0;
    }
    EXPECT_GE(lines, 1);
    // Publishing into the empty surface is harmless.
    made.updateView(*coordinator);
    // The script is still handed to the view although no page was loaded; it just finds no
    // receiver there.
    EXPECT_EQ(page->evaluatedScripts().size(), 1U);
}

TEST_F(ProductWebViewTest, APublicationCountsOnlyWhenAPageWithItsReceiverTookTheCurrentState)
{
    const auto made = value();
    auto page = make(made);
    const auto first = payload(made);

    // Before the page installed its receiver it answers false: the same state goes again.
    made.updateView(*coordinator);
    ASSERT_EQ(page->evaluatedScripts(), std::vector<std::string> { publication(first) });
    // A false answer means that the page had no receiver yet. lastPayload stays empty, so the next
    // update sends the same state again.
    page->answerEvaluations(false);
    EXPECT_FALSE(coordinator->lastPayload);
    made.updateView(*coordinator);
    EXPECT_EQ(page->evaluatedScripts().size(), 2U);
    // An evaluation that fails is treated like a false answer: nothing is recorded as delivered.
    page->failEvaluations("ReferenceError");
    EXPECT_FALSE(coordinator->lastPayload);
    made.updateView(*coordinator);
    // Just the boolean true confirms delivery; the text "true" does not.
    page->answerEvaluations(ScriptValue("true")); // not the boolean
    EXPECT_FALSE(coordinator->lastPayload);

    // Accepted: an unchanged model evaluates nothing more, unless forced.
    made.updateView(*coordinator);
    page->answerEvaluations(true);
    EXPECT_EQ(coordinator->lastPayload, first);
    // From here lastPayload equals the current snapshot, so the two plain updates are skipped,
    // while the forced one goes out although nothing changed.
    const auto sent = page->evaluatedScripts().size();
    made.updateView(*coordinator);
    made.updateView(*coordinator);
    EXPECT_EQ(page->evaluatedScripts().size(), sent);
    coordinator->publishSnapshot(true);
    EXPECT_EQ(page->evaluatedScripts().size(), sent + 1);
    page->answerEvaluations(true);

    // The model changes between sending and acceptance: nothing is recorded, the newer state goes.
    model->liveText = "Hello";
    made.updateView(*coordinator);
    // Taken before the next model change, so it is the state that was really sent and not the one
    // current at acceptance.
    const auto second = payload(made);
    EXPECT_EQ(page->evaluatedScripts().back(), publication(second));
    model->liveText = "Hello world";
    // The page accepts "Hello" while the model already says "Hello world". Recording the
    // acceptance would be wrong for the current state, so lastPayload keeps the older value and
    // the next update sends the newer text.
    page->answerEvaluations(true);
    EXPECT_EQ(coordinator->lastPayload, first);
    made.updateView(*coordinator);
    EXPECT_EQ(page->evaluatedScripts().back(), publication(payload(made)));
    page->answerEvaluations(true);
    EXPECT_EQ(coordinator->lastPayload, payload(made));

    // A short surface does not see unrelated changes.
    const auto toast = value("copyToast");
    // A new coordinator with its own lastPayload; the publications to the first page do not count
    // for this one.
    auto small = make(toast);
    toast.updateView(*coordinator);
    small->answerEvaluations(true);
    // The snapshot for this surface does not contain the live text, so its payload is unchanged
    // and the count stays at 1.
    model->liveText = "Something else";
    toast.updateView(*coordinator);
    EXPECT_EQ(small->evaluatedScripts().size(), 1U);

    // Without a live view nothing is sent.
    coordinator->web.reset();
    // The toast is part of this surface's snapshot, so an update would be due. That it is not sent
    // is therefore owed to the missing view and not to an unchanged payload.
    model->copyToast = "Copied.";
    toast.updateView(*coordinator);
    EXPECT_EQ(small->evaluatedScripts().size(), 1U);
}

TEST_F(ProductWebViewTest, AnAppearanceChangeReloadsWithANewStartScriptAndPublishesNothing)
{
    auto page = make(value());
    ASSERT_TRUE(ThemePreferences(preferences).save("light", false));
    // bound() reads the appearance from the preferences just saved, while the coordinator was made
    // with "dark".
    const auto light = ProductWebView::bound(model, std::nullopt, std::string("sessions"));
    EXPECT_EQ(light.appearance, "light");
    light.updateView(*coordinator);

    // The reload brings the new state through the start script, so a publication as well would be
    // redundant and is left out.
    EXPECT_EQ(page->reloadCount(), 1);
    EXPECT_TRUE(page->evaluatedScripts().empty());
    EXPECT_EQ(coordinator->appearance, "light");
    // The old start script is replaced, not joined by a second one; otherwise the page would run
    // the stale state as well.
    ASSERT_EQ(page->configuration().userScripts.size(), 1U);
    const auto& source = page->configuration().userScripts.front().source;
    EXPECT_EQ(source, "window.__productData=" + payload(light)
            + ";try{localStorage.setItem('orvek.theme',window.__productData.appearance)}catch{}");
    EXPECT_NE(source.find("\"appearance\":\"light\""), std::string::npos);

    // The same appearance again is an ordinary update.
    light.updateView(*coordinator);
    EXPECT_EQ(page->reloadCount(), 1);
    // The appearance matches now and no publication has been accepted yet, so this update sends
    // the snapshot without another reload.
    EXPECT_EQ(page->evaluatedScripts().size(), 1U);
}

TEST_F(ProductWebViewTest, EventsAreDispatchedAsCustomEventsWithoutWaiting)
{
    auto page = make(value());
    coordinator->dispatch("shortcut-result", ScriptValue { { "id", "record" }, { "ok", true } });
    // The detail is written into the script as a JSON literal, and the order of its keys is part
    // of the expected text.
    EXPECT_EQ(page->evaluatedScripts(),
        std::vector<std::string> {
            "window.dispatchEvent(new CustomEvent('shortcut-result',{detail:{\"id\":\"record\",\"ok\":true}}))" });

    // Text that is not UTF-8 cannot be serialised: nothing is sent.
    coordinator->dispatch("shortcut-native", ScriptValue { { "key", std::string("\xff\xfe") } });
    EXPECT_EQ(page->evaluatedScripts().size(), 1U);
    // The page itself is still held by the test, so its script count can show that an event for a
    // vanished view goes nowhere.
    coordinator->web.reset();
    coordinator->dispatch("shortcut-native", ScriptValue { { "key", "a" } });
    EXPECT_EQ(page->evaluatedScripts().size(), 1U);
}

TEST_F(ProductWebViewTest, NavigationStaysInsideTheRendererFolder)
{
    auto page = make(value());
    struct Row {
        const char* name;
        std::optional<std::string> url;
        NavigationPolicy policy;
    };
    // A fragment does not matter, and other files of the folder are allowed. The path with four
    // ".." climbs from Renderer over Resources, Contents and Surface.app to outside.html, so it is
    // judged by where it ends. A missing file is refused even inside the folder.
    const Row rows[] = {
        { "the page", platform::fileURL(renderer / "index.html") + "#/sessions", NavigationPolicy::allow },
        { "another page of the folder", platform::fileURL(renderer / "other.html"), NavigationPolicy::allow },
        { "a web address", std::string("https://orvek.ai/terms"), NavigationPolicy::cancel },
        { "a file outside the folder", platform::fileURL(folder / "outside.html"), NavigationPolicy::cancel },
        { "out of the folder by ..", platform::fileURL(renderer / ".." / ".." / ".." / ".." / "outside.html"),
            NavigationPolicy::cancel },
        { "a missing file", platform::fileURL(renderer / "missing.html"), NavigationPolicy::cancel },
        { "no address", std::nullopt, NavigationPolicy::cancel },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(coordinator->decidePolicy({ row.url, true }), row.policy);
    }
    // The rows above ask the coordinator directly; this goes through the page and shows that it
    // consults the coordinator as its navigation delegate.
    EXPECT_EQ(page->navigate("https://example.com/"), NavigationPolicy::cancel);
}

TEST_F(ProductWebViewTest, DismantlingStopsTheAudioEndsShortcutEditingAndRemovesTheListener)
{
    auto page = make(value());
    auto player = std::make_shared<platform::ScriptedAudioPlayer>(platform::ScriptedAudioPlayer::Script {}, scheduler.clock());
    coordinator->audio = player;
    ASSERT_TRUE(model->shortcutController);
    // Editing is switched on first, so that the false after dismantling is a real change and not
    // the starting state.
    model->shortcutController->setEditing(true, [](const platform::Json&) {});
    ASSERT_TRUE(model->shortcutController->editing());

    ProductWebView::dismantleView(*page, *coordinator);
    EXPECT_EQ(player->stopCount(), 1);
    EXPECT_FALSE(model->shortcutController->editing());
    EXPECT_TRUE(page->listenerNames().empty());
    // Without the listener there is nobody to take the message, so posting returns null instead of
    // an unanswered message.
    EXPECT_FALSE(page->postMessage("product", ScriptValue { { "method", "toggle" } }));
}

TEST_F(ProductWebViewTest, TheDeveloperSnapshotMeasuresTheImagesAndEndsTheProcess)
{
    const auto out = folder / "product.png";
    struct Row {
        const char* name;
        std::vector<std::string> extra;
        std::string surface;
        bool taken;
        std::optional<ScriptValue> metrics;
        std::optional<std::string> snapshotError;
        std::string metricsText;
        int status;
    };
    // Metrics are kept when the page answers with text; the number 3 or no answer at all gives
    // "{}". Exit status 1 stands for a failed image and 0 for success. With --review-list the
    // "sessions" surface is captured and the "result" surface is not.
    const Row rows[] = {
        { "text metrics", {}, "result", true, ScriptValue("{\"fontReady\":true}"), std::nullopt, "{\"fontReady\":true}", 0 },
        { "no text", {}, "glow", true, ScriptValue(3), std::nullopt, "{}", 0 },
        { "snapshot failed", {}, "result", true, std::nullopt, std::string("no surface"), "{}", 1 },
        { "review list, sessions", { "--review-list" }, "sessions", true, ScriptValue("{}"), std::nullopt, "{}", 0 },
        { "review list, another surface", { "--review-list" }, "result", false, {}, {}, {}, 0 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The loop shares one output path, so files of the previous row are removed; otherwise an
        // old image could satisfy the existence check.
        std::filesystem::remove(out);
        std::filesystem::remove(out.string() + ".metrics.json");
        std::vector<std::string> arguments { "/opt/Orvek/OrvekNative", "--snapshot-product", out.string() };
        arguments.insert(arguments.end(), row.extra.begin(), row.extra.end());
        // The arguments and the exit function are handed over when the model is built, so every
        // row needs a model of its own. The replaced exit notes the status and lets the test
        // process live on.
        auto given = dependencies();
        given.arguments = arguments;
        std::vector<int> exits;
        given.exit = [&exits](int status) { exits.push_back(status); };
        model = makeModel(given);

        auto page = make(value(row.surface));
        // Pins the delay to exactly 2000 ms: nothing has been evaluated after 1999 ms, and the
        // measuring script runs with the next millisecond.
        scheduler.advance(std::chrono::milliseconds(1999));
        EXPECT_TRUE(page->evaluatedScripts().empty());
        scheduler.advance(std::chrono::milliseconds(1));
        if (!row.taken) {
            EXPECT_TRUE(page->evaluatedScripts().empty());
            EXPECT_TRUE(exits.empty());
            continue;
        }
        ASSERT_EQ(page->evaluatedScripts(), std::vector<std::string> { std::string(ProductWebView::measuringScript) });
        // The order is fixed: the metrics are written once the script has answered, then the image
        // is taken, and the process ends last. Ending sooner would lose the image.
        page->answerEvaluations(row.metrics);
        EXPECT_EQ(readText(out.string() + ".metrics.json"), row.metricsText);
        EXPECT_TRUE(exits.empty()) << "the image comes first";
        const std::vector<std::uint8_t> png { 0x89, 'P', 'N', 'G' };
        // Either image bytes or an error is given. With an error no image file appears, although
        // the metrics file has already been written.
        page->answerPNGSnapshots(row.snapshotError ? std::nullopt : std::optional(png), row.snapshotError);
        EXPECT_EQ(exits, std::vector<int> { row.status });
        EXPECT_EQ(std::filesystem::exists(out), !row.snapshotError);
    }
}

TEST_F(ProductWebViewTest, AsANodeOfTheViewTreeTheSurfaceIsMadeShownUpdatedAndDismantled)
{
    auto screens = std::make_shared<platform::ScreenCaptureModel>();
    auto windows = std::make_shared<platform::ApplicationWindows>(screens);
    struct Placement {
        platform::Panel* panel;
        std::string slot;
        std::shared_ptr<platform::web::WebView> view;
    };
    auto placements = std::make_shared<std::vector<Placement>>();
    WebSurfaceHost host;
    // The engine is a member of the fixture, so the shared pointer gets a deleter that does
    // nothing; a normal one would delete an object it does not own.
    host.engine = std::shared_ptr<platform::web::WebEngine>(&engine, [](auto*) {});
    // The list is captured as a shared pointer, so copies of the host function still append to the
    // same list. A null view in an entry means that the slot was emptied.
    host.place = [placements](platform::Panel& panel, const std::string& slot,
                     const std::shared_ptr<platform::web::WebView>& view) { placements->push_back({ &panel, slot, view }); };

    auto panel = std::make_shared<platform::Panel>(windows, platform::ScreenRect { { 0, 0 }, { 520, 68 } });
    // No folder is passed here, so the page comes from the main bundle that the fixture's
    // constructor set.
    auto surface = ProductWebView::makeHostView(host, value());
    ASSERT_TRUE(surface);
    panel->setContentView(surface);
    // The web view is made and placed on display, not earlier, so the engine's list is read after
    // this call.
    panel->display();
    ASSERT_EQ(engine.views().size(), 1U);
    auto page = engine.views().front();
    ASSERT_EQ(placements->size(), 1U);
    EXPECT_EQ(placements->front().panel, panel.get());
    EXPECT_TRUE(placements->front().slot.starts_with("product-web-"));
    EXPECT_EQ(placements->front().view, page);
    EXPECT_EQ(page->loadedFile(), std::filesystem::canonical(renderer / "index.html"));
    EXPECT_TRUE(page->evaluatedScripts().empty()) << "the start script holds the first state";

    // A change of the model rebuilds the host and publishes the new state into the same view.
    model->liveText = "Hello";
    // The change reaches the view tree through scheduled work, which has to run before display()
    // can show the rebuilt host.
    scheduler.runUntilIdle();
    panel->display();
    // Still one view: the rebuilt host takes over the existing web view, so the page is not loaded
    // afresh and receives the new state as a publication.
    EXPECT_EQ(engine.views().size(), 1U);
    ASSERT_FALSE(page->evaluatedScripts().empty());
    EXPECT_NE(page->evaluatedScripts().back().find("\"liveText\":\"Hello\""), std::string::npos);

    // Leaving the tree takes the web view out of its slot and dismantles the surface.
    panel->setContentView(nullptr);
    surface.reset();
    ASSERT_EQ(placements->size(), 2U);
    // The second entry names the same slot with a null view, so the place that was filled is the
    // one emptied; the listener is gone as after a direct dismantleView().
    EXPECT_EQ(placements->back().slot, placements->front().slot);
    EXPECT_FALSE(placements->back().view);
    EXPECT_TRUE(page->listenerNames().empty());
}

} // namespace
} // namespace orvek

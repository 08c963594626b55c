// The in-window message handler: which messages are accepted at all, and the methods whose
// in-window form has rules of its own (surface-bound requests, the setting gate, the microphone
// chooser's fit, shortcut results, the page check of "select", seeking in the saved audio and
// the fixed legal and contact addresses). The page is the web view model; the window application's
// panels, workspace and recovery controller are the recording fixture's models.

#include "OrvekNative/Web/ProductWebView.h"

#include "RecordingTestSupport.h"

#include "CaptureCore/Frames/TranscriptPlayback.h"
#include "OrvekNative/Services/LegalAcceptance.h"
#include "OrvekNative/Shell/MicrophoneRecoveryController.h"
#include "OrvekNative/Web/ProductAddresses.h"
#include "Platform/AudioEngine/ScriptedAudioPlayer.h"
#include "Platform/Files/FileURL.h"
#include "Platform/UI/Panel.h"
#include "Platform/Web/WebViewModel.h"

#include <fstream>

namespace orvek {
namespace {

using platform::web::FrameInfo;
using platform::web::NavigationPolicy;
using platform::web::ScriptValue;
using platform::web::WebViewModel;

// Drives the message handler of a web surface through a modelled page: a test opens a surface with
// open(), sends {method, value} objects with post(), then reads the application model, panels,
// evaluated scripts or opened addresses for the effect. post() talks to the page that open() made,
// so open() has to come first. A second open() replaces coordinator and page but leaves the model
// alone, which lets a test send the same message from different surfaces against one state. post()
// drains the scheduler, so expectations can follow it directly.
class ProductWebViewMessageTest : public testing::RecordingFixture {
protected:
    ProductWebViewMessageTest()
    {
        // The page files are real because acceptance depends on where a path leads. outside.html
        // lies beside Renderer, not in it, so its refusal comes from its place and not from a
        // missing file.
        std::filesystem::create_directories(renderer);
        std::ofstream(renderer / "index.html") << "<p>Development front end</p>";
        std::ofstream(folder / "outside.html") << "<p>outside</p>";
    }

    ~ProductWebViewMessageTest() override
    {
        // This runs before the base fixture is torn down, so model and scheduler still exist. The
        // flags are lowered because a test that stopped early at an ASSERT may have left one of
        // them set.
        player->stop();
        if (model) {
            model->recording = false;
            model->busy = false;
        }
        // Left to member destruction, the page reference would go first, as members die in reverse
        // order of declaration. The explicit resets let go of the coordinator before the page.
        coordinator.reset();
        page.reset();
    }

    // Loads a surface of `surface` (and `session`) over the test's Renderer folder.
    void open(std::string surface, std::optional<Session> session = std::nullopt)
    {
        const ProductWebView value { model, std::move(session), std::move(surface), "dark" };
        coordinator = value.makeCoordinator();
        // Set before the view is made, so that a seek gets the scripted player. The path is noted
        // before the existence check, which makes failed attempts count in `opened` too; a missing
        // file throws, and that is the failure the seek test relies on.
        coordinator->openAudio = [this](const std::filesystem::path& path) -> std::shared_ptr<platform::AudioPlayer> {
            opened.push_back(path);
            if (!std::filesystem::exists(path)) {
                throw std::runtime_error("no such file");
            }
            return player;
        };
        page = std::static_pointer_cast<WebViewModel>(
            value.makeView(coordinator, engine, std::optional<std::filesystem::path>(renderer)));
        // A failed ASSERT returns from this helper alone; the calling test goes on, so later
        // failures in it may stem from this one.
        ASSERT_EQ(page->finishLoading(), NavigationPolicy::allow);
    }

    // Posts {method, value} from the page's main frame and runs what it started.
    void post(const std::string& method, std::optional<ScriptValue> value = std::nullopt)
    {
        // Without a value the body has no "value" key at all, which is a different message from
        // one whose value is null.
        ScriptValue body { { "method", method } };
        if (value) {
            body["value"] = *value;
        }
        // A null result would mean that no "product" listener took the message. Work that the
        // handler scheduled runs before post() returns.
        ASSERT_TRUE(page->postMessage("product", body));
        scheduler.runUntilIdle();
    }

    // The events dispatched to the page so far, as their scripts.
    std::vector<std::string> dispatched(const std::string& event) const
    {
        std::vector<std::string> found;
        for (const auto& script : page->evaluatedScripts()) {
            // The closing quote is part of the prefix, so asking for "shortcut" would not also
            // return the scripts of "shortcut-result".
            if (script.starts_with("window.dispatchEvent(new CustomEvent('" + event + "'")) {
                found.push_back(script);
            }
        }
        return found;
    }

    // Builds the expected script with the same ScriptValue serialisation for the detail, so
    // comparisons cover the whole text without spelling out the JSON by hand.
    static std::string eventScript(const std::string& event, const platform::Json& detail)
    {
        return "window.dispatchEvent(new CustomEvent('" + event + "',{detail:" + ScriptValue(detail).dump() + "}))";
    }

    const std::filesystem::path renderer = folder / "Renderer";
    platform::web::WebEngineModel engine;
    std::shared_ptr<ProductWebView::Coordinator> coordinator;
    std::shared_ptr<WebViewModel> page;
    // Runs on the scheduler's clock, so the playback position depends on test time and not on real
    // time. Every surface opened in one test gets this same player.
    std::shared_ptr<platform::ScriptedAudioPlayer> player = std::make_shared<platform::ScriptedAudioPlayer>(
        platform::ScriptedAudioPlayer::Script { .duration = 10 }, scheduler.clock());
    // Paths asked of openAudio in order, including those that failed to open.
    std::vector<std::filesystem::path> opened;
};

// The first five rows pair a valid body with a bad frame, the other five a bad body with a valid
// frame, so each row can be refused for one reason only. The sidebar starts open, and one accepted
// toggle would close it and fail that row.
TEST_F(ProductWebViewMessageTest, OnlyObjectMessagesWithAStringMethodFromTheRendererMainFrameAreAccepted)
{
    open("sessions");
    // The canonical form matches the address the page is loaded from, even if the temporary folder
    // is reached through a symbolic link.
    const std::string index = platform::fileURL(std::filesystem::canonical(renderer / "index.html"));
    struct Row {
        const char* name;
        ScriptValue body;
        FrameInfo frame;
    };
    const ScriptValue toggle { { "method", "toggleSidebar" } };
    const Row rows[] = {
        { "a sub-frame", toggle, { false, index } },
        { "a page not loaded from a file", toggle, { true, "https://orvek.ai/index.html" } },
        { "a frame without a document", toggle, { true, "" } },
        { "a file outside Renderer", toggle, { true, platform::fileURL(folder / "outside.html") } },
        { "a path out of Renderer", toggle, { true, platform::fileURL(renderer / ".." / "outside.html") } },
        { "an empty body", ScriptValue::object(), { true, index } },
        { "a body that is no object", ScriptValue::array({ "toggleSidebar" }), { true, index } },
        { "a numeric method", ScriptValue { { "method", 13 } }, { true, index } },
        { "no method", ScriptValue { { "value", true } }, { true, index } },
        { "an unknown method", ScriptValue { { "method", "ToggleSidebar" } }, { true, index } },
    };
    for (const auto& row : rows) {
        auto posted = page->postMessage("product", row.body, row.frame);
        ASSERT_TRUE(posted) << row.name;
        EXPECT_FALSE(posted->isAnswered()) << row.name;
        EXPECT_TRUE(model->sidebarOpen.get()) << row.name;
    }

    // The query and fragment do not take part in deciding which file the frame shows, so this
    // address still counts as index.html and the toggle goes through.
    auto posted = page->postMessage("product", toggle, { true, index + "?view=list#top" });
    EXPECT_FALSE(posted->isAnswered()) << "the handler never answers";
    EXPECT_FALSE(model->sidebarOpen.get());
    // toggleSidebar needs no value, and a superfluous one does not make the message invalid.
    post("toggleSidebar", ScriptValue("ignored"));
    EXPECT_TRUE(model->sidebarOpen.get());
}

TEST_F(ProductWebViewMessageTest, LegalAcceptanceIsTakenOnlyFromTheConsentSurface)
{
    // Both the stored record and the live flag are cleared, so a later true can come only from a
    // message of this test.
    preferences->removeObject(LegalAcceptance::key);
    model->legalAccepted = false;

    open("sessions");
    // The value is the one accepted further down, so the refusal here is due to the surface alone.
    post("acceptLegal", ScriptValue("2026-09-14"));
    EXPECT_FALSE(model->legalAccepted.get());
    EXPECT_FALSE(preferences->object(LegalAcceptance::key));

    open("consent");
    // The right surface but a number in place of a string: the same digits are not converted.
    post("acceptLegal", ScriptValue(20260914));
    EXPECT_FALSE(model->legalAccepted.get());
    post("acceptLegal", ScriptValue("2026-09-14"));
    EXPECT_TRUE(model->legalAccepted.get());
    // Reads the acceptance back from the preferences, which shows that it was stored and not just
    // set on the model.
    EXPECT_TRUE(LegalAcceptance::isAccepted(*preferences, scheduler.clock()->date()));
}

TEST_F(ProductWebViewMessageTest, SettingsChangeOnlyWhileNeitherRecordingNorBusy)
{
    open("sessions");
    const auto setting = [](const std::string& key, ScriptValue value) {
        return ScriptValue { { "key", key }, { "value", std::move(value) } };
    };
    ASSERT_EQ(model->appearancePreference(), "dark");
    const bool manual = model->options().manual;
    const auto retention = model->retentionDays();
    // The gate loop tries to set 0, so the starting value must differ from 0 or a change that
    // slipped through would not show.
    ASSERT_NE(retention, 0);
    // Pass 0 raises `recording` alone and pass 1 `busy` alone, which proves that either flag is
    // enough to block a change.
    for (int gate = 0; gate < 2; ++gate) {
        model->recording = gate == 0;
        model->busy = gate == 1;
        post("setting", setting("appearance", "light"));
        post("setting", setting("retentionDays", 0));
        post("setting", setting("manual", !manual));
        EXPECT_EQ(model->appearancePreference(), "dark") << gate;
        EXPECT_EQ(model->retentionDays(), retention) << gate;
        EXPECT_EQ(model->options().manual, manual) << gate;
    }
    model->recording = false;
    model->busy = false;

    // With the gate open the value itself is still checked: the spelling is case-sensitive, and a
    // setting without a value is dropped.
    post("setting", setting("appearance", "Light"));
    post("setting", ScriptValue { { "key", "appearance" } });
    EXPECT_EQ(model->appearancePreference(), "dark");
    post("setting", setting("appearance", "light"));
    EXPECT_EQ(model->appearancePreference(), "light");
    // The surface bound to the preference reloads with it and publishes nothing meanwhile.
    const auto scripts = page->evaluatedScripts().size();
    // bound() takes the appearance from the preference, now "light", while the coordinator still
    // holds "dark". That difference makes updateView reload the page, and the unchanged script
    // count shows that no publication went out beside it.
    ProductWebView::bound(model, std::nullopt, "sessions").updateView(*coordinator);
    EXPECT_EQ(page->reloadCount(), 1);
    EXPECT_EQ(coordinator->appearance, "light");
    EXPECT_EQ(page->evaluatedScripts().size(), scripts);

    // 5 is refused and 0 taken, so the retention is held to certain values and not to any whole
    // number.
    post("setting", setting("retentionDays", 5));
    EXPECT_EQ(model->retentionDays(), retention);
    post("setting", setting("retentionDays", 0));
    EXPECT_EQ(model->retentionDays(), 0);
    post("setting", setting("aiSummary", false));
    EXPECT_FALSE(model->aiOptions().summary);
    // A string is not read as a boolean here, so the setting stays on. shortcutEditing differs: it
    // treats a non-boolean as false.
    post("setting", setting("showStrokeNumbers", "no"));
    EXPECT_TRUE(model->showStrokeNumbers());
}

TEST_F(ProductWebViewMessageTest, TheMicrophoneChooserFitsOnlyWhileChoosingWithAPanel)
{
    open("audioDeviceSelect");
    auto& recovery = *model->microphoneRecovery;
    // With no panel up the request is dropped; it does not create one.
    post("fitAudioDeviceSelect", ScriptValue { { "height", 300 } });
    EXPECT_FALSE(recovery.panel());

    post("onDictationFailDismissed");
    // Puts up the failure panel, which is not yet the chooser. Its frame is kept to show that a
    // fit request leaves it alone until the user goes on to choose.
    recovery.show(*model, false, true);
    const auto failure = recovery.panel()->frame();
    post("fitAudioDeviceSelect", ScriptValue { { "height", 300 } });
    EXPECT_EQ(recovery.panel()->frame(), failure) << "not choosing";

    post("onSelectMicrophoneTapped");
    ASSERT_TRUE(recovery.selecting());
    ASSERT_TRUE(recovery.panel());
    // The origin is kept so that the expectations below also prove that fitting resizes the panel
    // without moving it.
    const auto origin = recovery.panel()->frame().origin;
    post("fitAudioDeviceSelect", ScriptValue { { "height", 300 } });
    // The height is held within bounds: a request for 300 ends at 112, and the request for 10
    // below ends at 28. The width stays 244 both times.
    EXPECT_EQ(recovery.panel()->frame(), (platform::ScreenRect { origin, { 244, 112 } }));
    post("fitAudioDeviceSelect", ScriptValue { { "height", 10 } });
    EXPECT_EQ(recovery.panel()->frame(), (platform::ScreenRect { origin, { 244, 28 } }));
    // Neither a height given as text nor a bare number is a valid request, so the frame keeps the
    // 28 from before.
    post("fitAudioDeviceSelect", ScriptValue { { "height", "300" } });
    post("fitAudioDeviceSelect", ScriptValue(300));
    EXPECT_EQ(recovery.panel()->frame(), (platform::ScreenRect { origin, { 244, 28 } }));

    post("onAudioDeviceSelectDismissed");
    EXPECT_FALSE(recovery.panel());
}

TEST_F(ProductWebViewMessageTest, OnlyTheCompletionSurfaceOfItsSessionResizesTheResultPanel)
{
    Session session(scheduler.clock()->date());
    session.state = "processing";
    store->create(session);
    model->showResult(session);
    ASSERT_TRUE(model->resultPanel);
    // The panel exists but is not shown yet. This frame is the baseline for the three refused
    // requests: wrong surface, completion without a session, and a height given as text.
    const auto hidden = model->resultPanel->frame();

    open("sessions", session);
    post("resize", ScriptValue { { "height", 100 } });
    open("completion");
    post("resize", ScriptValue { { "height", 100 } });
    open("completion", session);
    post("resize", ScriptValue { { "height", "100" } });
    EXPECT_EQ(model->resultPanel->frame(), hidden);
    EXPECT_FALSE(model->resultPanel->isVisible());

    // An unusable width does not spoil the request: the panel keeps its old width, takes the
    // height 100 and becomes visible.
    post("resize", ScriptValue { { "height", 100 }, { "width", "wide" } });
    EXPECT_EQ(model->resultPanel->frame().size, (platform::ScreenSize { hidden.size.width, 100 }));
    EXPECT_TRUE(model->resultPanel->isVisible());
    post("resize", ScriptValue { { "height", 100 }, { "width", 300 } });
    EXPECT_EQ(model->resultPanel->frame().size, (platform::ScreenSize { 300, 100 }));
    model->dismissResult();
}

TEST_F(ProductWebViewMessageTest, ShortcutRequestsAdvanceTheRevisionAndReportTheirOutcomeToThisSurface)
{
    open("settings");
    // A request without an id, or one that is no object, is dropped before it counts: no result
    // event, and the revision stays 0.
    post("shortcut", ScriptValue { { "request", 3 } });
    post("shortcut", ScriptValue("record"));
    EXPECT_TRUE(dispatched("shortcut-result").empty());
    EXPECT_EQ(model->shortcutRevision.get(), 0);

    // An unknown id does count as a request. The revision goes to 1, and the result repeats
    // request 7 so that the page can match the answer to its question.
    post("shortcut", ScriptValue { { "id", "nonsense" }, { "request", 7 } });
    EXPECT_EQ(dispatched("shortcut-result"),
        std::vector<std::string> { eventScript("shortcut-result",
            platform::Json { { "request", 7 }, { "error", "Choose a different shortcut." } }) });
    EXPECT_EQ(model->shortcutRevision.get(), 1);

    // No request number is sent, so the result carries 0; the empty error text means success. The
    // revision moves to 2, one step per handled request whatever its outcome.
    post("shortcut",
        ScriptValue { { "id", "record" }, { "key", "KeyK" }, { "modifiers", { "control", "alt" } },
            { "persisted", { { "keyLabel", "K" } } } });
    EXPECT_EQ(dispatched("shortcut-result").back(),
        eventScript("shortcut-result", platform::Json { { "request", 0 }, { "error", "" } }));
    EXPECT_EQ(model->shortcutRevision.get(), 2);
}

TEST_F(ProductWebViewMessageTest, ShortcutEditingMakesTheSurfacesWindowKeyAndEndsWithFalse)
{
    open("settings");
    auto panel = std::make_shared<platform::Panel>(windows, platform::ScreenRect { { 0, 0 }, { 400, 300 } });
    // The handler makes this window key, so the coordinator has to know it before editing starts.
    coordinator->window = panel;
    ASSERT_FALSE(panel->isKeyWindow());

    // Ending an edit that was not running must not pull the keyboard focus to this window.
    post("shortcutEditing", ScriptValue(false));
    EXPECT_FALSE(panel->isKeyWindow());
    EXPECT_FALSE(model->shortcutController->editing());
    post("shortcutEditing", ScriptValue(true));
    EXPECT_TRUE(panel->isKeyWindow());
    EXPECT_TRUE(model->shortcutController->editing());
    post("shortcutEditing", ScriptValue("true"));
    EXPECT_FALSE(model->shortcutController->editing()) << "anything but a boolean reads as false";
    panel->close();
}

TEST_F(ProductWebViewMessageTest, SelectionNeedsASessionOfTheCurrentPageAndToggleWaitsWhileBusy)
{
    // One session per page, so of the two stored sessions one is known to the store but absent
    // from the model's current list.
    model->sessionPageSize = 1;
    Session older(scheduler.clock()->date());
    store->create(older);
    // Gives the two sessions different dates, so their order is not left to a tie.
    scheduler.advance(std::chrono::seconds(5));
    Session newer(scheduler.clock()->date());
    store->create(newer);
    model->reload();
    scheduler.runUntilIdle();
    ASSERT_EQ(model->sessions.get().size(), 1U);
    const auto shown = model->sessions.get().front().id;
    // Works out the hidden session from what is shown, so the test does not depend on the sort
    // direction.
    const auto other = shown == newer.id ? older.id : newer.id;

    open("sessions");
    // This session exists in the store; it is refused because it is not on the current page.
    post("select", ScriptValue(other.uuidString()));
    post("select", ScriptValue("not an identifier"));
    EXPECT_FALSE(model->selection.get());
    post("select", ScriptValue(shown.uuidString()));
    EXPECT_EQ(model->selection.get(), shown);

    int toggles = 0;
    // The callback refers to a local counter, so it is cleared at the end, before the counter goes
    // out of scope.
    model->onToggle = [&toggles] { ++toggles; };
    model->busy = true;
    post("toggle");
    EXPECT_EQ(toggles, 0);
    model->busy = false;
    post("toggle");
    EXPECT_EQ(toggles, 1);
    model->onToggle = nullptr;
}

TEST_F(ProductWebViewMessageTest, SeekOpensTheSavedAudioOnceAndRetriesAfterAFailure)
{
    Session session(scheduler.clock()->date());
    // The saved audio begins 1.5 seconds into the session, so a session time has to be reduced by
    // this offset to get a position in the file.
    session.audioOffset = 1.5;
    store->create(session);
    const auto file = store->directory(session.id) / "audio.caf";

    open("sessions");
    post("seek", ScriptValue(3));
    EXPECT_TRUE(opened.empty()) << "no surface session";

    open("review", session);
    // A negative time, text, a boolean and a missing value are all turned away before the file is
    // opened, so `opened` stays empty.
    post("seek", ScriptValue(-1));
    post("seek", ScriptValue("3"));
    post("seek", ScriptValue(true));
    post("seek");
    EXPECT_TRUE(opened.empty());

    // audio.caf does not exist yet, so opening throws. The attempt is recorded, the user gets a
    // message, and no player is kept, which leaves the way free for another try.
    post("seek", ScriptValue(3));
    EXPECT_EQ(opened, std::vector<std::filesystem::path> { file });
    EXPECT_EQ(model->message(), "Could not play this session's saved audio.");
    EXPECT_FALSE(coordinator->audio);

    // The content does not matter, since the test's openAudio checks existence and then hands out
    // the scripted player.
    std::ofstream(file) << "audio";
    model->setMessage("");
    post("seek", ScriptValue(3));
    EXPECT_EQ(opened.size(), 2U) << "the next seek tries again";
    EXPECT_EQ(coordinator->audio, player);
    EXPECT_EQ(model->message(), "");
    // Session time 3 minus the offset 1.5 gives file position 1.5.
    EXPECT_DOUBLE_EQ(player->currentTime(), 1.5);
    EXPECT_EQ(player->playCount(), 1);

    // Kept for later seeks; before the audio begins the file plays from its start.
    post("seek", ScriptValue(0));
    // Still two attempts: the player of the earlier seek is reused. Session time 0 minus 1.5 would
    // be -1.5, which is held at 0.
    EXPECT_EQ(opened.size(), 2U);
    EXPECT_DOUBLE_EQ(player->currentTime(), 0);
    post("pause");
    EXPECT_EQ(player->pauseCount(), 1);
    EXPECT_FALSE(player->isPlaying());
}

TEST_F(ProductWebViewMessageTest, OnlyTheFourFixedAddressesAreOpenedEachByItsOwnMethod)
{
    open("consent");
    const std::string contact = std::string("mailto:") + AppModel::supportEmail;
    EXPECT_EQ(productAddresses::contact, contact);
    EXPECT_EQ(productAddresses::support, contact);
    // Addresses are compared as exact text. A trailing slash, a scheme in capitals or an added
    // query is enough for a refusal, and so is a valid address sent through the other method.
    post("openLegalDocument", ScriptValue("https://orvek.ai/terms/"));
    post("openLegalDocument", ScriptValue("HTTPS://orvek.ai/terms"));
    post("openLegalDocument", ScriptValue(contact));
    post("openLegalContact", ScriptValue("https://orvek.ai/privacy"));
    post("openLegalContact", ScriptValue(contact + "?subject=Hi"));
    EXPECT_TRUE(workspace->openedURLs().empty());

    post("openLegalDocument", ScriptValue("https://orvek.ai/terms"));
    post("openLegalDocument", ScriptValue("https://orvek.ai/privacy"));
    post("openLegalContact", ScriptValue(contact));
    // The full list is compared, so it also shows that none of the refused requests above was
    // opened late.
    EXPECT_EQ(workspace->openedURLs(),
        (std::vector<std::string> { "https://orvek.ai/terms", "https://orvek.ai/privacy", contact }));
}

TEST_F(ProductWebViewMessageTest, SurfaceSessionActionsWithoutASessionDoNothingAndShortcutSettingsOpen)
{
    open("sessions");
    // Without a surface session there is nothing to copy, and the request ends silently: neither a
    // toast nor an error message appears.
    post("copyToClipboard");
    post("copyImages");
    EXPECT_TRUE(model->copyToast.get().empty());
    EXPECT_EQ(model->message(), "");

    post("showRecordingShortcutSettings");
    EXPECT_TRUE(model->showingSettings.get());
    EXPECT_FALSE(model->shortcutSettingsRequest.get().empty());
}

} // namespace
} // namespace orvek

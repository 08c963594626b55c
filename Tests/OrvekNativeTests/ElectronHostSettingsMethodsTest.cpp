// The Electron host's settings, shortcut, update and shutdown methods: the "setting" matrix with
// its refusals and silently ignored values, the shortcut result event and revision, the install
// preparation's refusals and the navigation methods.

#include "OrvekNative/Bridge/ElectronHost.h"

#include "ElectronHostTestSupport.h"
#include "ElectronTestShell.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace orvek {
namespace {

using platform::Json;

// Adds to the command fixture what the settings tests share: a cleanup that leaves the model idle,
// a filter for written events, and one comparable value of all the settings a request may touch.
class ElectronHostSettingsMethodsTest : public testing::ElectronHostCommandFixture {
protected:
    // Runs before the base fixture is destroyed, so the model and scheduler are still there. A
    // test may leave recording set or task entries behind, even after a failed assertion. Both are
    // dropped first, and then whatever is still queued is run to its end.
    ~ElectronHostSettingsMethodsTest() override
    {
        model->recording = false;
        model->processingTasks.clear();
        scheduler.runUntilIdle();
    }

    // The values of the events named `name` written so far.
    std::vector<Json> events(const std::string& name) const
    {
        // Replies carry no "event", so the empty default keeps them out of the result. The values
        // stay in the order they were written, and an event that was not sent gives an empty
        // vector.
        std::vector<Json> found;
        for (const auto& line : written) {
            auto object = platform::parseJson(line);
            if (object.value("event", "") == name) {
                found.push_back(object["value"]);
            }
        }
        return found;
    }

    // Every setting the method can change, in one comparable value.
    Json settings() const
    {
        // The appearance comes from the host and the rest from the model. Comparing the whole
        // object rather than one field also catches a request that changes a setting it did not
        // name.
        return Json {
            { "appearance", host->appearance() },
            { "aiCleanup", model->aiOptions().cleanup },
            { "aiSummary", model->aiOptions().summary },
            { "automatic", model->options().automatic },
            { "manual", model->options().manual },
            { "gestures", model->options().gestures },
            { "showStrokeNumbers", model->showStrokeNumbers() },
            { "retentionDays", model->retentionDays() },
        };
    }
};

TEST_F(ElectronHostSettingsMethodsTest, SettingChangesOnlyAcceptedValuesOfKnownKeys)
{
    // Both options start on and retention starts at 7, so that a wrongly accepted value would
    // show: "aiCleanup" 0 read as false, or retention 5, would change the settings.
    model->setAIOptions({ true, true });
    model->setRetentionDays(7);
    struct Case {
        std::string name;
        Json value;
        Json reply;
        // The settings' changes: keys of settings() and their new values.
        Json changes;
    };
    // The rows show three outcomes. An accepted value answers true and changes its setting; a
    // known key with a missing, mistyped or unlisted value answers true and changes nothing; an
    // unknown or non-string key, or a value that is no object, answers false. Appearance is the
    // exception: "Dark" is refused with false, while retention 5 is ignored with true. The rows
    // share one model, so the string "1" must leave the 30 set by the row before it.
    const std::vector<Case> cases {
        { "appearance dark", { { "key", "appearance" }, { "value", "dark" } }, true, { { "appearance", "dark" } } },
        { "appearance Dark", { { "key", "appearance" }, { "value", "Dark" } }, false, Json::object() },
        { "retention 5", { { "key", "retentionDays" }, { "value", 5 } }, true, Json::object() },
        { "retention 0", { { "key", "retentionDays" }, { "value", 0 } }, true, { { "retentionDays", 0 } } },
        { "retention 30.0", { { "key", "retentionDays" }, { "value", 30.0 } }, true, { { "retentionDays", 30 } } },
        { "retention \"1\"", { { "key", "retentionDays" }, { "value", "1" } }, true, Json::object() },
        { "aiCleanup without value", { { "key", "aiCleanup" } }, true, Json::object() },
        { "aiSummary false", { { "key", "aiSummary" }, { "value", false } }, true, { { "aiSummary", false } } },
        { "aiCleanup 0", { { "key", "aiCleanup" }, { "value", 0 } }, true, Json::object() },
        { "manual false", { { "key", "manual" }, { "value", false } }, true, { { "manual", false } } },
        { "gestures false", { { "key", "gestures" }, { "value", false } }, true, { { "gestures", false } } },
        { "automatic false", { { "key", "automatic" }, { "value", false } }, true, { { "automatic", false } } },
        { "showStrokeNumbers", { { "key", "showStrokeNumbers" }, { "value", true } }, true,
            { { "showStrokeNumbers", true } } },
        { "unknown key", { { "key", "theme" }, { "value", "dark" } }, false, Json::object() },
        { "key in another case", { { "key", "Manual" }, { "value", true } }, false, Json::object() },
        { "key not a string", { { "key", 1 }, { "value", true } }, false, Json::object() },
        { "no object", "appearance", false, Json::object() },
    };
    for (const auto& entry : cases) {
        // Taken before the call, so the expectation is the state left by the earlier rows plus
        // this row's changes. With empty changes the loop below does nothing, and the comparison
        // demands that the request left everything alone.
        auto expected = settings();
        for (const auto& [key, changed] : entry.changes.items()) {
            expected[key] = changed;
        }
        EXPECT_EQ(call("setting", entry.value), entry.reply) << entry.name;
        EXPECT_EQ(settings(), expected) << entry.name;
    }
}

TEST_F(ElectronHostSettingsMethodsTest, OnlyTheAppearanceChangesWhileRecordingOrBusy)
{
    // The first pass has recording on and busy off, the second the reverse, so each flag has to
    // block the change by itself.
    for (bool recording : { true, false }) {
        model->recording = recording;
        model->busy = !recording;
        const auto before = settings();
        // Sends the opposite of the current value, because sending the same one would leave the
        // settings equal even if the request had been accepted.
        EXPECT_EQ(call("setting", Json { { "key", "manual" }, { "value", !model->options().manual } }), Json(false));
        EXPECT_EQ(call("setting", Json { { "key", "theme" } }), Json(false));
        EXPECT_EQ(settings(), before);
        // The passes use different values, so the second has to replace "light" with "system" and
        // cannot succeed on what the first one left.
        const std::string appearance = recording ? "light" : "system";
        EXPECT_EQ(call("setting", Json { { "key", "appearance" }, { "value", appearance } }), Json(true));
        EXPECT_EQ(host->appearance(), appearance);
    }
    // The fixture's destructor resets recording but not busy, so the test has to do it.
    model->busy = false;
}

TEST_F(ElectronHostSettingsMethodsTest, ShortcutEditsAlwaysAnswerTrueAndReportTheirOutcomeInTheEvent)
{
    // Without an "id", or with a value that is no object, the request is refused outright: the
    // reply is false, no event is written and the revision stays at 0.
    EXPECT_EQ(call("shortcut", Json { { "request", 3 } }), Json(false));
    EXPECT_EQ(call("shortcut", Json("record")), Json(false));
    EXPECT_TRUE(events("shortcut-result").empty());
    EXPECT_EQ(model->shortcutRevision.get(), 0);

    // Each pair is a request and the event expected for it. An unknown id and a plain KeyC without
    // modifiers are both turned down with the same message, and the accepted edit reports an empty
    // error. "request" is echoed as it came, even when it is an object, and becomes 0 when absent.
    const std::vector<std::pair<Json, Json>> cases {
        { Json { { "id", "nonsense" }, { "request", 7 } },
            Json { { "request", 7 }, { "error", "Choose a different shortcut." } } },
        { Json { { "id", "record" }, { "key", "KeyC" } },
            Json { { "request", 0 }, { "error", "Choose a different shortcut." } } },
        { Json { { "id", "record" }, { "request", { { "n", "x" } } }, { "key", "KeyK" },
              { "modifiers", { "control", "alt" } }, { "persisted", { { "keyLabel", "K" } } } },
            Json { { "request", { { "n", "x" } } }, { "error", "" } } },
    };
    std::int64_t revision = 0;
    for (const auto& [value, event] : cases) {
        // Leaves just this row's event for the comparison below, which expects exactly one.
        written.clear();
        EXPECT_EQ(call("shortcut", value), Json(true)) << value;
        EXPECT_EQ(events("shortcut-result"), std::vector<Json> { event }) << value;
        // The revision goes up by one for rejected edits too: 1 and 2 after the two errors, 3
        // after the accepted one.
        EXPECT_EQ(model->shortcutRevision.get(), ++revision) << value;
    }
}

TEST_F(ElectronHostSettingsMethodsTest, InstallPreparationIsRefusedWhileWorkRuns)
{
    Session session = storedSession();
    // The task body does nothing. What the test needs is an entry in processingTasks under the
    // session's id.
    model->processingTasks.emplace(session.id,
        platform::Task<void>::spawn(platform::mainExecutor(), []() -> platform::Awaitable<void> { co_return; }));
    EXPECT_EQ(call("prepareForInstall"), Json(false));
    EXPECT_FALSE(model->hostPreparingToQuit);
    // Stops the test if the entry is gone, since at() below would throw. The refusal must leave
    // the task in place and uncancelled.
    ASSERT_TRUE(model->processingTasks.contains(session.id));
    EXPECT_FALSE(model->processingTasks.at(session.id).isCancelled());
    // Emptied so that the next two refusals can come only from busy and then from recording, each
    // set alone.
    model->processingTasks.clear();

    model->busy = true;
    EXPECT_EQ(call("prepareForInstall"), Json(false));
    model->busy = false;
    model->recording = true;
    EXPECT_EQ(call("prepareForInstall"), Json(false));
    model->recording = false;
    EXPECT_FALSE(model->hostPreparingToQuit);

    // With no task, busy or recording left, the same call is accepted and marks the model as
    // preparing to quit.
    EXPECT_EQ(call("prepareForInstall"), Json(true));
    EXPECT_TRUE(model->hostPreparingToQuit);
}

TEST_F(ElectronHostSettingsMethodsTest, NavigationAndNoticeMethods)
{
    Session session = storedSession();
    // The id travels as its UUID string and has to come back as the same session in the model.
    // Selecting a session also leaves the sidebar closed.
    EXPECT_EQ(call("select", Json { { "sessionID", session.id.uuidString() } }), Json(true));
    EXPECT_EQ(model->selection.get(), session.id);
    EXPECT_FALSE(model->sidebarOpen.get());

    EXPECT_EQ(call("settings"), Json(true));
    EXPECT_TRUE(model->showingSettings.get());
    EXPECT_TRUE(model->sidebarOpen.get());
    // Closes the sidebar that "settings" opened, so that the next method has to open it again by
    // itself.
    EXPECT_EQ(call("toggleSidebar"), Json(true));
    EXPECT_FALSE(model->sidebarOpen.get());
    EXPECT_EQ(call("showRecordingShortcutSettings"), Json(true));
    EXPECT_TRUE(model->sidebarOpen.get());

    // Undoes both earlier steps: the selected session and the settings view are cleared together.
    EXPECT_EQ(call("sessions"), Json(true));
    EXPECT_EQ(model->selection.get(), std::nullopt);
    EXPECT_FALSE(model->showingSettings.get());

    // The value true comes before each non-boolean, so that "true" and null have to switch
    // availability off. Without the second true, null would pass even if it were ignored.
    for (const auto& [value, available] : std::vector<std::pair<Json, bool>> {
             { true, true }, { "true", false }, { true, true }, { nullptr, false } }) {
        EXPECT_EQ(call("aiAvailable", value), Json(true));
        EXPECT_EQ(model->aiAvailable(), available) << value;
    }
    model->noticeMessage = "Something to read.";
    EXPECT_EQ(call("dismissNotice"), Json(true));
    EXPECT_EQ(model->noticeMessage.get(), "");

    // Recording a shortcut: anything but a boolean ends it.
    for (const auto& [value, editing] : std::vector<std::pair<Json, bool>> {
             { true, true }, { "false", false }, { true, true }, { nullptr, false } }) {
        EXPECT_EQ(call("shortcutEditing", value), Json(true));
        EXPECT_EQ(model->shortcutController->editing(), editing) << value;
    }

    // These methods take an argument they have no need of and still answer true. Just the reply is
    // checked here.
    for (const char* method : { "refreshShortcuts", "enableModifierShortcuts", "refreshServices",
             "checkForUpdates", "openUpdateDownload", "trackUpdateRequested", "trackUpdateFailed", "dismiss",
             "openResult" }) {
        EXPECT_EQ(call(method, Json("anything")), Json(true)) << method;
    }
}

TEST_F(ElectronHostSettingsMethodsTest, ShutdownEndsTheHostAndAnswersTrueOnceClosing)
{
    EXPECT_EQ(call("shutdown"), Json(true));
    EXPECT_TRUE(host->closing());
    EXPECT_EQ(exits, std::vector<int> { 0 });
    // A repeated request is still answered, but the exit callback is not called a second time:
    // exits keeps its single 0.
    EXPECT_EQ(call("shutdown"), Json(true));
    EXPECT_EQ(exits, std::vector<int> { 0 });
}

// The setting matrix as the shell sees it: each reply is followed by a snapshot with the settings.
TEST(ElectronHostSettingsMethodsProcessTest, TheSettingMatrixThroughTheProtocol)
{
    // Declared before the shell and therefore destroyed after it, so the directory outlasts the
    // program that uses it.
    orvek::testing::TemporaryDirectory home;
    testing::ElectronTestShell shell(home.path());
    ASSERT_FALSE(shell.readThroughEvent("ready").empty());
    // Counted up before each request, so the first id is 1. Zero would not be taken as a request.
    std::int64_t id = 0;
    // The reply to one request and the state of the snapshot sent after it.
    auto exchange = [&](const std::string& method, Json value) {
        EXPECT_TRUE(shell.request(++id, method, value));
        Json reply;
        while (auto object = shell.next()) {
            // Events have no "id" and read as 0, which matches no request since ids start at 1.
            if (object->value("id", std::int64_t(0)) == id) {
                reply = *object;
                continue;
            }
            // A snapshot that arrives before the reply may show the state from before the request,
            // so it is skipped until the reply is in hand. An error reply has no "result" and
            // turns into "no result", which fails the comparison instead of throwing.
            if (!reply.is_null() && object->value("event", "") == "snapshot") {
                return std::pair { reply.value("result", Json("no result")), (*object)["value"] };
            }
        }
        ADD_FAILURE() << method << ": the output ended";
        return std::pair { Json(), Json() };
    };
    const auto settingKeys = { "appearance", "retentionDays", "aiCleanup", "aiSummary", "manual" };
    auto settingsOf = [&](const Json& state) {
        Json picked = Json::object();
        for (const char* key : settingKeys) {
            // A key missing from the snapshot becomes null, so it shows up as a difference in the
            // comparison.
            picked[key] = state.value(key, Json());
        }
        return picked;
    };

    auto [first, state] = exchange("setting", Json { { "key", "aiCleanup" }, { "value", true } });
    ASSERT_EQ(first, Json(true));
    exchange("setting", Json { { "key", "aiSummary" }, { "value", true } });
    exchange("setting", Json { { "key", "retentionDays" }, { "value", 7 } });
    // The baseline is read from the snapshot after the last of four setup requests, so an
    // appearance the test did not set is taken over as it is.
    auto settings = settingsOf(exchange("setting", Json { { "key", "manual" }, { "value", true } }).second);

    struct Case {
        Json value;
        Json reply;
        Json changes;
    };
    for (const auto& entry : std::vector<Case> {
             { { { "key", "appearance" }, { "value", "dark" } }, true, { { "appearance", "dark" } } },
             { { { "key", "appearance" }, { "value", "sepia" } }, false, Json::object() },
             { { { "key", "retentionDays" }, { "value", 5 } }, true, Json::object() },
             { { { "key", "retentionDays" }, { "value", 0 } }, true, { { "retentionDays", 0 } } },
             { { { "key", "aiCleanup" } }, true, Json::object() },
             { { { "key", "aiSummary" }, { "value", false } }, true, { { "aiSummary", false } } },
             { { { "key", "manual" }, { "value", false } }, true, { { "manual", false } } },
             { { { "key", "volume" }, { "value", 1 } }, false, Json::object() },
         }) {
        auto [reply, after] = exchange("setting", entry.value);
        for (const auto& [key, changed] : entry.changes.items()) {
            // The expectation is carried from row to row and not read back from the shell. After
            // the first row each later snapshot must still say "dark", which also catches a change
            // that is lost later.
            settings[key] = changed;
        }
        EXPECT_EQ(reply, entry.reply) << entry.value;
        EXPECT_EQ(settingsOf(after), settings) << entry.value;
    }

    // A shortcut request without "request" is echoed as 0.
    EXPECT_TRUE(shell.request(++id, "shortcut", Json { { "id", "nonsense" } }));
    // Sent without waiting for the shortcut's reply, so both requests are in the pipe before the
    // output is read to its end.
    EXPECT_TRUE(shell.request(++id, "shutdown"));
    std::vector<Json> results;
    std::vector<Json> rest;
    for (const auto& object : shell.readToEnd()) {
        if (object.contains("id")) {
            results.push_back(object);
        } else if (object.value("event", "") == "shortcut-result") {
            rest.push_back(object["value"]);
        }
    }
    // The id was raised twice, so id - 1 is the shortcut request. The shutdown gets no reply line
    // here; its answer is the shutdownComplete event, which has to be the last line.
    EXPECT_EQ(results, std::vector<Json> { Json({ { "id", id - 1 }, { "result", true } }) });
    EXPECT_EQ(rest, std::vector<Json> { Json({ { "request", 0 }, { "error", "Choose a different shortcut." } }) });
    EXPECT_EQ(shell.lines.back(), R"({"event":"shutdownComplete","value":{}})");
    EXPECT_EQ(shell.program().wait().status, 0);
}

} // namespace
} // namespace orvek

/*
 * Checks how the app model reads its settings from the preferences, writes assignments back and
 * reports them as analytics. Tests that expect reports begin with startServices, because changes
 * made before the terms are accepted are stored but not reported. A setting is then assigned
 * through the model, and the stored value, the reports and the observer count are compared with
 * what that assignment should cause. The expectations treat reports() as handing over what came in
 * since its previous call, so the steps within a test build on one another and can't be reordered
 * freely.
 */
#include "AppServicesTestSupport.h"
#include "CaptureCore/Services/ShortcutAnalytics.h"
#include "OrvekNative/Shell/ThemePreferences.h"

namespace orvek {
namespace {

using platform::Json;

using Report = testing::SettingChangeReport;

class AppModelSettingsTest : public testing::AppServicesFixture {
protected:
    // Accepted terms and running product services, so that setting changes are reported.
    void startServices()
    {
        // The terms come first because no product services exist without them; a start before this
        // line would leave later changes unreported.
        model->legalAccepted = true;
        start(testing::fullConfiguration);
        // Startup work has to run out before the payloads are cleared. Cleared earlier, the list
        // could still receive startup payloads during the test itself.
        scheduler.runUntilIdle();
        transport->payloads.clear();
    }

    // Decodes the bytes stored under the key, so that tests compare option values and not the
    // spacing or key order of the JSON. A missing key records a failure but returns a default
    // Value instead of dereferencing nothing, so the test carries on to its comparison.
    template <class Value> Value storedJSON(const char* key)
    {
        auto data = preferences->data(key);
        EXPECT_TRUE(data) << key;
        return data ? platform::decodeJson<Value>(platform::parseJson(*data)) : Value {};
    }
};

TEST_F(AppModelSettingsTest, InitialValuesFromThePreferences)
{
    // An opening brace followed by a bare x can't be parsed as JSON. The row below captures this
    // vector by reference, so it has to outlive the table.
    auto junk = std::vector<std::uint8_t> { '{', 'x' };
    struct Row {
        const char* name;
        std::function<void(platform::PreferencesStore&)> store;
        std::int64_t retention;
        CaptureOptions options;
        bool strokeNumbers;
        AIOptions ai;
    };
    // A row fills an empty store and names what a new model must read from it. Unusable values
    // fall back setting by setting to the same results as the first row, where nothing is stored.
    const Row rows[] = {
        { "nothing stored", [](auto&) {}, 30, {}, true, AIOptions::defaultSettings() },
        { "negative retention reads as 30", [](auto& p) { p.setInteger("retentionDays", -5); }, 30, {}, true,
            AIOptions::defaultSettings() },
        { "zero keeps sessions", [](auto& p) { p.setInteger("retentionDays", 0); }, 0, {}, true,
            AIOptions::defaultSettings() },
        { "values of another kind",
            [](auto& p) {
                // The text "7" is not converted to a number: the row expects 30, not 7. In the
                // same way "no" leaves the stroke numbers on.
                p.setString("retentionDays", "7");
                p.setString("showStrokeNumbers", "no");
                p.setBoolean("captureOptions", false);
            },
            30, {}, true, AIOptions::defaultSettings() },
        { "undecodable data",
            [&junk](auto& p) {
                p.setData("captureOptions", junk);
                p.setData("aiOptions", junk);
            },
            30, {}, true, AIOptions::defaultSettings() },
        { "stored values",
            [](auto& p) {
                p.setInteger("retentionDays", 14);
                p.setBoolean("showStrokeNumbers", false);
                // Written out by hand to pin the stored key names. The expected { false, true,
                // false } lists automatic, manual and gestures in that order, so a renamed key
                // makes this row fail instead of silently losing stored choices.
                std::string options = R"({"automatic":false,"manual":true,"gestures":false})";
                p.setData("captureOptions", std::vector<std::uint8_t>(options.begin(), options.end()));
                std::string ai = R"({"cleanup":false,"summary":true})";
                p.setData("aiOptions", std::vector<std::uint8_t>(ai.begin(), ai.end()));
            },
            14, { false, true, false }, false, { false, true } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new store per row keeps values of one row out of the next. It must be filled before
        // the model is built, so that construction finds the values; the fixture's own model is
        // not used here.
        preferences = std::make_shared<platform::MemoryPreferences>();
        row.store(*preferences);
        auto built = makeRawModel();
        EXPECT_EQ(built->retentionDays(), row.retention);
        EXPECT_EQ(built->options(), row.options);
        EXPECT_EQ(built->effectiveCaptureOptions(), row.options);
        EXPECT_EQ(built->showStrokeNumbers(), row.strokeNumbers);
        EXPECT_EQ(built->aiOptions(), row.ai);
    }
}

TEST_F(AppModelSettingsTest, AssignmentsPersistAndReportRealChangesOnly)
{
    startServices();

    // Only gestures changed: all three switches stored, one report, the permission controller told.
    model->setOptions({ true, true, false });
    EXPECT_EQ(storedJSON<CaptureOptions>("captureOptions"), (CaptureOptions { true, true, false }));
    EXPECT_EQ(reports(), (std::vector<Report> { { "gestures", "on", "off" } }));
    EXPECT_EQ(model->permissions->options(), (CaptureOptions { true, true, false }));

    // An equal value is stored again, handed to the permission controller again and reported by
    // nobody.
    preferences->removeObject("captureOptions");
    // Puts the permission controller out of step with the model, with gestures on again. The check
    // after the next assignment can then pass only if the equal value is really handed over a
    // second time.
    model->permissions->setOptions({});
    model->setOptions({ true, true, false });
    EXPECT_EQ(model->permissions->options(), (CaptureOptions { true, true, false }));
    EXPECT_EQ(storedJSON<CaptureOptions>("captureOptions"), (CaptureOptions { true, true, false }));
    EXPECT_TRUE(reports().empty());

    // Several switches: reported in the order automatic, manual, gestures.
    model->setOptions({ false, false, true });
    EXPECT_EQ(reports(),
        (std::vector<Report> { { "automatic_capture", "on", "off" }, { "manual_capture", "on", "off" },
            { "gestures", "off", "on" } }));

    model->setAIOptions({ false, false });
    EXPECT_EQ(storedJSON<AIOptions>("aiOptions"), (AIOptions { false, false }));
    EXPECT_EQ(
        reports(), (std::vector<Report> { { "ai_cleanup", "on", "off" }, { "ai_summary", "on", "off" } }));

    model->setShowStrokeNumbers(false);
    // The repeated value must add no report: the list below holds the single change from on to
    // off.
    model->setShowStrokeNumbers(false);
    EXPECT_EQ(preferences->boolean("showStrokeNumbers"), false);
    EXPECT_EQ(reports(), (std::vector<Report> { { "drawing_timestamps", "on", "off" } }));

    // Retention: the numbers decide whether it changed, the analytics values what is reported.
    model->setRetentionDays(7);
    model->setRetentionDays(0);
    // Neither 45 nor 60 has an analytics value of its own, so both read "other". Going from 45 to
    // 60 is still a change of the number and is reported as "other" to "other", while the second
    // 60 changes nothing and adds no report.
    model->setRetentionDays(45);
    model->setRetentionDays(60);
    model->setRetentionDays(60);
    EXPECT_EQ(preferences->integer("retentionDays"), 60);
    EXPECT_EQ(reports(),
        (std::vector<Report> { { "retention_days", "30", "7" }, { "retention_days", "7", "0" },
            { "retention_days", "0", "other" }, { "retention_days", "other", "other" } }));

    // aiAvailable is neither stored nor reported.
    model->setAIAvailable(false);
    EXPECT_FALSE(model->aiAvailable());
    EXPECT_TRUE(reports().empty());

    // Every assignment notifies observers, an equal value included.
    int changes = 0;
    // Registered after the assignments above, so that the count covers just the two equal
    // assignments that follow.
    model->addObserver([&changes] { ++changes; });
    model->setRetentionDays(60);
    model->setOptions(model->options());
    EXPECT_EQ(changes, 2);
}

// Doesn't use startServices, because the change has to happen before the terms are accepted. It
// must not be held back and sent once the services start either.
TEST_F(AppModelSettingsTest, ChangesBeforeConsentArePersistedButNeverReported)
{
    model->setShowStrokeNumbers(false);
    model->legalAccepted = true;
    start(testing::fullConfiguration);
    EXPECT_EQ(preferences->boolean("showStrokeNumbers"), false);
    EXPECT_TRUE(reports().empty());
}

TEST_F(AppModelSettingsTest, Appearance)
{
    startServices();
    struct Row {
        std::optional<std::string> stored; // nothing: absent
        std::string value;
        // Expected result of setAppearance; it also decides whether the store takes the new text
        // and whether observers hear of it.
        bool saved;
        std::vector<Report> reported;
    };
    // The stored text is changed behind the model's back, so the previous value in a report must
    // be read from the preferences at the time of the call. With "sepia" stored, choosing "system"
    // replaces the text but reports nothing, since both count as "system". "Dark" is refused for
    // its capital letter, and "light" stays stored.
    const Row rows[] = {
        { std::nullopt, "dark", true, { { "appearance", "system", "dark" } } },
        { "dark", "dark", true, {} },
        { "dark", "light", true, { { "appearance", "dark", "light" } } },
        { "sepia", "system", true, {} }, // an unknown stored text counts as "system"
        { "sepia", "dark", true, { { "appearance", "system", "dark" } } },
        { "light", "Dark", false, {} },
    };
    // Observers hear of every saved value, so that open windows change their scheme at once.
    int changes = 0;
    model->addObserver([&changes] { ++changes; });
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        if (row.stored) {
            preferences->setString("appearance", *row.stored);
        } else {
            preferences->removeObject("appearance");
        }
        // Reset after the row has prepared the store, so that the count belongs to setAppearance
        // alone.
        changes = 0;
        EXPECT_EQ(model->setAppearance(row.value, false), row.saved);
        EXPECT_EQ(preferences->string("appearance"), row.saved ? std::optional(row.value) : row.stored);
        EXPECT_EQ(reports(), row.reported);
        EXPECT_EQ(changes, row.saved ? 1 : 0);
    }
    // The rows above all passed false as the second argument, and none of them may have marked the
    // setup as completed. Passing true does so together with saving the value.
    EXPECT_FALSE(preferences->boolean(ThemePreferences::setupCompletedKey));
    EXPECT_TRUE(model->setAppearance("light", true));
    EXPECT_EQ(preferences->boolean(ThemePreferences::setupCompletedKey), true);
}

TEST_F(AppModelSettingsTest, SettingsSnapshot)
{
    const auto& defaults = ShortcutController::defaults();
    // These are the values of an untouched model. The save folder reads "custom" because the
    // fixture doesn't save to Documents/Orvek.
    AnalyticsPayload::Parameters expected {
        { "ai_cleanup", "on" },
        { "ai_summary", "on" },
        { "automatic_capture", "on" },
        { "manual_capture", "on" },
        { "gestures", "on" },
        { "drawing_timestamps", "on" },
        { "retention_days", "30" },
        { "appearance", "system" },
        { "save_folder", "custom" },
        { "shortcut_record", "default" },
        { "shortcut_draw", "default" },
        { "shortcut_capture", "default" },
        { "binding_record", ShortcutAnalytics::identifier(defaults.at("record")) },
        { "binding_draw", ShortcutAnalytics::identifier(defaults.at("draw")) },
        { "binding_capture", ShortcutAnalytics::identifier(defaults.at("capture")) },
    };
    EXPECT_EQ(model->analyticsSettings(), expected);
    // The snapshot is what a recording_started event carries, so it has to pass the validation of
    // that event; a new setting must be accepted there too.
    EXPECT_TRUE(AnalyticsPayload(ProductEvent::recordingStarted, expected).isValid());

    // The save folder is "default" exactly for Documents/<display name>, however it is written.
    const auto documents = model->documentsDirectory;
    // The path is normalized before the comparison, so a dot, a trailing separator or a detour
    // through ".." makes no difference. Letter case does: "orvek" is another folder.
    EXPECT_EQ(model->analyticsFolder(documents / "Orvek"), "default");
    EXPECT_EQ(model->analyticsFolder(documents / "." / "Orvek" / ""), "default");
    EXPECT_EQ(model->analyticsFolder(documents / "Other" / ".." / "Orvek"), "default");
    EXPECT_EQ(model->analyticsFolder(documents / "orvek"), "custom");
    EXPECT_EQ(model->analyticsFolder(documents), "custom");

    struct RetentionRow {
        std::int64_t days;
        const char* value;
    };
    // Six retention values are reported as themselves. Numbers between or beyond them, and
    // negative ones, become "other", which keeps the reported values to a fixed set.
    for (auto row : { RetentionRow { 0, "0" }, RetentionRow { 1, "1" }, RetentionRow { 3, "3" },
             RetentionRow { 7, "7" }, RetentionRow { 14, "14" }, RetentionRow { 30, "30" },
             RetentionRow { 2, "other" }, RetentionRow { 31, "other" }, RetentionRow { -1, "other" } }) {
        EXPECT_EQ(AppModel::analyticsRetention(row.days), row.value) << row.days;
    }
}

} // namespace
} // namespace orvek

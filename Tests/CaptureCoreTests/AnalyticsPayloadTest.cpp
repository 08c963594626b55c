/*
 * Checks event names, the rules for which parameters each analytics event may carry, the size
 * limits, the JSON line form and the once-per-minute activity gate. Most tests walk a table of
 * inputs with expected verdicts and print the input or its name when a row fails. Two helpers feed
 * the payload tests: one builds a snapshot that counts as valid, the other returns a copy of a
 * parameter map with one entry set. Encoding gives text for a valid payload only, and decoding
 * also refuses a well-formed line whose parameters break the event's rule.
 */
#include "CaptureCore/Services/AnalyticsActivity.h"
#include "CaptureCore/Services/AnalyticsPayload.h"

#include <gtest/gtest.h>

namespace orvek {
namespace {

using Parameters = AnalyticsPayload::Parameters;

TEST(ProductEventTest, RawNamesAllCasesAndAICall)
{
    EXPECT_EQ(fromString<ProductEvent>("app_opened"), ProductEvent::appOpened);
    // Names match exactly: a capital letter or a trailing space gives nullopt instead of the
    // nearest event.
    EXPECT_EQ(fromString<ProductEvent>("App_opened"), std::nullopt);
    EXPECT_EQ(fromString<ProductEvent>("app_opened "), std::nullopt);
    // The list must follow the numeric order of the enumerators, 0 to 26, because the loop
    // compares each index with the enumerator's value. A new event changes the count here, and one
    // added at either end also changes the front or back check.
    const auto& all = productEvent::allCases();
    ASSERT_EQ(all.size(), 27u);
    EXPECT_EQ(all.front(), ProductEvent::firstLaunch);
    EXPECT_EQ(all.back(), ProductEvent::updateFailed);
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(all[i]), i);
        EXPECT_EQ(fromString<ProductEvent>(toString(all[i])), all[i]) << toString(all[i]);
    }
    EXPECT_EQ(toString(ProductEvent::resultDeliveryFailed), "result_delivery_failed");
    EXPECT_EQ(productEvent::aiCall(AIStage::organize), ProductEvent::aiCleanup);
    EXPECT_EQ(productEvent::aiCall(AIStage::summarize), ProductEvent::aiSummary);
    // These two stages have no event of their own, which is why aiCall returns an optional.
    EXPECT_EQ(productEvent::aiCall(AIStage::locate), std::nullopt);
    EXPECT_EQ(productEvent::aiCall(AIStage::verify), std::nullopt);
}

// Takes the first permitted value of each setting, so the snapshot stays valid when the lists of
// values change. The 12 settings and 3 bindings make 15 entries, one below the limit of 16.
Parameters fullSnapshot()
{
    Parameters parameters;
    for (const auto& [name, values] : AnalyticsPayload::settings()) {
        parameters[name] = *values.begin();
    }
    // The bindings are free text checked by a notation, not picked from a list, so they are
    // written by hand. They cover a key with modifiers, a double tap and a modifier alone.
    parameters["binding_record"] = "Control+Shift+KeyC";
    parameters["binding_capture"] = "double:Alt";
    parameters["binding_draw"] = "AltEither";
    return parameters;
}

// Takes the map by value, so the caller's map is unchanged and calls can be nested. An existing
// key is overwritten: setting retention_days to 60 on a full snapshot replaces the valid value and
// leaves the number of entries as it was.
Parameters with(Parameters parameters, const std::string& key, const std::string& value)
{
    parameters[key] = value;
    return parameters;
}

TEST(AnalyticsPayloadTest, ValidityTable)
{
    // Keys k0 to k16 give one entry more than the limit allows.
    Parameters seventeen;
    for (int i = 0; i < 17; ++i) {
        seventeen["k" + std::to_string(i)] = "on";
    }
    // This direction of change is accepted; the reversed row swaps the two values and is refused,
    // so the order of old and new matters for this setting.
    const Parameters microphone { { "setting_name", "microphone" }, { "previous_value", "system_default" },
        { "new_value", "selected" } };
    // Serves as a base for the shortcut rows. new_shortcut on its own is refused, while
    // new_shortcut and previous_shortcut together pass if both are well formed.
    const Parameters shortcutChange { { "setting_name", "shortcut_draw" }, { "previous_value", "default" },
        { "new_value", "custom" } };
    // An on/off setting: the rows show that it takes neither a shortcut_type nor a value such as
    // "maybe", both of which add to or alter this otherwise valid change.
    const Parameters aiChange { { "setting_name", "ai_cleanup" }, { "previous_value", "on" },
        { "new_value", "off" } };

    struct Row {
        const char* name;
        ProductEvent event;
        Parameters parameters;
        bool valid;
    };
    // Many rows differ from a valid one in a single respect, so a failure points at one rule. An
    // empty snapshot passes but an empty app_active does not, since snapshot entries are optional
    // and activity_source is required. Modifier order counts in a shortcut: Control+Shift+KeyC
    // passes in the full snapshot, while Shift+Control+KeyA is refused even beside a valid
    // partner.
    const Row rows[] = {
        { "full snapshot", ProductEvent::settingsSnapshot, fullSnapshot(), true },
        { "retention outside list", ProductEvent::settingsSnapshot, with(fullSnapshot(), "retention_days", "60"), false },
        { "empty snapshot", ProductEvent::settingsSnapshot, {}, true },
        { "gestures maybe", ProductEvent::recordingStarted, { { "gestures", "maybe" } }, false },
        { "snapshot invalid shortcut", ProductEvent::settingsSnapshot, { { "binding_draw", "F21" } }, false },
        { "17 parameters", ProductEvent::settingsSnapshot, seventeen, false },
        { "app active recording", ProductEvent::appActive, { { "activity_source", "recording" } }, true },
        { "app active none", ProductEvent::appActive, {}, false },
        { "app active other source", ProductEvent::appActive, { { "activity_source", "dream" } }, false },
        { "app active other key", ProductEvent::appActive, { { "source", "recording" } }, false },
        { "product active", ProductEvent::productActive, { { "feature", "recording" } }, true },
        { "product active extra", ProductEvent::productActive, { { "feature", "recording" }, { "x", "y" } }, false },
        { "microphone", ProductEvent::settingChanged, microphone, true },
        { "microphone reversed", ProductEvent::settingChanged,
            { { "setting_name", "microphone" }, { "previous_value", "selected" }, { "new_value", "system_default" } },
            false },
        { "microphone with type", ProductEvent::settingChanged, with(microphone, "shortcut_type", "single"), false },
        { "shortcut double tap", ProductEvent::settingChanged, with(shortcutChange, "shortcut_type", "double_tap"),
            true },
        { "shortcut new alone", ProductEvent::settingChanged, with(shortcutChange, "new_shortcut", "KeyA"), false },
        { "shortcut both", ProductEvent::settingChanged,
            with(with(shortcutChange, "new_shortcut", "KeyA"), "previous_shortcut", "double:Alt"), true },
        { "shortcut both one invalid", ProductEvent::settingChanged,
            with(with(shortcutChange, "new_shortcut", "KeyA"), "previous_shortcut", "Shift+Control+KeyA"), false },
        { "shortcut type bad", ProductEvent::settingChanged, with(shortcutChange, "shortcut_type", "triple"), false },
        { "ai change", ProductEvent::settingChanged, aiChange, true },
        { "ai change with type", ProductEvent::settingChanged, with(aiChange, "shortcut_type", "single"), false },
        { "ai change bad value", ProductEvent::settingChanged, with(aiChange, "new_value", "maybe"), false },
        { "change extra key", ProductEvent::settingChanged, with(aiChange, "reason", "x"), false },
        { "change missing new", ProductEvent::settingChanged,
            { { "setting_name", "ai_cleanup" }, { "previous_value", "on" } }, false },
        { "permission", ProductEvent::permissionResult,
            { { "permission", "inputMonitoring" }, { "permission_state", "not_granted" } }, true },
        { "permission unknown", ProductEvent::permissionResult,
            { { "permission", "camera" }, { "permission_state", "granted" } }, false },
        { "permission state unknown", ProductEvent::permissionResult,
            { { "permission", "microphone" }, { "permission_state", "denied" } }, false },
        { "permission third", ProductEvent::permissionResult,
            { { "permission", "microphone" }, { "permission_state", "granted" }, { "x", "y" } }, false },
        { "copied none", ProductEvent::resultCopied, {}, true },
        { "copied manual", ProductEvent::resultCopied, { { "trigger", "manual" } }, true },
        { "copied bad trigger", ProductEvent::resultCopied, { { "trigger", "voice" } }, false },
        { "copied other key", ProductEvent::resultCopied, { { "how", "manual" } }, false },
        { "delivery automatic", ProductEvent::resultDeliveryFailed, { { "trigger", "automatic" } }, true },
        { "blocked with parameter", ProductEvent::recordingBlocked, { { "trigger", "manual" } }, false },
    };
    // The constructor accepts a bad combination, and isValid gives the verdict afterwards; that is
    // what lets the refused rows be built at all.
    for (const auto& row : rows) {
        EXPECT_EQ(AnalyticsPayload(row.event, row.parameters).isValid(), row.valid) << row.name;
    }
}

TEST(AnalyticsPayloadTest, LimitsCountUTF8Bytes)
{
    // Fifty of these make exactly 100 bytes. One more makes 102 bytes but only 51 characters, so a
    // limit that counted characters would wrongly let that row pass.
    std::string e50;
    for (int i = 0; i < 50; ++i) {
        e50 += "\u00e9"; // two bytes each
    }
    // Keys run from k0 to k15, so adding k16 later makes a seventeenth entry and does not
    // overwrite one.
    Parameters sixteen;
    for (int i = 0; i < 16; ++i) {
        sixteen["k" + std::to_string(i)] = "v";
    }
    struct Row {
        const char* name;
        Parameters parameters;
        bool within;
    };
    // The three limits are inclusive: 40 bytes for a key, 100 for a value and 16 entries.
    // withinLimits looks at the map without an event, so made-up keys and even an empty key are
    // within limits here.
    const Row rows[] = {
        { "100-byte value", { { "k", e50 } }, true },
        { "101-byte value", { { "k", std::string(101, 'v') } }, false },
        { "51 two-byte characters", { { "k", e50 + "\u00e9" } }, false },
        { "40-byte key", { { std::string(40, 'k'), "v" } }, true },
        { "41-byte key", { { std::string(41, 'k'), "v" } }, false },
        { "empty key and value", { { "", "" } }, true },
        { "16 parameters", sixteen, true },
        { "17 parameters", with(sixteen, "k16", "v"), false },
    };
    for (const auto& row : rows) {
        EXPECT_EQ(AnalyticsPayload::withinLimits(row.parameters), row.within) << row.name;
    }
    // 17 parameters fail before the event's own rule: every one a valid snapshot setting.
    Parameters snapshot = fullSnapshot();
    // The snapshot has 15 entries, so two more bring it to 17.
    snapshot["extra_a"] = "on";
    snapshot["extra_b"] = "on";
    EXPECT_FALSE(AnalyticsPayload(ProductEvent::settingsSnapshot, snapshot).isValid());
}

TEST(AnalyticsPayloadTest, EncodedLine)
{
    AnalyticsPayload payload(ProductEvent::appActive, { { "activity_source", "interaction" } });
    // The text is compared byte for byte, so the order of keys, event before parameters, and the
    // absence of spaces are part of the expected form.
    EXPECT_EQ(payload.encoded(), R"({"event":"app_active","parameters":{"activity_source":"interaction"}})");
    EXPECT_EQ(AnalyticsPayload(ProductEvent::appOpened).encoded(), R"({"event":"app_opened","parameters":{}})");
    // Invalid payloads give nothing, however short their line.
    EXPECT_EQ(AnalyticsPayload(ProductEvent::recordingBlocked, { { "a", "b" } }).encoded(), std::nullopt);

    // The line form writes "/" as "\/" and non-ASCII characters raw; both forms read back.
    AnalyticsPayload free(ProductEvent::recordingBlocked, { { "path", "a/b \u00e9" } });
    // line() writes the text without judging it: a blocked recording may carry no parameter, so
    // encoded() would give nothing for this payload.
    EXPECT_EQ(free.line(), "{\"event\":\"recording_blocked\",\"parameters\":{\"path\":\"a\\/b \u00e9\"}}");
    // At the top level the order of keys is free and an unknown key such as x is ignored. Inside
    // parameters an unexpected key makes the line invalid.
    auto decoded = AnalyticsPayload::decode(std::string_view(R"({"parameters":{},"event":"app_opened","x":[1]})"));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, AnalyticsPayload(ProductEvent::appOpened));
    auto snapshot = AnalyticsPayload(ProductEvent::settingsSnapshot, fullSnapshot());
    // Stops the test before the next statement dereferences an empty optional.
    ASSERT_TRUE(snapshot.encoded());
    // The view points into the temporary string that encoded() returns. It lives until the end of
    // the full expression, so the view must not be kept in a variable for later use.
    EXPECT_EQ(AnalyticsPayload::decode(std::string_view(*snapshot.encoded())), snapshot);
}

TEST(AnalyticsPayloadTest, DecodeRefusesDamagedLinesAndTheSizeLimit)
{
    // Both keys must be present and not null, the event must be known, and parameter values must
    // be strings. The line with x and y is well-formed JSON, but app_opened may not carry that
    // parameter, so decoding must apply the event's rule as well as the syntax.
    const char* refused[] = {
        R"({"event":"app_opened"})",
        R"({"parameters":{}})",
        R"({"event":null,"parameters":{}})",
        R"({"event":"app_opened","parameters":null})",
        R"({"event":"app_active","parameters":{"activity_source":1}})",
        R"({"event":"app_active","parameters":{"activity_source":["interaction"]}})",
        R"({"event":"app_launched","parameters":{}})",
        R"({"event":"app_opened","parameters":{})",
        R"(["app_opened"])",
        R"({"event":"app_opened","parameters":{"x":"y"}})",
        "",
    };
    for (const char* line : refused) {
        EXPECT_FALSE(AnalyticsPayload::decode(std::string_view(line))) << line;
    }

    // Pad a valid line with white space to exactly 4096 and 4097 bytes.
    std::string base = R"({"event":"app_opened","parameters":{}})";
    // White space after a JSON value has no meaning, so only the length can decide. The base is 38
    // bytes, and 4058 spaces bring it to 4096, the largest size accepted.
    std::string line4096 = base + std::string(4096 - base.size(), ' ');
    ASSERT_EQ(line4096.size(), 4096u);
    EXPECT_TRUE(AnalyticsPayload::decode(std::string_view(line4096)));
    EXPECT_FALSE(AnalyticsPayload::decode(std::string_view(line4096 + " ")));
}

TEST(AnalyticsPayloadTest, UsageEventsAndSettings)
{
    // The usage events are a part of the 27 product events, so a new event does not have to change
    // this count.
    EXPECT_EQ(AnalyticsPayload::usageEvents().size(), 13u);
    EXPECT_TRUE(AnalyticsPayload::usageEvents().contains(ProductEvent::permissionResult));
    EXPECT_FALSE(AnalyticsPayload::usageEvents().contains(ProductEvent::recordingCompleted));
    EXPECT_EQ(AnalyticsPayload::settings().size(), 12u);
    // Seven values are permitted for this setting; 60 is not one of them, as the validity table
    // shows.
    EXPECT_EQ(AnalyticsPayload::settings().at("retention_days").size(), 7u);
}

TEST(AnalyticsActivityTest, OncePerWallClockMinute)
{
    using platform::Date;
    struct Row {
        double secondsSince1970;
        bool expected;
    };
    // The rows run in order against one activity, so each verdict depends on the rows before it. A
    // change of minute in either direction records, which is why going back from minute 11 to
    // minute 10 gives true. The last two rows test rounding together: with truncation, -0.5 would
    // land in minute 0 and the row for 0.0 would then be false.
    const Row rows[] = {
        { 600.0, true }, // minute 10
        { 659.999, false }, // still minute 10
        { 660.0, true }, // minute 11
        { 630.0, true }, // back into minute 10
        { 630.0, false },
        { -0.5, true }, // minute -1: floor, not truncation
        { 0.0, true },
    };
    AnalyticsActivity activity;
    for (const auto& row : rows) {
        EXPECT_EQ(activity.shouldRecord(Date::fromTimeIntervalSince1970(row.secondsSince1970)), row.expected)
            << row.secondsSince1970;
    }
    // The gate remembers the minute of the last recorded time, here 0.0 seconds.
    EXPECT_EQ(activity.lastMinute, 0);
}

} // namespace
} // namespace orvek

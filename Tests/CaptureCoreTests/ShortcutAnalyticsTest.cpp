/*
 * Checks how a shortcut binding stored as JSON becomes one identifier string, and which strings
 * count as valid identifiers. The first test sends bindings through identifier, the second sends
 * hand-written strings through isValid, and the third joins the two by building a binding for each
 * listed key and validating the result. The tests share no state, so their order does not matter.
 */
#include "CaptureCore/Services/ShortcutAnalytics.h"

#include <gtest/gtest.h>

namespace orvek {
namespace {

using platform::Json;

TEST(ShortcutAnalyticsTest, IdentifierTable)
{
    struct Row {
        const char* binding;
        const char* identifier;
    };
    // Unusable and absent values give different results: F21 is a string but not a known key, so
    // it gives "unknown", while a numeric key counts as missing and gives "unset". One entry of
    // the wrong kind discards the whole modifier list, so ["shift",1] yields KeyA and not
    // Shift+KeyA.
    const Row rows[] = {
        // The three default bindings.
        { R"({"key":"KeyC","modifiers":["control","shift"]})", "Control+Shift+KeyC" },
        { R"({"doubleTapKey":"option"})", "double:Alt" },
        { R"({"key":"AltLeft","eitherSide":true})", "AltEither" },
        // Modifiers are written in table order whatever order they were stored in.
        { R"({"key":"KeyC","modifiers":["shift","control"]})", "Control+Shift+KeyC" },
        { R"({"key":" "})", "Space" },
        { R"({"key":"Return","modifiers":["meta"]})", "Meta+Enter" },
        { R"({"key":"AltLeft","eitherSide":false})", "AltLeft" },
        { R"({"key":"AltRight","eitherSide":true})", "AltRight" },
        { R"({"key":"Key\u00c9"})", "unknown" },
        { R"({"key":"KeyA","modifiers":["shift","shift"]})", "unknown" },
        { R"({"key":"KeyA","modifiers":["option"]})", "unknown" },
        { R"({"key":"F21"})", "unknown" },
        // A double tap wins over any key; an unknown double-tap modifier is unknown.
        { R"({"doubleTapKey":"option","key":"KeyZ"})", "double:Alt" },
        { R"({"doubleTapKey":"command"})", "double:Meta" },
        { R"({"doubleTapKey":"shift"})", "unknown" },
        // Entries of another kind count as absent.
        { R"({"key":"KeyA","modifiers":"shift"})", "KeyA" },
        { R"({"key":"KeyA","modifiers":["shift",1]})", "KeyA" },
        { R"({"key":5})", "unset" },
        { R"({})", "unset" },
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ShortcutAnalytics::identifier(Json::parse(row.binding)), row.identifier) << row.binding;
    }
}

TEST(ShortcutAnalyticsTest, ValidityTable)
{
    struct Row {
        const char* text;
        bool valid;
    };
    // The row with four modifiers shows the accepted order: Control, Alt, Meta, Shift, then the
    // key. Swapped, repeated or empty parts are rejected, not normalised.
    const Row rows[] = {
        { "Control+Shift+KeyC", true },
        { "Shift+Control+KeyC", false },
        { "unset", true },
        { "unknown", true },
        { "double:Fn", true },
        { "double:Shift", false },
        { "F20", true },
        { "F21", false },
        { "Alt+Meta+Fn", true },
        { "Control+Alt+Meta+Shift+Space", true },
        { "AltEither", true },
        { "Control+AltEither", true },
        { "Control++KeyC", false },
        { "KeyC+Control", false },
        { "Control+Control+KeyC", false },
        { "control+KeyC", false },
        { "", false },
        { "+KeyC", false },
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ShortcutAnalytics::isValid(row.text), row.valid) << row.text;
    }
}

TEST(ShortcutAnalyticsTest, VocabularyAndEveryProducedIdentifierIsValid)
{
    // Pins the vocabulary size, so adding or removing a key means updating this number too.
    EXPECT_EQ(ShortcutAnalytics::keys().size(), 105u);
    EXPECT_EQ(ShortcutAnalytics::snapshotKeys(),
        (std::set<std::string, std::less<>> { "binding_record", "binding_capture", "binding_draw" }));
    for (const auto& key : ShortcutAnalytics::keys()) {
        // Shift is stored before alt to force reordering: KeyC must come out as Alt+Shift+KeyC.
        Json binding { { "key", key }, { "modifiers", { "shift", "alt" } }, { "eitherSide", true } };
        std::string identifier = ShortcutAnalytics::identifier(binding);
        EXPECT_TRUE(ShortcutAnalytics::isValid(identifier)) << identifier;
    }
}

} // namespace
} // namespace orvek

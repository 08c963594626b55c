/*
 * Checks which appearance words ThemePreferences stores and reads back, and when it sets the setup
 * flag. The cases hand an in-memory store to a ThemePreferences and then look at the store as well
 * as at the object, so a value that is written but read back differently is noticed.
 */
#include "OrvekNative/Shell/ThemePreferences.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace orvek {
namespace {

using platform::Json;

TEST(ThemePreferencesTest, SaveAcceptsOnlyTheThreeWordsExactly)
{
    struct Row {
        const char* value;
        bool completeSetup;
        bool stored;
    };
    // Refused words are paired with completeSetup true as well, so a save that rejects the word
    // but still sets the flag fails.
    const Row rows[] = {
        { "dark", true, true },
        { "light", false, true },
        { "system", false, true },
        { "Dark", true, false },
        { "SYSTEM", false, false },
        { " dark", true, false },
        { "", true, false },
        { "blue", true, false },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        // Starting at "light" tells a refused save apart from a reset: the old value has to
        // survive, not turn into "system".
        auto defaults = std::make_shared<platform::MemoryPreferences>(Json { { "appearance", "light" } });
        ThemePreferences theme(defaults);
        EXPECT_EQ(theme.save(row.value, row.completeSetup), row.stored);
        EXPECT_EQ(defaults->string("appearance"), row.stored ? row.value : "light");
        // nullopt means the key was never written, which is not the same as a stored false.
        EXPECT_EQ(defaults->boolean("orvek.themeSetupCompleted"),
            row.stored && row.completeSetup ? std::optional<bool>(true) : std::nullopt);
        EXPECT_EQ(theme.appearance(), row.stored ? row.value : "light");
    }
}

TEST(ThemePreferencesTest, SaveWithoutCompletingLeavesTheSetupFlagAsItWas)
{
    auto defaults
        = std::make_shared<platform::MemoryPreferences>(Json { { "orvek.themeSetupCompleted", true } });
    ThemePreferences theme(defaults);
    EXPECT_TRUE(theme.save("system", false));
    // Passing false must not clear a flag that is already true.
    EXPECT_EQ(defaults->boolean("orvek.themeSetupCompleted"), true);
    EXPECT_TRUE(theme.save("dark", true));
    EXPECT_EQ(defaults->boolean("orvek.themeSetupCompleted"), true);
}

TEST(ThemePreferencesTest, AppearanceReadsSystemForAnythingElse)
{
    const std::pair<Json, const char*> rows[] = {
        { Json(), "system" }, // absent
        { Json("blue"), "system" },
        { Json("Light"), "system" },
        { Json(1), "system" },
        { Json("dark"), "dark" },
        { Json("light"), "light" },
    };
    for (const auto& [stored, expected] : rows) {
        SCOPED_TRACE(stored.dump());
        auto defaults = std::make_shared<platform::MemoryPreferences>();
        // Writes straight to the store, past save(), which refuses such words, so appearance()
        // alone has to cope with them.
        defaults->set("appearance", stored);
        EXPECT_EQ(ThemePreferences(defaults).appearance(), expected);
    }
}

} // namespace
} // namespace orvek

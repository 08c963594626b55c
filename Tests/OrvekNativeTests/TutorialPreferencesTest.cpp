/*
 * Checks how TutorialPreferences decides whether the tutorial is due, from two stored flags and
 * the caller's word on theme setup. A required setup stores a pending mark, that mark keeps the
 * tutorial due on later calls, and completion overrules both. The whole store is compared, so a
 * stray write fails as well as a wrong answer.
 */
#include "OrvekNative/Shell/TutorialPreferences.h"

#include <gtest/gtest.h>
#include <optional>

namespace orvek {
namespace {

using platform::Json;

TEST(TutorialPreferencesTest, PrepareDecidesFromTheStoredFlags)
{
    struct Row {
        const char* name;
        Json stored;
        bool themeSetupRequired;
        bool required;
        Json after;
    };
    // Only a stored true counts as completed: with completed false and pending true the tutorial
    // is still due. A pending value of another type, such as "yes", counts as not pending and
    // stays in the store as it was.
    const Row rows[] = {
        { "fresh, theme chosen", Json::object(), false, false, Json::object() },
        { "fresh, theme to choose", Json::object(), true, true, { { "orvek.tutorialPending", true } } },
        { "pending, theme chosen since", { { "orvek.tutorialPending", true } }, false, true,
            { { "orvek.tutorialPending", true } } },
        { "completed, theme to choose", { { "orvek.tutorialCompleted", true } }, true, false,
            { { "orvek.tutorialCompleted", true } } },
        { "completed while pending",
            { { "orvek.tutorialCompleted", true }, { "orvek.tutorialPending", true } }, false, false,
            { { "orvek.tutorialCompleted", true }, { "orvek.tutorialPending", true } } },
        { "completed false, pending",
            { { "orvek.tutorialCompleted", false }, { "orvek.tutorialPending", true } }, false, true,
            { { "orvek.tutorialCompleted", false }, { "orvek.tutorialPending", true } } },
        { "pending not a Boolean", { { "orvek.tutorialPending", "yes" } }, false, false,
            { { "orvek.tutorialPending", "yes" } } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto defaults = std::make_shared<platform::MemoryPreferences>(row.stored);
        EXPECT_EQ(TutorialPreferences(defaults).prepare(row.themeSetupRequired), row.required);
        EXPECT_EQ(defaults->dictionaryRepresentation(), row.after);
    }
}

TEST(TutorialPreferencesTest, CompleteEndsTheTutorialForGood)
{
    auto defaults = std::make_shared<platform::MemoryPreferences>();
    TutorialPreferences tutorial(defaults);
    EXPECT_TRUE(tutorial.prepare(true));
    // The first call stored the pending mark, so this one is true although the theme needs no
    // setup any more.
    EXPECT_TRUE(tutorial.prepare(false));

    tutorial.complete();
    // Comparing the whole dictionary shows that complete() also removed the pending key.
    EXPECT_EQ(defaults->dictionaryRepresentation(), (Json { { "orvek.tutorialCompleted", true } }));
    EXPECT_FALSE(tutorial.prepare(true));
    EXPECT_FALSE(tutorial.prepare(false));
    // The prepare(true) above must not have written the mark again.
    EXPECT_EQ(defaults->boolean("orvek.tutorialPending"), std::nullopt);
}

} // namespace
} // namespace orvek

/*
 * Checks what is carried from one start of the program to the next: the acceptance of the legal
 * terms, and the folder and preferences taken over from an earlier name. The acceptance tests
 * store records and read them back against a fixed time. The migration tests lay out an earlier
 * state, run the migration and look at what moved, what stayed and what a second run does.
 * Preferences are kept in memory unless a test is about the file itself, and files live in a
 * temporary folder made for each test.
 */
#include "OrvekNative/Services/AppMigrations.h"
#include "OrvekNative/Services/LegalAcceptance.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/PropertyList/PropertyList.h"
#include "TestSupport/ExpectError.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace orvek {
namespace {

using platform::Date;
using platform::Json;
using platform::MemoryPreferences;
namespace files = platform::files;

// The time is passed in, not read from the clock, so "a minute in the future" is exactly 60
// seconds after this value.
const Date now { 800'000'000 };

Json record(const std::string& terms, const std::string& privacy, Json acceptedAt)
{
    Json value { { "termsVersion", terms }, { "privacyVersion", privacy } };
    // A null date leaves the key out instead of storing a null, so the "no date" row tests a
    // record that lacks the key.
    if (!acceptedAt.is_null()) {
        value["acceptedAt"] = acceptedAt;
    }
    return value;
}

TEST(LegalAcceptanceTest, AcceptanceTable)
{
    const Json current = record("2026-09-14", "2026-09-14", platform::propertyListDate(now));
    struct Row {
        const char* name;
        Json values;
        bool accepted;
    };
    // A record dated exactly now counts; one dated 60 seconds later does not. The earlier key is
    // consulted only when the new one is absent: outdated terms under the new key are refused
    // although a valid earlier record lies beside them. The date must be a property list date, so
    // a plain number is refused.
    const Row rows[] = {
        { "current", { { "orvek.legalAcceptance", current } }, true },
        { "a minute in the future",
            { { "orvek.legalAcceptance", record("2026-09-14", "2026-09-14", platform::propertyListDate(now.addingTimeInterval(60))) } },
            false },
        { "old terms, valid earlier record",
            { { "orvek.legalAcceptance", record("2025-01-01", "2026-09-14", platform::propertyListDate(now)) },
                { "quenby.legalAcceptance", current } },
            false },
        { "only the earlier record", { { "quenby.legalAcceptance", current } }, true },
        { "date as a number", { { "orvek.legalAcceptance", record("2026-09-14", "2026-09-14", Json(1.0)) } }, false },
        { "no date", { { "orvek.legalAcceptance", record("2026-09-14", "2026-09-14", Json()) } }, false },
        { "not a dictionary", { { "orvek.legalAcceptance", "yes" } }, false },
        { "nothing", Json::object(), false },
    };
    for (const auto& row : rows) {
        MemoryPreferences defaults(row.values);
        EXPECT_EQ(LegalAcceptance::isAccepted(defaults, now), row.accepted) << row.name;
    }
}

TEST(LegalAcceptanceTest, AcceptStoresOnlyTheCurrentVersion)
{
    MemoryPreferences defaults;
    // Any version but the current one is refused, a later one too, and nothing is written.
    EXPECT_FALSE(LegalAcceptance::accept("2026-09-15", defaults, now));
    EXPECT_EQ(defaults.dictionaryRepresentation(), Json::object());
    EXPECT_TRUE(LegalAcceptance::accept("2026-09-14", defaults, now));
    auto stored = defaults.dictionary("orvek.legalAcceptance");
    ASSERT_TRUE(stored);
    EXPECT_EQ(platform::propertyListDateValue(stored->at("acceptedAt")), now);
    // Acceptance is written under the new key only; the earlier key is read but not kept up.
    EXPECT_FALSE(defaults.object("quenby.legalAcceptance"));
}

// The acceptance is in the domain's file as soon as it is made, beside the keys written before it
// by another instance (the start's migration), so a process started afterwards does not ask again.
TEST(LegalAcceptanceTest, AcceptanceIsInTheFileForTheNextProcess)
{
    orvek::testing::TemporaryDirectory folder;
    // This instance is gone once the statement ends, so the key exists only in the file when
    // `running` opens it.
    platform::FilePreferences::open(folder.path(), "com.example.orvek")->setBoolean("orvek.preferencesMigratedV1", true);
    auto running = platform::FilePreferences::open(folder.path(), "com.example.orvek");
    ASSERT_TRUE(LegalAcceptance::accept(LegalAcceptance::currentVersion, *running, now));

    // `running` is still open here, so the record must have been written by accept() itself and
    // not when the instance is destroyed.
    auto next = platform::FilePreferences::open(folder.path(), "com.example.orvek");
    EXPECT_TRUE(LegalAcceptance::isAccepted(*next, now));
    EXPECT_EQ(next->boolean("orvek.preferencesMigratedV1"), true);
    EXPECT_EQ(running->failedWrites(), 0u);
}

class AppStorageMigrationTest : public ::testing::Test {
protected:
    // The destination lies two levels below the root and neither level exists at first, so a move
    // has to create the "Orvek" folder before it.
    std::filesystem::path destination() const { return root / "Orvek" / "Native"; }
    orvek::testing::TemporaryDirectory root;
};

TEST_F(AppStorageMigrationTest, MovesTheEarlierFolderOnce)
{
    files::createDirectory(root / "Quenby" / "Sessions", files::IntermediateDirectories::create);
    // The result is false here, where a folder was moved, and below, where the destination already
    // exists. It is true in the next test, where nothing is taken over and there is no destination
    // yet.
    EXPECT_FALSE(AppStorageMigration::prepare(root.path(), destination(), "com.mivoscorp.orvek"));
    EXPECT_TRUE(files::fileExists(destination() / "Sessions"));
    EXPECT_FALSE(files::fileExists(root / "Quenby"));

    // Both present: nothing moves.
    files::createDirectory(root / "Quenby", files::IntermediateDirectories::create);
    EXPECT_FALSE(AppStorageMigration::prepare(root.path(), destination(), "com.mivoscorp.orvek"));
    EXPECT_TRUE(files::fileExists(root / "Quenby"));
}

TEST_F(AppStorageMigrationTest, FreshInstallationsAndUnknownBundles)
{
    EXPECT_TRUE(AppStorageMigration::prepare(root.path(), destination(), "com.mivoscorp.orvek.dev"));
    files::createDirectory(root / "Quenby", files::IntermediateDirectories::create);
    // The bundle identifier decides which earlier folder belongs to the program. An unknown
    // identifier has none, so the folder present here is left alone.
    EXPECT_TRUE(AppStorageMigration::prepare(root.path(), destination(), "com.example.other"));
    EXPECT_TRUE(files::fileExists(root / "Quenby"));
    EXPECT_FALSE(files::fileExists(destination()));
}

TEST_F(AppStorageMigrationTest, MoveFailureIsThrown)
{
    files::createDirectory(root / "QuenbyDev", files::IntermediateDirectories::create);
    // A plain file takes the name of the destination's parent folder, so that folder cannot be
    // created. The error must reach the caller, and the earlier folder must still be in place for
    // another attempt.
    files::writeFile(root / "Orvek Dev", std::string_view("in the way"), files::WriteOption::plain);
    EXPECT_THROW((void)AppStorageMigration::prepare(root.path(), root / "Orvek Dev" / "Native", "com.mivoscorp.orvek.dev"),
        platform::CocoaError);
    EXPECT_TRUE(files::fileExists(root / "QuenbyDev"));
}

class AppPreferencesMigrationTest : public ::testing::Test {
protected:
    // Writes the domain that the released bundle reads its earlier preferences from.
    void writeEarlier(const Json& values)
    {
        auto store = platform::FilePreferences::open(folder.path(), "local.quenby.preview");
        for (const auto& [key, value] : values.items()) {
            store->set(key, value);
        }
    }
    orvek::testing::TemporaryDirectory folder;
};

TEST_F(AppPreferencesMigrationTest, CopiesMissingKeysOnce)
{
    writeEarlier({ { "appearance", "dark" }, { "retentionDays", 7 }, { "unrelated", true },
        { "aiOptions", platform::preferenceData({ 1, 2 }) } });
    // The value already set wins over the earlier "dark". Among the missing keys only known ones
    // are copied, which is why "unrelated" stays out.
    MemoryPreferences defaults(Json { { "appearance", "light" } });
    AppPreferencesMigration::run(std::string("com.mivoscorp.orvek"), defaults, folder.path(), { "/opt/OrvekNative" });
    EXPECT_EQ(defaults.string("appearance"), "light");
    EXPECT_EQ(defaults.integer("retentionDays"), 7);
    EXPECT_EQ(defaults.data("aiOptions"), (std::vector<std::uint8_t> { 1, 2 }));
    EXPECT_FALSE(defaults.object("unrelated"));
    EXPECT_EQ(defaults.boolean(AppPreferencesMigration::marker), true);

    // The marker stops a second copy.
    defaults.removeObject("retentionDays");
    AppPreferencesMigration::run(std::string("com.mivoscorp.orvek"), defaults, folder.path(), {});
    EXPECT_FALSE(defaults.object("retentionDays"));
}

TEST_F(AppPreferencesMigrationTest, ExcludedRunsAndOtherBundlesLeaveTheMarkerUnset)
{
    writeEarlier({ { "retentionDays", 7 } });
    struct Row {
        const char* name;
        std::optional<std::string> bundleID;
        std::vector<std::string> arguments;
    };
    // The first three rows have the right bundle and are excluded by an argument alone.
    // "--snapshot=x" counts although it is not the bare switch, and so does a word in the
    // program's own path. The last two pass no arguments, so the identifier decides.
    const Row rows[] = {
        { "verify audio", "com.mivoscorp.orvek", { "/opt/OrvekNative", "--verify-audio" } },
        { "snapshot", "com.mivoscorp.orvek", { "/opt/OrvekNative", "--snapshot=x" } },
        { "fixture in the path", "com.mivoscorp.orvek", { "/tmp/fixtures/OrvekNative" } },
        { "no identifier", std::nullopt, {} },
        { "other identifier", "com.example.app", {} },
    };
    for (const auto& row : rows) {
        MemoryPreferences defaults;
        AppPreferencesMigration::run(row.bundleID, defaults, folder.path(), row.arguments);
        // An empty dictionary also proves that the marker was not set, so an excluded run does not
        // use up the one migration.
        EXPECT_EQ(defaults.dictionaryRepresentation(), Json::object()) << row.name;
    }
    // A later ordinary run still migrates; the development bundle reads its own earlier domain.
    MemoryPreferences defaults;
    // Only the released bundle's earlier domain was written, so the development bundle finds
    // nothing to copy. The marker is set all the same, and later runs will not look again.
    AppPreferencesMigration::run(std::string("com.mivoscorp.orvek.dev"), defaults, folder.path(), {});
    EXPECT_FALSE(defaults.object("retentionDays"));
    EXPECT_EQ(defaults.boolean(AppPreferencesMigration::marker), true);
    MemoryPreferences released;
    // An argument that is not among the excluded ones, such as "--run", does not stop the
    // migration.
    AppPreferencesMigration::run(std::string("com.mivoscorp.orvek"), released, folder.path(), { "--run" });
    EXPECT_EQ(released.integer("retentionDays"), 7);
}

} // namespace
} // namespace orvek

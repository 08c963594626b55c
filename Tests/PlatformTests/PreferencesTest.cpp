#include "Platform/Files/FileSystem.h"
#include "Platform/Preferences/Preferences.h"
#include "Platform/PropertyList/PropertyList.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace orvek::platform {
namespace {

using testing::TemporaryDirectory;

// Every kind written and read back through the typed accessors; a read of another kind answers
// nothing.
void checkKinds(PreferencesStore& store)
{
    store.setString("text", "hello");
    store.setBoolean("flag", true);
    store.setInteger("count", 7);
    store.setDouble("ratio", 0.5);
    store.setData("blob", { 1, 2, 3 });
    store.setDate("when", Date { 12.25 });
    store.set("list", Json::array({ 1, "two" }));
    store.set("map", Json { { "inner", propertyListDate(Date { 3.5 }) } });

    EXPECT_EQ(store.string("text"), "hello");
    EXPECT_EQ(store.boolean("flag"), true);
    EXPECT_EQ(store.integer("count"), 7);
    EXPECT_EQ(store.doubleValue("ratio"), 0.5);
    EXPECT_EQ(store.data("blob"), (std::vector<std::uint8_t> { 1, 2, 3 }));
    EXPECT_EQ(store.date("when"), Date { 12.25 });
    EXPECT_EQ(store.array("list"), Json::array({ 1, "two" }));
    ASSERT_TRUE(store.dictionary("map"));
    EXPECT_EQ(propertyListDateValue(store.dictionary("map")->at("inner")), Date { 3.5 });

    EXPECT_EQ(store.doubleValue("count"), std::nullopt);
    EXPECT_EQ(store.integer("ratio"), std::nullopt);
    EXPECT_EQ(store.string("flag"), std::nullopt);
    EXPECT_EQ(store.boolean("count"), std::nullopt);
    EXPECT_EQ(store.data("when"), std::nullopt);
    EXPECT_EQ(store.date("blob"), std::nullopt);
    EXPECT_EQ(store.array("map"), std::nullopt);
    EXPECT_EQ(store.dictionary("list"), std::nullopt);
    EXPECT_EQ(store.string("absent"), std::nullopt);

    store.removeObject("text");
    EXPECT_EQ(store.object("text"), std::nullopt);
}

TEST(PreferencesTest, MemoryStoreKinds)
{
    MemoryPreferences store;
    checkKinds(store);
}

TEST(PreferencesTest, FileStoreKindsSurviveReopening)
{
    TemporaryDirectory folder;
    auto store = FilePreferences::open(folder / "Preferences", "com.example.one");
    checkKinds(*store);
    EXPECT_EQ(store->failedWrites(), 0u);

    auto reopened = FilePreferences::open(folder / "Preferences", "com.example.one");
    EXPECT_EQ(reopened->dictionaryRepresentation(), store->dictionaryRepresentation());
    EXPECT_EQ(reopened->date("when"), Date { 12.25 });
    EXPECT_EQ(FilePreferences::readDomain(folder / "Preferences", "com.example.one"),
        store->dictionaryRepresentation());
    // Another domain is another file.
    EXPECT_EQ(FilePreferences::open(folder / "Preferences", "com.example.two")->dictionaryRepresentation(),
        Json::object());
}

TEST(PreferencesTest, AbsentOrDamagedDomainsReadEmpty)
{
    TemporaryDirectory folder;
    files::writeFile(folder / "damaged.plist", std::string_view("bplist00 not really"), files::WriteOption::plain);
    files::writeFile(folder / "array.plist", writeBinaryPropertyList(Json::array({ 1 })), files::WriteOption::plain);
    files::createDirectory(folder / "folder.plist", files::IntermediateDirectories::require);
    for (const char* domain : { "absent", "damaged", "array", "folder" }) {
        EXPECT_EQ(FilePreferences::readDomain(folder.path(), domain), Json::object()) << domain;
    }
    // A damaged domain opens empty and is replaced by the next write.
    auto store = FilePreferences::open(folder.path(), "damaged");
    store->setBoolean("ok", true);
    EXPECT_EQ(FilePreferences::readDomain(folder.path(), "damaged"), (Json { { "ok", true } }));
}

TEST(PreferencesTest, FailedWriteKeepsTheValueAndIsCounted)
{
    TemporaryDirectory folder;
    files::writeFile(folder / "blocker", std::string_view("x"), files::WriteOption::plain);
    auto store = FilePreferences::open(folder / "blocker" / "inside", "domain");
    store->setInteger("n", 1);
    EXPECT_EQ(store->integer("n"), 1);
    EXPECT_EQ(store->failedWrites(), 1u);
}

TEST(PreferencesTest, PreferencesFolderFollowsXdgConfigHomeOnlyWhenAbsolute)
{
    FixedUserDirectories user(std::nullopt, "/home/ada");
    struct Case {
        Environment environment;
        std::filesystem::path folder;
    };
    const Case cases[] = {
        { {}, "/home/ada/.config/Orvek/Preferences" },
        { { { "XDG_CONFIG_HOME", "/srv/config" } }, "/srv/config/Orvek/Preferences" },
        { { { "XDG_CONFIG_HOME", "relative/config" } }, "/home/ada/.config/Orvek/Preferences" },
        { { { "XDG_CONFIG_HOME", "" } }, "/home/ada/.config/Orvek/Preferences" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(standardPreferencesFolder(user, c.environment), c.folder) << c.folder;
    }
    EXPECT_EQ(preferencesFolder("/root"), "/root/.config/Orvek/Preferences");
}

TEST(PreferencesTest, DomainNamesNeverLeaveTheFolder)
{
    TemporaryDirectory folder;
    for (const char* name : { "", ".hidden", "../escape", "a/b" }) {
        EXPECT_THROW((void)FilePreferences::open(folder.path(), name), std::invalid_argument) << name;
    }
}

} // namespace
} // namespace orvek::platform

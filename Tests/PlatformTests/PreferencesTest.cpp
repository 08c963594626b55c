/*
 * Checks typed preferences held in memory or in one property list file per domain. Both stores go
 * through the same round of writes and reads, and the file store is then reopened to show that
 * values last. The other tests cover what happens when a domain file is absent, unreadable or
 * cannot be written, and where the folder lies. Opening a domain may move a damaged file aside,
 * while readDomain only looks.
 */
#include "Platform/Files/FileSystem.h"
#include "Platform/Log/LogRecorder.h"
#include "Platform/Preferences/Preferences.h"
#include "Platform/PropertyList/PropertyList.h"
#include "Platform/Time/Clock.h"
#include "TestSupport/FileContents.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>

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
    // A date inside a dictionary has to be wrapped by propertyListDate, since plain JSON has no
    // date kind; propertyListDateValue unwraps it below.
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

    // Nothing is converted between kinds, not even between numbers: the integer 7 is no double,
    // 0.5 is no integer, and 7 does not count as true.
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
    // The comparison covers the removal too: "text" was deleted at the end of checkKinds and must
    // not come back from the file.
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
    // A sound property list with the wrong top: a domain has to be a dictionary, so an array reads
    // as empty.
    files::writeFile(folder / "array.plist", writeBinaryPropertyList(Json::array({ 1 })), files::WriteOption::plain);
    // A folder stands where the domain's file would be, so the path exists but cannot be read as a
    // file.
    files::createDirectory(folder / "folder.plist", files::IntermediateDirectories::require);
    for (const char* domain : { "absent", "damaged", "array", "folder" }) {
        EXPECT_EQ(FilePreferences::readDomain(folder.path(), domain), Json::object()) << domain;
    }
    // A damaged domain opens empty and is replaced by the next write.
    auto store = FilePreferences::open(folder.path(), "damaged");
    store->setBoolean("ok", true);
    EXPECT_EQ(FilePreferences::readDomain(folder.path(), "damaged"), (Json { { "ok", true } }));
}

// A domain file that is there but cannot be read is put aside under a name that says so before
// the domain opens empty, with one line on the system log and one on standard error; the next
// write makes a new file beside it, and the next opening finds nothing more to keep.
TEST(PreferencesTest, DamagedDomainIsKeptBesideTheNewOne)
{
    // Clock and log are defaults for the whole process. They must be in place before a domain is
    // opened, because the kept file's name takes its time from the clock.
    auto clock = std::make_shared<ManualClock>();
    // Dates count seconds from the start of 2001 UTC: 9480 days make 819072000, and 9 h 30 min add
    // 34200.
    clock->setDate(Date { 819106200 }); // 2026-12-16 09:30:00 UTC
    setDefaultClock(clock);
    auto log = std::make_shared<LogRecorder>();
    setDefaultSystemLog(log);

    const auto text = [](const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); };
    const auto sound
        = text(writeBinaryPropertyList(Json { { "saveFolderPath", "/home/ada/Walkthroughs" }, { "count", 3 } }));
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The truncated list loses its last 12 bytes, and with them part of the trailer that a binary
    // property list is read from. The oversized case is one byte over the limit.
    const Case cases[] = {
        { "garbage", "these are not the preferences you are looking for" },
        { "truncated property list", sound.substr(0, sound.size() - 12) },
        { "empty", "" },
        { "array at the top", text(writeBinaryPropertyList(Json::array({ 1 }))) },
        { "oversized", std::string(FilePreferences::maximumFileSize + 1, '\0') },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory folder;
        const auto file = folder / "ai.orvek.plist";
        const auto kept = folder / "ai.orvek.plist.damaged-20261216T093000Z";
        testing::writeText(file, c.bytes);
        log->clear();

        ::testing::internal::CaptureStderr();
        // Standard error is captured around the opening alone, so the single line counted below
        // comes from putting the file aside.
        auto store = FilePreferences::open(folder.path(), "ai.orvek");
        const auto errors = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(store->dictionaryRepresentation(), Json::object());
        // The listing holds just the kept file: the damaged one was moved, not copied, and opening
        // makes no new file before the first write.
        EXPECT_EQ(testing::listing(folder.path()), std::vector<std::string> { kept.filename().string() });
        // Compared inside EXPECT_TRUE so that a failure does not print the whole oversized text.
        EXPECT_TRUE(testing::readText(kept) == c.bytes);
        auto entries = log->entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].level, LogLevel::error);
        EXPECT_NE(entries[0].message.find(kept.string()), std::string::npos) << entries[0].message;
        EXPECT_EQ(std::ranges::count(errors, '\n'), 1) << errors;
        EXPECT_NE(errors.find(kept.string()), std::string::npos) << errors;

        store->setBoolean("ok", true);
        EXPECT_EQ(FilePreferences::readDomain(folder.path(), "ai.orvek"), (Json { { "ok", true } }));
        EXPECT_TRUE(testing::readText(kept) == c.bytes);
        // Cleared so that the count below covers only the second opening, which finds a sound file
        // and has nothing to report.
        log->clear();
        EXPECT_EQ(FilePreferences::open(folder.path(), "ai.orvek")->dictionaryRepresentation(), (Json { { "ok", true } }));
        EXPECT_EQ(log->entries().size(), 0u);
    }

    // A second damaged file within the same second is numbered; reading a domain moves nothing.
    TemporaryDirectory folder;
    // The name for this second is already taken, so the next damaged file gets "-1" at its end and
    // the earlier one is not overwritten.
    testing::writeText(folder / "ai.orvek.plist.damaged-20261216T093000Z", "first");
    testing::writeText(folder / "ai.orvek.plist", "second");
    // readDomain answers empty for the damaged file but leaves it in place; only the opening
    // further down moves it.
    EXPECT_EQ(FilePreferences::readDomain(folder.path(), "ai.orvek"), Json::object());
    EXPECT_TRUE(files::fileExists(folder / "ai.orvek.plist"));
    ::testing::internal::CaptureStderr();
    (void)FilePreferences::open(folder.path(), "ai.orvek");
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::listing(folder.path()),
        (std::vector<std::string> { "ai.orvek.plist.damaged-20261216T093000Z", "ai.orvek.plist.damaged-20261216T093000Z-1" }));
    EXPECT_EQ(testing::readText(folder / "ai.orvek.plist.damaged-20261216T093000Z-1"), "second");

    // Both defaults are process-wide and would otherwise carry the recorder and the fixed time
    // into later tests.
    setDefaultSystemLog(nullptr);
    setDefaultClock(nullptr);
}

TEST(PreferencesTest, FailedWriteKeepsTheValueAndIsCounted)
{
    TemporaryDirectory folder;
    // A plain file where a parent folder is needed makes the write fail whatever rights the user
    // running the tests has.
    files::writeFile(folder / "blocker", std::string_view("x"), files::WriteOption::plain);
    auto store = FilePreferences::open(folder / "blocker" / "inside", "domain");
    // Neither opening nor setting throws. The value stays readable from the store, and
    // failedWrites is the sign that it did not reach the disk.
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
    // A relative or empty XDG_CONFIG_HOME counts as unset and falls back to .config in the home
    // folder, so the result never depends on the working directory.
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
    // The domain name becomes the file name with ".plist" added, so separators are refused, and so
    // are an empty name and a leading dot. Dots further in are fine, as in "com.example.one".
    for (const char* name : { "", ".hidden", "../escape", "a/b" }) {
        EXPECT_THROW((void)FilePreferences::open(folder.path(), name), std::invalid_argument) << name;
    }
}

} // namespace
} // namespace orvek::platform

/*
 * Builds small bundle trees in a temporary folder and checks how they are opened, searched for
 * resources and put in place of the main bundle. GoogleTest creates a new fixture for each test;
 * makeBundle writes the tree below the fixture's folder and returns its root, which Bundle::open
 * or the constructor then takes. The main bundle is state shared by the process, so the test that
 * replaces it also restores it.
 */
#include "Platform/Bundle/Bundle.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/PropertyList/PropertyList.h"
#include "TestSupport/ExpectError.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

using namespace orvek::platform;

namespace {

// Lays out "<root>/Orvek.app" with an optional Info.plist and a few resources.
class BundleTest : public ::testing::Test {
protected:
    // With nullopt no Info.plist is written; an empty vector would still write an empty one. The
    // root has the same path at each call within a test.
    std::filesystem::path makeBundle(const std::optional<std::vector<std::uint8_t>>& info)
    {
        auto root = folder / "Orvek.app";
        std::filesystem::create_directories(root / "Contents" / "Resources" / "Renderer");
        if (info) {
            files::writeFile(root / "Contents" / "Info.plist", *info, files::WriteOption::atomic);
        }
        files::writeFile(root / "Contents" / "Resources" / "AppServices.json", std::string_view("{}"), files::WriteOption::atomic);
        files::writeFile(root / "Contents" / "Resources" / "LICENSE", std::string_view("text"), files::WriteOption::atomic);
        files::writeFile(root / "Contents" / "Resources" / "Renderer" / "index.html", std::string_view("<p>"), files::WriteOption::atomic);
        files::writeFile(folder / "outside.json", std::string_view("{}"), files::WriteOption::atomic);
        return root;
    }

    orvek::testing::TemporaryDirectory folder;
};

} // namespace

TEST_F(BundleTest, ReadsTheInfoDictionaryWithValuesOfEveryKind)
{
    // JSON has no date type, so the date goes in through propertyListDate and is read back through
    // propertyListDateValue; 1000.5 shows that its fraction survives the binary form.
    auto info = Json {
        { "CFBundleIdentifier", "com.mivoscorp.orvek" },
        { "OrvekProfile", "development" },
        { "Build", 42 },
        { "Flag", true },
        { "Released", propertyListDate(Date { 1000.5 }) },
        { "List", Json::array({ "a", 1.5 }) },
        { "Nested", Json { { "key", "value" } } },
    };
    auto bundle = Bundle::open(makeBundle(writeBinaryPropertyList(info)));

    EXPECT_EQ(bundle.bundleIdentifier(), "com.mivoscorp.orvek");
    EXPECT_EQ(bundle.string("OrvekProfile"), "development");
    EXPECT_EQ(bundle.string("Build"), std::nullopt) << "a number is not text";
    // The value keeps its own type here, so the 42 that string() turned down is still reachable.
    EXPECT_EQ(bundle.object("Build"), Json(42));
    EXPECT_EQ(bundle.object("Missing"), std::nullopt);
    EXPECT_EQ(propertyListDateValue(*bundle.object("Released")), (Date { 1000.5 }));
    EXPECT_EQ(bundle.object("Nested")->at("key"), "value");
    EXPECT_EQ(bundle.infoDictionary().size(), info.size());
}

TEST_F(BundleTest, WithoutInfoFileTheDictionaryIsEmpty)
{
    auto bundle = Bundle::open(makeBundle(std::nullopt));
    // A missing Info.plist is no error, unlike a damaged one, and gives an empty object rather
    // than null.
    EXPECT_TRUE(bundle.infoDictionary().is_object());
    EXPECT_TRUE(bundle.infoDictionary().empty());
    EXPECT_EQ(bundle.bundleIdentifier(), std::nullopt);
}

TEST_F(BundleTest, FindsResourcesByNameAndExtensionInsideTheResourceFolderOnly)
{
    auto root = makeBundle(std::nullopt);
    auto bundle = Bundle::open(root);
    auto resources = root / "Contents" / "Resources";

    struct Case {
        const char* name;
        const char* extension;
        const char* subdirectory;
        std::optional<std::filesystem::path> expected;
    };
    // An empty extension adds no dot, so LICENSE is found by its bare name. A wrong extension, a
    // folder, "..", an absolute subdirectory and an empty name all give nullopt rather than an
    // exception.
    const Case cases[] = {
        { "AppServices", "json", "", resources / "AppServices.json" },
        { "LICENSE", "", "", resources / "LICENSE" },
        { "index", "html", "Renderer", resources / "Renderer" / "index.html" },
        { "AppServices", "plist", "", std::nullopt },
        { "Renderer", "", "", std::nullopt }, // a folder is not a resource file
        { "../../outside", "json", "", std::nullopt },
        { "outside", "json", "../..", std::nullopt },
        { "outside", "json", "/", std::nullopt },
        { "", "", "", std::nullopt },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bundle.url(c.name, c.extension, c.subdirectory), c.expected)
            << c.name << "." << c.extension << " in '" << c.subdirectory << "'";
    }
}

TEST_F(BundleTest, RefusesAMissingFolderAndADamagedInfoFile)
{
    EXPECT_THROW_CASE(Bundle::open(folder / "Missing.app"), BundleError, kind, BundleError::Kind::notFound);

    // Three kinds of damage end in the same error: bytes that are no property list, a well-formed
    // list whose root is an array, and a file one byte over maximumInfoSize.
    const std::vector<std::uint8_t> damaged[] = {
        { 'n', 'o', 't', ' ', 'a', ' ', 'p', 'l', 'i', 's', 't' },
        writeBinaryPropertyList(Json::array({ "not", "a", "dictionary" })),
        std::vector<std::uint8_t>(Bundle::maximumInfoSize + 1, 0),
    };
    for (const auto& info : damaged) {
        auto root = makeBundle(info);
        EXPECT_THROW_CASE(Bundle::open(root), BundleError, kind, BundleError::Kind::damagedInfo);
        // Every round uses the same root path, so the tree is removed before the next one is laid
        // out.
        std::filesystem::remove_all(root);
    }
}

TEST_F(BundleTest, MainBundleCanBeReplacedByTests)
{
    // Held by value, so the last check has the running bundle's URL to compare with once the
    // replacement is gone.
    auto running = Bundle::main();
    EXPECT_FALSE(running.bundleURL().empty());

    Bundle::setMainBundle(Bundle(folder.path(), Json { { "OrvekProfile", "development" } }));
    EXPECT_EQ(Bundle::main().bundleURL(), folder.path());
    EXPECT_EQ(Bundle::main().string("OrvekProfile"), "development");

    // Passing nullopt brings the running program's bundle back; otherwise the replacement would
    // stay for other tests in this process.
    Bundle::setMainBundle(std::nullopt);
    EXPECT_EQ(Bundle::main().bundleURL(), running.bundleURL());
}

TEST_F(BundleTest, ResourceFolderIsTheBundleTreesOrTheOneBesideALooseExecutable)
{
    auto tree = makeBundle(std::nullopt);
    auto loose = folder.path() / "bin";
    std::filesystem::create_directories(loose / "Resources");
    auto bare = folder.path() / "bare";
    std::filesystem::create_directories(bare);

    struct Case {
        std::filesystem::path bundle;
        std::optional<std::filesystem::path> expected;
    };
    const Case cases[] = {
        { tree, tree / "Contents" / "Resources" },
        { loose, loose / "Resources" },
        { bare, std::nullopt },
    };
    // The constructor takes the path and dictionary directly, so no Info.plist is read. The tree
    // answers with Contents/Resources, the loose folder with its own Resources, and the bare one,
    // which has neither, with nullopt.
    for (const auto& c : cases)
        EXPECT_EQ(Bundle(c.bundle, Json::object()).resourceFolder(), c.expected) << c.bundle;
}

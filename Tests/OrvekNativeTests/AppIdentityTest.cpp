/*
 * Checks how an application's identity is derived from its bundle: its names and settings, the
 * outer bundle that may own it, and the helper executables it points to. Some tests build a bundle
 * in memory from a path and an info dictionary, while those that depend on files lay out a real
 * tree in a temporary folder and open it. The identity keeps what it read from the dictionary, but
 * looks for helpers on disk each time it is asked. A short test of the error type's text closes
 * the set.
 */
#include "OrvekNative/Shell/AppIdentity.h"
#include "OrvekNative/Shell/LocalError.h"
#include "Platform/PropertyList/PropertyList.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace orvek;
using orvek::platform::Bundle;
using orvek::platform::Json;
namespace platform = orvek::platform;

// An unknown word such as "beta" is passed through as it stands, while a missing value or a number
// falls back to "packaged". Only the exact word "development" makes `isDevelopment` true.
TEST(AppIdentityTest, ProfileIsTheInfoKeyOrPackaged)
{
    struct Case {
        Json info;
        std::string profile;
    };
    const Case cases[] = {
        { Json::object(), "packaged" },
        { Json { { "OrvekProfile", "development" } }, "development" },
        { Json { { "OrvekProfile", "beta" } }, "beta" },
        { Json { { "OrvekProfile", 1 } }, "packaged" },
    };
    for (const auto& c : cases) {
        auto identity = AppIdentity::from(Bundle("/opt/Orvek.app", c.info));
        EXPECT_EQ(identity.profile, c.profile) << c.info.dump();
        EXPECT_EQ(identity.isDevelopment(), c.profile == "development");
    }
}

namespace {

namespace fs = std::filesystem;
using orvek::testing::TemporaryDirectory;

// Makes a bundle tree at `folder` with the given info dictionary (none: no Info.plist).
Bundle makeBundle(const fs::path& folder, std::optional<Json> info)
{
    fs::create_directories(folder / "Contents" / "MacOS");
    // No dictionary means no Info.plist on disk, which differs from an empty dictionary written to
    // one.
    if (info) {
        auto bytes = platform::writeBinaryPropertyList(*info);
        // The stream is a temporary, closed at the end of this statement, so the whole file is on
        // disk before the bundle is opened below.
        std::ofstream(folder / "Contents" / "Info.plist", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    return Bundle::open(folder);
}

void touch(const fs::path& file)
{
    // Creates missing parent folders first, as a stream cannot open a file in a folder that does
    // not exist. The file gets no execute permission; for the helper lookups below it is enough
    // that it exists.
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "#!/bin/sh\n";
}

} // namespace

// Nests an Orvek.app in the Helpers folder of an outer bundle and varies the two identifiers.
// Ownership decides the reported path and nothing else.
TEST(AppIdentityTest, OwnerOfANestedBundleDependsOnTheOuterIdentifier)
{
    struct Case {
        const char* name;
        std::optional<Json> outerInfo; // nothing: no outer bundle folder at all
        Json nestedInfo;
        bool outerOwns;
    };
    const Json orvek { { "CFBundleIdentifier", "com.mivoscorp.orvek" } };
    // Two missing identifiers count as equal, so the outer bundle owns the nested one; when just
    // one is missing they differ, and the nested bundle owns itself.
    const Case cases[] = {
        { "same identifier", orvek, orvek, true },
        { "another identifier", Json { { "CFBundleIdentifier", "com.example.other" } }, orvek, false },
        { "neither has one", Json::object(), Json::object(), true },
        { "only the nested has one", Json::object(), orvek, false },
        { "only the outer has one", orvek, Json::object(), false },
        { "no outer bundle", std::nullopt, orvek, false },
    };
    for (const auto& c : cases) {
        TemporaryDirectory folder;
        auto outer = folder.path() / "Outer.app";
        if (c.outerInfo) {
            makeBundle(outer, *c.outerInfo);
        }
        // Works on a copy, so that the row keeps just the identifier it was given for the
        // comparison at the end of the loop.
        auto nestedInfo = c.nestedInfo;
        nestedInfo["CFBundleDisplayName"] = "Orvek Nested";
        nestedInfo["OrvekProfile"] = "development";
        nestedInfo["OrvekDataDirectory"] = "Orvek Dev/Native";
        // Without an outer bundle nothing is written to disk: the nested bundle exists in memory
        // alone, at the same path as in the other rows.
        auto nested = c.outerInfo ? makeBundle(outer / "Contents" / "Helpers" / "Orvek.app", nestedInfo)
                                  : Bundle(outer / "Contents" / "Helpers" / "Orvek.app", nestedInfo);

        auto owner = AppIdentity::ownerBundle(nested);
        auto identity = AppIdentity::from(nested);
        auto expected = c.outerOwns ? outer : outer / "Contents" / "Helpers" / "Orvek.app";
        EXPECT_EQ(owner.bundleURL(), expected) << c.name;
        EXPECT_EQ(identity.bundleURL, expected) << c.name;
        // Names and settings always come from the running bundle.
        EXPECT_EQ(identity.displayName, "Orvek Nested") << c.name;
        EXPECT_EQ(identity.profile, "development") << c.name;
        EXPECT_EQ(identity.applicationSupportName, "Orvek Dev/Native") << c.name;
        // A missing identifier is reported as "unknown", though the ownership check above has
        // already treated two missing ones as a match.
        EXPECT_EQ(identity.bundleIdentifier, c.nestedInfo.value("CFBundleIdentifier", std::string("unknown")))
            << c.name;
    }
}

// The identifiers match and the place is the same as above, so the folder name Other.app is the
// one thing that keeps the outer bundle from becoming the owner.
TEST(AppIdentityTest, ABundleNotNamedOrvekAppOwnsItself)
{
    TemporaryDirectory folder;
    const Json orvek { { "CFBundleIdentifier", "com.mivoscorp.orvek" } };
    makeBundle(folder.path() / "Outer.app", orvek);
    auto inner = makeBundle(folder.path() / "Outer.app" / "Contents" / "Helpers" / "Other.app", orvek);
    EXPECT_EQ(AppIdentity::ownerBundle(inner).bundleURL(), inner.bundleURL());
}

TEST(AppIdentityTest, InfoValuesCountOnlyAsText)
{
    auto identity = AppIdentity::from(Bundle("/opt/Orvek.app",
        Json { { "CFBundleDisplayName", 7 }, { "OrvekProfile", true }, { "OrvekDataDirectory", Json::array() } }));
    EXPECT_EQ(identity.displayName, "Orvek");
    EXPECT_EQ(identity.profile, "packaged");
    EXPECT_EQ(identity.applicationSupportName, "Orvek/Native");
    EXPECT_EQ(identity.bundleIdentifier, "unknown");
    // Values of the wrong type must give the same identity as no values at all, in every field the
    // comparison covers.
    EXPECT_EQ(identity, AppIdentity::from(Bundle("/opt/Orvek.app", Json::object())));
}

TEST(AppIdentityTest, ABundleReachedThroughALinkIsReportedResolved)
{
    TemporaryDirectory folder;
    makeBundle(folder.path() / "real" / "Orvek.app", Json { { "CFBundleIdentifier", "com.mivoscorp.orvek" } });
    // The link stands for the parent folder and not for the bundle itself, so resolving just the
    // last part of the path would not be enough.
    fs::create_directory_symlink(folder.path() / "real", folder.path() / "link");
    auto identity = AppIdentity::from(Bundle::open(folder.path() / "link" / "Orvek.app"));
    auto resolved = folder.path() / "real" / "Orvek.app";
    EXPECT_EQ(identity.bundleURL, resolved);
    auto diagnostics = identity.diagnostics();
    EXPECT_EQ(diagnostics["bundlePath"], resolved.string());
    EXPECT_EQ(diagnostics["permissionDragBundle"], resolved.string());
}

// Each helper is looked for on every read, in the order Kestrin, nested application, own executable.
TEST(AppIdentityTest, HelperPathsFallBackInOrderAndAreTestedOnEveryRead)
{
    TemporaryDirectory folder;
    // The tree has an empty MacOS folder and no executable, so the lookups start with nothing to
    // find.
    auto bundle = makeBundle(folder.path() / "Orvek.app", Json { { "CFBundleIdentifier", "com.mivoscorp.orvek" } });
    // This one identity serves the whole test. The answers change with the files although it is
    // never rebuilt, which shows that no path is remembered.
    auto identity = AppIdentity::from(bundle);
    auto root = identity.bundleURL;
    auto own = root / "Contents/MacOS/OrvekNative";
    auto nested = root / "Contents/Helpers/Orvek.app/Contents/MacOS/OrvekNative";
    auto kestrin = root / "Contents/MacOS/Kestrin";

    // The bundle's own executable is the last resort and is returned without being tested: no such
    // file exists here.
    EXPECT_EQ(identity.permissionExecutable(), own);
    EXPECT_EQ(identity.microphonePermissionExecutable(), own);

    touch(nested);
    EXPECT_EQ(identity.permissionExecutable(), nested);
    EXPECT_EQ(identity.microphonePermissionExecutable(), nested);

    touch(kestrin);
    EXPECT_EQ(identity.permissionExecutable(), kestrin);
    // The two lookups rank differently. The general one now prefers Kestrin, while the microphone
    // one stays with the nested application as long as it exists.
    EXPECT_EQ(identity.microphonePermissionExecutable(), nested);

    fs::remove(nested);
    // With the nested file gone, the microphone lookup moves on to Kestrin before it would reach
    // the bundle's own executable.
    EXPECT_EQ(identity.microphonePermissionExecutable(), kestrin);
}

TEST(AppIdentityTest, DiagnosticsHoldExactlySevenTexts)
{
    auto identity = AppIdentity::from(Bundle("/opt/Orvek.app",
        Json { { "CFBundleIdentifier", "com.mivoscorp.orvek" }, { "CFBundleDisplayName", "Orvek" } }));
    auto diagnostics = identity.diagnostics();
    const Json expected {
        { "bundleIdentifier", "com.mivoscorp.orvek" },
        { "bundlePath", "/opt/Orvek.app" },
        { "displayName", "Orvek" },
        { "profile", "packaged" },
        { "permissionExecutable", "/opt/Orvek.app/Contents/MacOS/OrvekNative" },
        { "permissionDragBundle", "/opt/Orvek.app" },
        { "applicationSupportName", "Orvek/Native" },
    };
    // Comparing the whole object also catches an added key, which separate lookups would miss. The
    // bundle path does not need to exist, as the executable shown is the untested last resort.
    EXPECT_EQ(diagnostics, expected);
}

// The same text has to come out both through the standard `what()` and through `message()`, with
// nothing added.
TEST(LocalErrorTest, DescriptionIsTheMessage)
{
    LocalError error("No display is available to capture.");
    EXPECT_STREQ(error.what(), "No display is available to capture.");
    EXPECT_EQ(error.message(), "No display is available to capture.");
}

/*
 * Opens stub application bundles with the real workspace class and checks what gets started. The
 * stub's executable reports its process, session and streams, and the tests wait for that report
 * or check that none was made. One test also compares the in-memory model, which records the
 * bundles it is asked to open.
 */
#include "Platform/Workspace/WorkspaceDesktop.h"
#include "Platform/Workspace/WorkspaceModel.h"
#include "TestSupport/RecordingSpawner.h"
#include "TestSupport/StubApplication.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace orvek {
namespace {

class OpenApplicationTest : public ::testing::Test {
protected:
    orvek::testing::TemporaryDirectory folder;
    // The bus address points below a folder that should not exist, which keeps the tests away from
    // the user's session bus.
    platform::WorkspaceDesktop workspace { std::make_shared<orvek::testing::RecordingSpawner>(),
        "unix:path=/nonexistent/orvek-test-bus" };
};

// The bundle's executable runs as the leader of a session of its own, its streams on /dev/null.
TEST_F(OpenApplicationTest, StartsTheBundleExecutableInANewSessionWithNullStreams)
{
    orvek::testing::StubApplication stub(folder.path());
    ASSERT_TRUE(workspace.openApplication(stub.bundle));
    auto report = stub.awaitReport();
    ASSERT_TRUE(report);
    // A session takes its id from the process that leads it, so equal ids prove that the stub is
    // the leader.
    EXPECT_EQ(report->sessionIdentifier, report->processIdentifier);
    EXPECT_NE(report->sessionIdentifier, long(::getsid(0)));
    EXPECT_EQ(report->input, "/dev/null");
    EXPECT_EQ(report->output, "/dev/null");
    EXPECT_EQ(report->error, "/dev/null");
}

TEST_F(OpenApplicationTest, TakesARelativePathFromTheCurrentFolder)
{
    orvek::testing::StubApplication stub(folder.path());
    auto previous = std::filesystem::current_path();
    // The current folder belongs to the whole process, so it is put back before the checks, and
    // the results are kept until then.
    std::filesystem::current_path(folder.path());
    bool opened = workspace.openApplication("Stub.app");
    platform::WorkspaceModel model;
    model.openApplication("Stub.app");
    std::filesystem::current_path(previous);
    EXPECT_TRUE(opened);
    EXPECT_TRUE(stub.awaitReport());
    // The model must record the full path, because the relative one means nothing once the current
    // folder has changed.
    EXPECT_EQ(model.openedApplications(), std::vector<std::filesystem::path> { folder.path() / "Stub.app" });
    model.setOpeningFails(true);
    EXPECT_FALSE(model.openApplication(folder.path() / "Stub.app"));
}

// Nothing starts unless the Info.plist names a file inside Contents/MacOS that can be started.
TEST_F(OpenApplicationTest, RefusesABundleWithoutAStartableExecutable)
{
    orvek::testing::StubApplication stub(folder.path());
    // A script outside the bundle that an escaping name would reach.
    orvek::testing::StubApplication outside(folder.path(), "Outside.app");
    struct Case {
        const char* name;
        // No value means that the plist is overwritten with text that is not a property list.
        std::optional<platform::Json> info;
    };
    const std::vector<Case> cases {
        { "no executable key", platform::Json { { "CFBundleIdentifier", "com.example.stub" } } },
        { "an executable that is not text", platform::Json { { "CFBundleExecutable", 7 } } },
        { "an empty executable name", platform::Json { { "CFBundleExecutable", "" } } },
        { "a name leaving the bundle", platform::Json { { "CFBundleExecutable", "../../../Outside.app/Contents/MacOS/Stub" } } },
        { "a missing executable", platform::Json { { "CFBundleExecutable", "Missing" } } },
        { "a damaged Info.plist", std::nullopt },
    };
    // The cases share one bundle and each replaces only its Info.plist, so the refusal comes from
    // the plist while the stub's executable stays in place.
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        if (entry.info)
            stub.writeInfo(*entry.info);
        else
            platform::files::writeFile(stub.bundle / "Contents" / "Info.plist", "not a property list",
                platform::files::WriteOption::atomic);
        EXPECT_FALSE(workspace.openApplication(stub.bundle));
    }
    EXPECT_FALSE(workspace.openApplication(folder.path() / "Missing.app"));
    // The escaping name pointed at a working script, so the absence of a report shows that it was
    // not run.
    EXPECT_FALSE(outside.hasReport());
}

} // namespace
} // namespace orvek

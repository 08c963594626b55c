// The permission snapshot and verification modes: their output, in process and from the
// assembled program.

#include "BundledProgram.h"
#include "PermissionTestSupport.h"

#include "OrvekNative/Permissions/PermissionProbe.h"
#include "OrvekNative/Shell/LocalError.h"
#include "Platform/Json/Json.h"
#include "TestSupport/FileContents.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

using namespace orvek;
using orvek::testing::BundledProgram;
using platform::Json;
using platform::StoredPermission;
namespace fs = std::filesystem;

TEST(PermissionModesTest, TheSnapshotPrintsTheRequestedKindsInOneLine)
{
    orvek::testing::PermissionHost host;
    host.store->setGranted(StoredPermission::screenRecording, false);
    host.setMicrophoneUndecided();
    EXPECT_EQ(PermissionProbe::snapshotLine("all"),
        "{\"microphone\":false,\"screenRecording\":false,\"accessibility\":true}\n");
    EXPECT_EQ(PermissionProbe::snapshotLine("microphone"), "{\"microphone\":false}\n");
    EXPECT_EQ(PermissionProbe::snapshotLine("accessibility"), "{\"accessibility\":true}\n");
    // Kind words are exact; any other word asks for nothing.
    EXPECT_EQ(PermissionProbe::snapshotLine("Microphone"), "{}\n");
    EXPECT_EQ(PermissionProbe::snapshotLine(""), "{}\n");
}

namespace {

// A verification on scripted answers: fresh states, this process's store (the host's), usable
// checks, a fixed identity, and the failure text collected.
struct ScriptedVerification {
    orvek::testing::PermissionHost host;
    orvek::testing::TemporaryDirectory folder;
    FreshPermissionStates fresh { { PermissionKind::microphone, PermissionState::granted },
        { PermissionKind::screenRecording, PermissionState::granted },
        { PermissionKind::accessibility, PermissionState::denied } };
    bool freshFails = false;
    std::shared_ptr<std::string> errors = std::make_shared<std::string>();

    PermissionProbe::Verification verification()
    {
        PermissionProbe::Verification verification;
        verification.fresh = [states = fresh, fails = freshFails]() -> platform::Awaitable<FreshPermissionStates> {
            if (fails)
                throw LocalError("Permission check did not finish.");
            co_return states;
        };
        auto store = host.store;
        verification.checks.screenAuthorized = [store] { return store->isGranted(StoredPermission::screenRecording); };
        verification.checks.microphoneAuthorized = [] { return true; };
        verification.checks.probeMicrophone = []() -> platform::Awaitable<bool> { co_return true; };
        verification.checks.probeAccessibility = [] { return Json { { "usable", true }, { "axError", 0 } }; };
        verification.screenOperation = []() -> platform::Awaitable<Json> {
            co_return Json { { "usable", false }, { "diagnostic", "ScreenCaptureKit returned no available display." } };
        };
        verification.runtime = [] { return Json { { "profile", "packaged" } }; };
        verification.writeError = [errors = errors](const std::string& text) { *errors += text; };
        return verification;
    }

    int run(platform::TestScheduler& scheduler, const fs::path& path)
    {
        auto work = [path, verification = verification()] { return PermissionProbe::verify(path, verification); };
        return orvek::testing::runToEnd<int>(scheduler, work).result();
    }
};

} // namespace

TEST(PermissionModesTest, TheReportHoldsTheIdentityAndOneSortedEntryPerKind)
{
    platform::TestScheduler scheduler;
    ScriptedVerification scripted;
    // Granted to a fresh process, but this process still reads screen recording as denied.
    scripted.host.store->setGranted(StoredPermission::screenRecording, false);
    auto path = scripted.folder.path() / "report.json";
    ASSERT_EQ(scripted.run(scheduler, path), 0);
    EXPECT_EQ(*scripted.errors, "");

    auto text = orvek::testing::readText(path);
    auto report = platform::parseJson(text);
    EXPECT_EQ(report, Json::parse(R"({
        "_runtime": {"profile": "packaged"},
        "microphone": {"state": "granted", "usable": true, "requiresRestart": false, "directState": "granted"},
        "screenRecording": {"state": "granted", "usable": false, "requiresRestart": true, "directState": "denied",
            "operation": {"usable": false, "diagnostic": "ScreenCaptureKit returned no available display."}},
        "accessibility": {"state": "denied", "usable": false, "requiresRestart": false, "directState": "granted"}
    })"));
    // Pretty-printed with sorted keys: "_runtime" first, every entry's keys in order.
    EXPECT_EQ(text, platform::writeJson(report, platform::JsonFormatting::prettyPrinted));
    EXPECT_LT(text.find("_runtime"), text.find("accessibility"));
    EXPECT_NE(text.find('\n'), std::string::npos);
}

TEST(PermissionModesTest, ScreenRecordingDeniedToAFreshProcessHasNoOperation)
{
    platform::TestScheduler scheduler;
    ScriptedVerification scripted;
    scripted.fresh[PermissionKind::screenRecording] = PermissionState::denied;
    auto path = scripted.folder.path() / "report.json";
    ASSERT_EQ(scripted.run(scheduler, path), 0);
    auto entry = platform::parseJson(orvek::testing::readText(path))["screenRecording"];
    EXPECT_EQ(entry, Json::parse(R"({"state": "denied", "usable": false, "requiresRestart": false, "directState": "granted"})"));
}

TEST(PermissionModesTest, AFailedProbeOrAnUnwritableReportFailsWithoutAReport)
{
    platform::TestScheduler scheduler;
    {
        ScriptedVerification scripted;
        scripted.freshFails = true;
        auto path = scripted.folder.path() / "report.json";
        EXPECT_EQ(scripted.run(scheduler, path), 1);
        EXPECT_EQ(*scripted.errors, "Permission verification failed\n");
        EXPECT_FALSE(fs::exists(path));
    }
    {
        ScriptedVerification scripted;
        EXPECT_EQ(scripted.run(scheduler, scripted.folder.path() / "missing" / "report.json"), 1);
        EXPECT_EQ(*scripted.errors, "Permission verification failed\n");
    }
}

// The assembled program: the snapshot comes before every other mode, prints one line and exits 0.
TEST(PermissionModesTest, TheProgramPrintsItsSnapshotAndExits)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string line;
    };
    const Case cases[] = {
        { { "--permission-snapshot", "all" }, "{\"microphone\":true,\"screenRecording\":false,\"accessibility\":true}" },
        { { "--permission-snapshot", "Microphone" }, "{}" },
        // The Electron back end never starts: one object, and nothing of the protocol.
        { { "--permission-snapshot", "microphone", "--electron-helper" }, "{\"microphone\":true}" },
    };
    for (const auto& c : cases) {
        orvek::testing::TemporaryDirectory home;
        fs::create_directories(home.path() / "data/Orvek/Native");
        orvek::testing::writeText(home.path() / "data/Orvek/Native/permissions.json", R"({"screenRecording":{"database":1}})");
        BundledProgram program(home.path(), c.arguments);
        EXPECT_EQ(program.readAllLines(), std::vector<std::string> { c.line }) << c.arguments[1];
        EXPECT_EQ(program.wait().status, 0);
    }

    // With the microphone undecided.
    orvek::testing::TemporaryDirectory home;
    fs::create_directories(home.path() / "data/Orvek/Native");
    orvek::testing::writeText(home.path() / "data/Orvek/Native/permissions.json",
        R"({"microphone":{"database":2,"status":"not-determined"}})");
    BundledProgram program(home.path(), { "--permission-snapshot", "microphone" });
    EXPECT_EQ(program.readAllLines(), std::vector<std::string> { "{\"microphone\":false}" });
    EXPECT_EQ(program.wait().status, 0);
}

// The assembled program verifies itself: a copy of the build's bundle whose Kestrin is the probe
// stub (the real application as the probe is tested on its own); without a display the screenshot
// check reports the missing display.
TEST(PermissionModesTest, TheProgramWritesItsReport)
{
    orvek::testing::TemporaryDirectory home;
    // Hard links where the folder shares the build's file system (/proc/self/exe names the link
    // the program was started through), else a copy.
    auto bundle = home.path() / "Orvek.app";
    try {
        fs::copy(BundledProgram::bundle(), bundle, fs::copy_options::recursive | fs::copy_options::create_hard_links);
    } catch (const fs::filesystem_error&) {
        fs::remove_all(bundle);
        fs::copy(BundledProgram::bundle(), bundle, fs::copy_options::recursive);
    }
    // The build's Kestrin is unlinked first: writing over a hard link would change the build's file.
    fs::remove(bundle / "Contents/MacOS/Kestrin");
    fs::copy_file(orvek::testing::permissionProbeStub, bundle / "Contents/MacOS/Kestrin");
    auto path = home.path() / "report.json";
    {
        BundledProgram program(home.path(), { "--verify-permissions", path.string(), "--electron-helper" }, bundle);
        EXPECT_EQ(program.readAllLines(), std::vector<std::string> {});
        EXPECT_EQ(program.wait().status, 0);
    }
    auto report = platform::parseJson(orvek::testing::readText(path));
    EXPECT_EQ(report["_runtime"].size(), 7u);
    EXPECT_EQ(report["_runtime"]["permissionExecutable"], (bundle / "Contents/MacOS/Kestrin").string());
    for (const char* kind : { "microphone", "screenRecording", "accessibility" }) {
        EXPECT_EQ(report[kind]["state"], "granted") << kind;
        EXPECT_EQ(report[kind]["directState"], "granted") << kind;
    }
    EXPECT_EQ(report["screenRecording"]["operation"],
        (Json { { "usable", false }, { "diagnostic", "ScreenCaptureKit returned no available display." } }));

    BundledProgram failing(home.path(), { "--verify-permissions", (home.path() / "missing/report.json").string() }, bundle);
    auto errors = failing.readErrorsUntil("Permission verification failed");
    EXPECT_NE(errors.find("Permission verification failed"), std::string::npos) << errors;
    EXPECT_EQ(failing.wait().status, 1);
}

/*
 * Tests a helper that either prints one line of JSON permission answers or waits for a process to
 * end and then opens an application. Argument parsing, the probe answers and the wait loop are
 * tested in this process, against a memory permission store and a clock that moves only when the
 * loop sleeps. The last three tests launch the built executable instead, so they depend on real
 * time, real processes and a store kept under a temporary folder. The installed permission host is
 * shared by the whole process, which is why the fixture replaces it before each test and puts the
 * usual one back afterwards.
 */
#include "Kestrin/Kestrin.h"
#include "Kestrin/RelaunchWait.h"
#include "NativePermissionBridge/NativePermissionHost.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Json/Json.h"
#include "Platform/Process/SpawnedProcess.h"
#include "Platform/Workspace/WorkspaceModel.h"
#include "TestSupport/StubApplication.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <limits>

namespace orvek {
namespace {

using platform::Json;
using platform::StoredPermission;

// Kestrin's answers come from the bridge's host: each test gives it a memory store of its own.
class KestrinTest : public ::testing::Test {
protected:
    void SetUp() override { installStore(platform::PermissionStoreContents::grantedDefaults()); }
    void TearDown() override { installNativePermissionHost(NativePermissionHost::process()); }

    // May be called again within a test: the new host replaces the one SetUp installed, so later
    // probes answer from the new contents. It has no effect on an executable started by run(),
    // which is a separate process.
    void installStore(platform::PermissionStoreContents contents)
    {
        installNativePermissionHost(
            { platform::PermissionStore::memory(std::move(contents)), std::make_shared<platform::WorkspaceModel>(), nullptr });
    }

    // The relaunch's dependencies on virtual time: sleeping moves the clock; the process exists
    // while `alive` says so.
    struct VirtualRelaunch {
        std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
        // Receives the number of existence tests made before this one, so the first call gets 0.
        // It must be set before the wait starts unless `exists` is replaced, because calling an
        // empty std::function throws.
        std::function<bool(int tests)> alive;
        int sleeps = 0;
        int tests = 0;
        std::vector<std::int32_t> testedProcesses;
        std::vector<std::filesystem::path> opened;
        bool opens = true;

        // The returned functions capture `this`, so the struct has to stay in place and outlive
        // the wait that uses them. Tests read the counters from the struct afterwards.
        RelaunchWait::Dependencies dependencies()
        {
            return {
                .clock = clock,
                .sleep = [this](std::chrono::nanoseconds duration) {
                    ++sleeps;
                    clock->advance(duration);
                },
                .exists = [this](std::int32_t processIdentifier) {
                    testedProcesses.push_back(processIdentifier);
                    return alive(tests++);
                },
                .open = [this](const std::filesystem::path& application) {
                    // Recorded before the answer is given, so an attempt that is refused still
                    // shows up in `opened`.
                    opened.push_back(application);
                    return opens;
                },
            };
        }
    };

    // The built executable, started as the application starts it.
    struct Run {
        // Stays -1 when the launch throws or the process ends other than by exiting, so neither
        // can be mistaken for an expected status of 0 or 1.
        int status = -1;
        std::string output;
        std::string error;
    };

    // Runs Kestrin with the permission store under the test's folder; `during` runs while it does.
    Run run(const std::vector<std::string>& arguments, const std::function<void()>& during = {}) const
    {
        // Standard error goes to a file: the child inherits the descriptor it finds on 2.
        auto errorFile = folder.path() / "stderr";
        // Truncated on each call, because one test may run the executable several times in the
        // same folder and must not see an earlier run's errors. The descriptor itself closes on
        // exec; the child keeps only the duplicate on 2.
        int errorDescriptor = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // Descriptor 2 belongs to the whole test process, so it is redirected only around the
        // launch and restored before `during` or any wait. Messages from the test itself then go
        // to their usual place.
        int savedError = ::dup(STDERR_FILENO);
        ::dup2(errorDescriptor, STDERR_FILENO);
        std::unique_ptr<platform::SpawnedProcess> process;
        // A failed launch must not leave this function early, or standard error would stay
        // redirected for the tests that follow. The null `process` reports the failure below.
        try {
            process = platform::SpawnedProcess::launch(ORVEK_KESTRIN, arguments,
                { .standardInput = std::nullopt,
                    .standardOutput = platform::SpawnOptions::Stream::pipe,
                    .environmentOverrides = { { "ORVEK_APP_SUPPORT_PATH", support().string() } } });
        } catch (...) {
        }
        ::dup2(savedError, STDERR_FILENO);
        ::close(savedError);
        ::close(errorDescriptor);
        Run result;
        if (!process)
            return result;
        if (during)
            during();
        auto termination = process->waitUntilExit();
        result.status = termination.reason == platform::ProcessTermination::Reason::exit ? termination.status : -1;
        auto bytes = process->readOutput(65536);
        result.output.assign(bytes.begin(), bytes.end());
        // Only whether anything was written matters, so the text is reduced to a marker; on a
        // mismatch the message shows "written", not the error itself.
        result.error = platform::files::readFile(errorFile).size() ? "written" : "";
        return result;
    }

    std::filesystem::path support() const { return folder.path() / "support"; }

    // GoogleTest builds a new fixture object for each test, so no test sees another's folder.
    orvek::testing::TemporaryDirectory folder;
};

// Exactly three arguments starting with "--relaunch" and a valid number make a relaunch.
// Everything else falls back to a probe whose kind is the first argument, or "all" when there is
// none, and further arguments are dropped.
TEST_F(KestrinTest, ARelaunchNeedsThreeArgumentsAndA32BitDecimalProcessIdentifier)
{
    using Job = KestrinRequest::Job;
    struct Case {
        std::vector<std::string> arguments;
        KestrinRequest expected;
    };
    auto probe = [](std::string kind) {
        KestrinRequest request;
        request.kind = std::move(kind);
        return request;
    };
    auto relaunch = [](std::int32_t pid) {
        KestrinRequest request;
        request.job = Job::relaunch;
        request.kind.clear();
        request.processIdentifier = pid;
        request.application = "Orvek.app";
        return request;
    };
    // The number may have one sign and leading zeros, and is read as decimal: "-0012" gives -12,
    // where octal would give -10. Both ends of the 32-bit range are accepted, and one step past
    // either end, such as 2147483648, turns the request into a probe for "--relaunch". Spaces,
    // trailing letters and a lone sign do the same.
    const std::vector<Case> cases {
        { {}, probe("all") },
        { { "screenRecording", "extra" }, probe("screenRecording") },
        { { "Microphone" }, probe("Microphone") },
        { { "" }, probe("") },
        { { "--relaunch", "12", "Orvek.app" }, relaunch(12) },
        { { "--relaunch", "+12", "Orvek.app" }, relaunch(12) },
        { { "--relaunch", "-0012", "Orvek.app" }, relaunch(-12) },
        { { "--relaunch", "0", "Orvek.app" }, relaunch(0) },
        { { "--relaunch", "2147483647", "Orvek.app" }, relaunch(std::numeric_limits<std::int32_t>::max()) },
        { { "--relaunch", "-2147483648", "Orvek.app" }, relaunch(std::numeric_limits<std::int32_t>::min()) },
        { { "--relaunch", "2147483648", "Orvek.app" }, probe("--relaunch") },
        { { "--relaunch", "-2147483649", "Orvek.app" }, probe("--relaunch") },
        { { "--relaunch", "99999999999999999999999", "Orvek.app" }, probe("--relaunch") },
        { { "--relaunch", " 12", "Orvek.app" }, probe("--relaunch") },
        { { "--relaunch", "12 ", "Orvek.app" }, probe("--relaunch") },
        { { "--relaunch", "12a", "Orvek.app" }, probe("--relaunch") },
        { { "--relaunch", "+", "Orvek.app" }, probe("--relaunch") },
        { { "--relaunch", "", "Orvek.app" }, probe("--relaunch") },
        { { "--relaunch", "+-1", "Orvek.app" }, probe("--relaunch") },
        { { "--relaunch", "12" }, probe("--relaunch") },
        { { "--relaunch", "12", "Orvek.app", "more" }, probe("--relaunch") },
        { { "--Relaunch", "12", "Orvek.app" }, probe("--Relaunch") },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(::testing::PrintToString(entry.arguments));
        EXPECT_EQ(KestrinRequest::parse(entry.arguments), entry.expected);
    }
}

TEST_F(KestrinTest, TheProbeAnswersEachKindAsTheStoreHoldsIt)
{
    struct Case {
        const char* name;
        // Left empty when the granted defaults need no change, so it is checked before it is
        // called.
        std::function<void(platform::PermissionStoreContents&)> script;
        std::string kind;
        Json expected;
    };
    // For the microphone a database value of 1 denies whatever the status says, while 2 leaves the
    // decision to the status: granted gives true, restricted gives false. Accessibility at 2 is
    // simply false. Kinds match by exact case, and an unknown kind is answered false under its own
    // name. The byte FF cannot occur in UTF-8, so it comes back as the replacement character
    // U+FFFD, encoded EF BF BD.
    const std::vector<Case> cases {
        { "all granted", {}, "all", Json { { "microphone", true }, { "screenRecording", true }, { "accessibility", true } } },
        { "database denies the microphone", [](auto& c) { c.record(StoredPermission::microphone).database = 1; }, "all",
            Json { { "microphone", false }, { "screenRecording", true }, { "accessibility", true } } },
        { "undecided database, status granted",
            [](auto& c) { c.record(StoredPermission::microphone).database = 2; }, "microphone", Json { { "microphone", true } } },
        { "undecided database, status restricted",
            [](auto& c) {
                c.record(StoredPermission::microphone).database = 2;
                c.record(StoredPermission::microphone).status = "restricted";
            },
            "microphone", Json { { "microphone", false } } },
        { "screen recording denied", [](auto& c) { c.record(StoredPermission::screenRecording).database = 1; },
            "screenRecording", Json { { "screenRecording", false } } },
        { "accessibility undecided", [](auto& c) { c.record(StoredPermission::accessibility).database = 2; }, "all",
            Json { { "microphone", true }, { "screenRecording", true }, { "accessibility", false } } },
        { "a differently cased kind", {}, "Microphone", Json { { "Microphone", false } } },
        { "an empty kind", {}, "", Json { { "", false } } },
        { "a kind that needs escaping", {}, "a\"b\\c\n", Json { { "a\"b\\c\n", false } } },
        { "a kind that is not UTF-8", {}, "x\xff", Json { { "x\xEF\xBF\xBD", false } } },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        // Built anew for each case, so one script's changes do not reach the next.
        auto contents = platform::PermissionStoreContents::grantedDefaults();
        if (entry.script)
            entry.script(contents);
        installStore(contents);
        auto line = Kestrin::probeLine(entry.kind);
        // An assertion rather than an expectation, because back() and the size minus one below
        // need at least one character.
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.back(), '\n');
        auto body = line.substr(0, line.size() - 1);
        // The answer has to be compact JSON on a single line. The kind containing a newline proves
        // that it is escaped, not written raw. The check also rejects spaces, so a case whose kind
        // contains one would fail here.
        EXPECT_EQ(body.find_first_of(" \n"), std::string::npos) << body;
        EXPECT_EQ(Json::parse(body), entry.expected);
    }
}

// The existence test runs twice even when nothing is waited for: the first ends the loop, the
// second decides whether to open. A refused open gives status 1 although the process is gone.
TEST_F(KestrinTest, AProcessAlreadyGoneIsNotWaitedFor)
{
    VirtualRelaunch relaunch;
    relaunch.alive = [](int) { return false; };
    EXPECT_EQ(RelaunchWait::run(4321, "Orvek.app", relaunch.dependencies()), 0);
    EXPECT_EQ(relaunch.sleeps, 0);
    EXPECT_EQ(relaunch.opened, std::vector<std::filesystem::path> { "Orvek.app" });
    EXPECT_EQ(relaunch.testedProcesses, (std::vector<std::int32_t> { 4321, 4321 }));

    VirtualRelaunch refused;
    refused.alive = [](int) { return false; };
    refused.opens = false;
    EXPECT_EQ(RelaunchWait::run(4321, "Orvek.app", refused.dependencies()), 1);
}

TEST_F(KestrinTest, WaitsInTenthsOfASecondUntilTheProcessEnds)
{
    VirtualRelaunch relaunch;
    // Tests 0 to 4 find the process, each followed by a sleep of 100 ms, and test 5 ends the loop.
    // That makes 5 sleeps and 500 ms of virtual time.
    relaunch.alive = [](int tests) { return tests < 5; };
    auto start = relaunch.clock->now(platform::ClockKind::wall);
    EXPECT_EQ(RelaunchWait::run(77, "Orvek.app", relaunch.dependencies()), 0);
    EXPECT_EQ(relaunch.sleeps, 5);
    EXPECT_EQ(relaunch.clock->now(platform::ClockKind::wall) - start, std::chrono::milliseconds(500));
    EXPECT_EQ(relaunch.opened.size(), 1u);
}

// Thirty seconds of polling, then one more test: the application opens only if that one finds
// the process gone.
TEST_F(KestrinTest, GivesUpAfterThirtySecondsWithoutOpening)
{
    VirtualRelaunch relaunch;
    relaunch.alive = [](int) { return true; };
    EXPECT_EQ(RelaunchWait::run(77, "Orvek.app", relaunch.dependencies()), 1);
    EXPECT_EQ(relaunch.sleeps, 300);
    EXPECT_TRUE(relaunch.opened.empty());

    VirtualRelaunch lastMoment;
    // The loop tests before it looks at the time. Tests 0 to 299 are each followed by a sleep,
    // test 300 still finds the process but the thirty seconds are used up, and test 301 is the
    // final one, which finds it gone. With `tests < 300` the loop would end by itself and the
    // final test would not be exercised.
    lastMoment.alive = [](int tests) { return tests <= 300; };
    EXPECT_EQ(RelaunchWait::run(77, "Orvek.app", lastMoment.dependencies()), 0);
    EXPECT_EQ(lastMoment.sleeps, 300);
    EXPECT_EQ(lastMoment.opened.size(), 1u);
}

// Process identifier 0 is the helper's own process group, which the signal test always finds.
TEST_F(KestrinTest, ProcessIdentifierZeroWaitsTheFullTime)
{
    VirtualRelaunch relaunch;
    auto dependencies = relaunch.dependencies();
    // Only the existence test is the real one; clock and sleep stay virtual, so the full thirty
    // seconds pass without delay. `alive` can stay unset because nothing calls it now.
    dependencies.exists = RelaunchWait::system().exists;
    EXPECT_EQ(RelaunchWait::run(0, "Orvek.app", dependencies), 1);
    EXPECT_EQ(relaunch.sleeps, 300);
    EXPECT_TRUE(relaunch.opened.empty());
}

// The first run finds no permission file and reports everything granted. Each run is a new
// process, so the file written afterwards changes the answers of the later runs only.
TEST_F(KestrinTest, ProbesEveryKindWithoutArgumentsFromTheSharedStore)
{
    auto granted = run({});
    EXPECT_EQ(granted.status, 0);
    EXPECT_EQ(granted.error, "");
    EXPECT_EQ(granted.output.back(), '\n');
    EXPECT_EQ(Json::parse(granted.output),
        (Json { { "microphone", true }, { "screenRecording", true }, { "accessibility", true } }));

    platform::files::createDirectory(support(), platform::files::IntermediateDirectories::create);
    platform::files::writeFile(support() / "permissions.json", R"({"microphone": {"database": 1}})",
        platform::files::WriteOption::atomic);
    auto scripted = run({ "microphone", "ignored" });
    EXPECT_EQ(scripted.status, 0);
    EXPECT_EQ(Json::parse(scripted.output), (Json { { "microphone", false } }));

    auto malformed = run({ "--relaunch", "12a", "Orvek.app" });
    EXPECT_EQ(malformed.status, 0);
    EXPECT_EQ(Json::parse(malformed.output), (Json { { "--relaunch", false } }));
}

// Exercises the real wait: the process is still running at launch and ends about a second later,
// well within the thirty-second limit. A relaunch prints nothing, unlike a probe.
TEST_F(KestrinTest, RelaunchesTheApplicationOnceTheProcessHasEnded)
{
    orvek::testing::StubApplication stub(folder.path());
    auto sleeper = platform::SpawnedProcess::launch("/bin/sleep", { "1" }, {});
    // The test reaps the sleeper as soon as it ends: a zombie still answers the signal test.
    auto relaunch = run({ "--relaunch", std::to_string(sleeper->pid()), stub.bundle.string() },
        [&] { sleeper->waitUntilExit(); });
    EXPECT_EQ(relaunch.status, 0);
    EXPECT_EQ(relaunch.output, "");
    EXPECT_EQ(relaunch.error, "");
    EXPECT_TRUE(stub.awaitReport());
}

TEST_F(KestrinTest, AFailedOpenEndsWithStatusOne)
{
    // Already ended and reaped before the helper starts, so the result depends on the open alone,
    // and that fails because no such bundle exists in the folder.
    auto ended = platform::SpawnedProcess::launch("/bin/true", {}, {});
    ended->waitUntilExit();
    auto relaunch = run({ "--relaunch", std::to_string(ended->pid()), (folder.path() / "Missing.app").string() });
    EXPECT_EQ(relaunch.status, 1);
    EXPECT_EQ(relaunch.output, "");
    EXPECT_EQ(relaunch.error, "");
}

} // namespace
} // namespace orvek

// The permission states of this process and of a fresh one: the probe child, its output, and the
// two concurrent probes of every kind.

#include "BundledProgram.h"
#include "PermissionTestSupport.h"

#include "OrvekNative/Permissions/PermissionProbe.h"
#include "OrvekNative/Shell/LocalError.h"
#include "Platform/Async/Sleep.h"
#include "Platform/Json/Json.h"
#include "Platform/Process/SpawnedProcess.h"
#include "TestSupport/ExpectError.h"
#include "TestSupport/FileContents.h"
#include "TestSupport/ScopedEnvironmentVariable.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orvek;
using namespace std::chrono_literals;
using orvek::testing::ScopedEnvironmentVariable;
using platform::StoredPermission;
namespace fs = std::filesystem;

namespace {

constexpr auto granted = PermissionState::granted;
constexpr auto denied = PermissionState::denied;
constexpr auto microphone = PermissionKind::microphone;
constexpr auto screenRecording = PermissionKind::screenRecording;
constexpr auto accessibility = PermissionKind::accessibility;

std::vector<std::uint8_t> bytesOf(const std::string& text)
{
    return { text.begin(), text.end() };
}

// The stub copied into `folder` under `name`.
fs::path stubNamed(const fs::path& folder, const std::string& name)
{
    auto path = folder / name;
    fs::copy_file(orvek::testing::permissionProbeStub, path);
    return path;
}

// What the failure of `work` was: the LocalError's message, "json:<kind>" for a JsonError,
// "launch" for a launch error, "" when it did not fail.
template <typename Work>
std::string failureOf(Work work)
{
    try {
        work();
    } catch (const LocalError& error) {
        return error.message();
    } catch (const platform::JsonError& error) {
        return "json:" + std::to_string(static_cast<int>(error.kind));
    } catch (const platform::ProcessLaunchError&) {
        return "launch";
    }
    return "";
}

const std::string jsonCorrupted = "json:" + std::to_string(static_cast<int>(platform::JsonError::Kind::dataCorrupted));
const std::string jsonMismatch = "json:" + std::to_string(static_cast<int>(platform::JsonError::Kind::typeMismatch));

} // namespace

TEST(PermissionProbeTest, ParseFreshReadsBooleansOfTheRequestedKinds)
{
    struct Case {
        std::string output;
        std::optional<PermissionKind> kind;
        FreshPermissionStates states;
        std::string failure;
    };
    const Case cases[] = {
        { "{\"microphone\":true,\"screenRecording\":false,\"accessibility\":true}\n", std::nullopt,
            { { microphone, granted }, { screenRecording, denied }, { accessibility, granted } }, "" },
        // Keys nobody asked for are ignored.
        { "{\"microphone\":false,\"camera\":true}", microphone, { { microphone, denied } }, "" },
        { "{\"microphone\":true}", microphone, { { microphone, granted } }, "" },
        { "{\"microphone\":true}", std::nullopt, {}, "Permission helper returned an incomplete result." },
        { "{}", accessibility, {}, "Permission helper returned an incomplete result." },
        // The JSON reader's own errors, before any completeness test.
        { "", std::nullopt, {}, jsonCorrupted },
        { "{\"microphone\":", microphone, {}, jsonCorrupted },
        { "[true]", microphone, {}, jsonMismatch },
        { "{\"microphone\":1}", microphone, {}, jsonMismatch },
        { "{\"microphone\":true,\"camera\":\"yes\"}", microphone, {}, jsonMismatch },
    };
    for (const auto& c : cases) {
        FreshPermissionStates states;
        auto failure = failureOf([&] { states = PermissionProbe::parseFresh(bytesOf(c.output), c.kind); });
        EXPECT_EQ(failure, c.failure) << c.output;
        EXPECT_EQ(states, c.states) << c.output;
    }

    // The size limit comes first, whatever the bytes hold.
    std::string padded = "{\"microphone\":true" + std::string(PermissionProbe::maximumOutputSize - 19, ' ') + "}";
    ASSERT_EQ(padded.size(), PermissionProbe::maximumOutputSize);
    EXPECT_EQ(PermissionProbe::parseFresh(bytesOf(padded), microphone), (FreshPermissionStates { { microphone, granted } }));
    EXPECT_EQ(failureOf([&] { (void)PermissionProbe::parseFresh(bytesOf(padded + " "), microphone); }),
        "Permission helper returned invalid output.");
}

TEST(PermissionProbeTest, CurrentReadsThisProcesssAnswers)
{
    orvek::testing::PermissionHost host;
    EXPECT_EQ(PermissionProbe::current(microphone), granted);
    EXPECT_EQ(PermissionProbe::current(screenRecording), granted);

    host.setMicrophoneUndecided();
    host.store->setGranted(StoredPermission::screenRecording, false);
    EXPECT_EQ(PermissionProbe::current(microphone), PermissionState::unknown);
    EXPECT_EQ(PermissionProbe::current(screenRecording), denied);
    EXPECT_EQ(PermissionProbe::current(accessibility), granted);

    host.store->setRecord(StoredPermission::microphone, { 2, "restricted", {} });
    host.store->setGranted(StoredPermission::accessibility, false);
    EXPECT_EQ(PermissionProbe::current(microphone), PermissionState::restricted);
    EXPECT_EQ(PermissionProbe::current(accessibility), denied);
}

// The child gets the kind word, after "--permission-snapshot" unless its file is Kestrin, and
// its answer is read once it ended with status 0.
TEST(PermissionProbeTest, TheChildAnswersWithOneObject)
{
    orvek::testing::TemporaryDirectory folder;
    auto log = folder.path() / "arguments";
    ScopedEnvironmentVariable logging("ORVEK_PROBE_STUB_LOG", log.c_str());
    auto kestrin = stubNamed(folder.path(), "Kestrin");
    auto application = stubNamed(folder.path(), "OrvekNative");

    ScopedEnvironmentVariable answer("ORVEK_PROBE_STUB", "json:{\"microphone\":true,\"screenRecording\":false,\"accessibility\":true}");
    EXPECT_EQ(PermissionProbe::runProbe(kestrin, std::nullopt),
        (FreshPermissionStates { { microphone, granted }, { screenRecording, denied }, { accessibility, granted } }));
    EXPECT_EQ(PermissionProbe::runProbe(application, screenRecording), (FreshPermissionStates { { screenRecording, denied } }));
    EXPECT_EQ(PermissionProbe::runProbe(kestrin, microphone), (FreshPermissionStates { { microphone, granted } }));
    EXPECT_EQ(orvek::testing::readText(log),
        "all \n--permission-snapshot screenRecording \nmicrophone \n");
}

TEST(PermissionProbeTest, AChildThatFailsFailsTheProbe)
{
    orvek::testing::TemporaryDirectory folder;
    auto child = stubNamed(folder.path(), "OrvekNative");
    struct Case {
        const char* behaviour;
        std::string failure;
    };
    const Case cases[] = {
        { "exit:3", "Permission check did not finish." },
        // Printing nothing is the JSON reader's failure, not an incomplete result.
        { "json:", jsonCorrupted },
        { "json:{\"accessibility\":true}", "Permission helper returned an incomplete result." },
        { "json:{\"microphone\":true,\"screenRecording\":1,\"accessibility\":true}", jsonMismatch },
        { "bytes:16384", "Permission helper returned an incomplete result." },
        { "bytes:16385", "Permission helper returned invalid output." },
    };
    for (const auto& c : cases) {
        ScopedEnvironmentVariable behaviour("ORVEK_PROBE_STUB", c.behaviour);
        EXPECT_EQ(failureOf([&] { (void)PermissionProbe::runProbe(child, std::nullopt); }), c.failure) << c.behaviour;
    }
    EXPECT_EQ(failureOf([&] { (void)PermissionProbe::runProbe(folder.path() / "missing", std::nullopt); }), "launch");
}

// A child that hangs, and one that writes more than the pipe holds (its output is read only after
// it ended), are both ended by the watchdog.
TEST(PermissionProbeTest, TheWatchdogEndsAChildThatDoesNotFinish)
{
    orvek::testing::TemporaryDirectory folder;
    auto child = stubNamed(folder.path(), "OrvekNative");
    for (const char* behaviour : { "hang", "bytes:200000" }) {
        ScopedEnvironmentVariable set("ORVEK_PROBE_STUB", behaviour);
        EXPECT_EQ(failureOf([&] { (void)PermissionProbe::runProbe(child, microphone); }), "Permission check did not finish.")
            << behaviour;
    }
}

// The assembled application as the probe child, on a permission file that denies screen recording.
// (Its limit is the test's patience: a sanitizer build of the whole application may take longer
// than the watchdog's 2 s to start on a loaded machine.)
TEST(PermissionProbeTest, TheApplicationItselfAnswersAsTheProbe)
{
    orvek::testing::TemporaryDirectory support;
    ScopedEnvironmentVariable root("ORVEK_APP_SUPPORT_PATH", support.path().c_str());
    orvek::testing::writeText(support.path() / "permissions.json", R"({"screenRecording":{"database":1}})");
    auto executable = orvek::testing::BundledProgram::bundle() / "Contents/MacOS/OrvekNative";
    EXPECT_EQ(PermissionProbe::runProbe(executable, std::nullopt, orvek::testing::BundledProgram::patience),
        (FreshPermissionStates { { microphone, granted }, { screenRecording, denied }, { accessibility, granted } }));
    EXPECT_EQ(PermissionProbe::runProbe(executable, microphone, orvek::testing::BundledProgram::patience),
        (FreshPermissionStates { { microphone, granted } }));
}

// probe() runs the child off the caller's executor and resumes it with the answer.
TEST(PermissionProbeTest, TheAsynchronousProbeAnswersTheSame)
{
    orvek::testing::TemporaryDirectory folder;
    auto child = stubNamed(folder.path(), "Kestrin");
    ScopedEnvironmentVariable answer("ORVEK_PROBE_STUB", "json:{\"microphone\":false}");
    platform::TestScheduler scheduler;
    auto work = [child]() { return PermissionProbe::probe(child, microphone); };
    EXPECT_EQ(orvek::testing::runToEnd<FreshPermissionStates>(scheduler, work).result(),
        (FreshPermissionStates { { microphone, denied } }));
}

namespace {

// A scripted probe: each executable answers after a delay of virtual time, with states or an error.
struct ScriptedProbe {
    struct Answer {
        std::chrono::seconds delay;
        FreshPermissionStates states;
        std::string failure;
    };
    std::map<fs::path, Answer> answers;
    std::shared_ptr<std::vector<std::string>> calls = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<std::vector<std::string>> ended = std::make_shared<std::vector<std::string>>();

    PermissionProbe::Probe probe() const
    {
        return [answers = answers, calls = calls, ended = ended](fs::path executable,
                   std::optional<PermissionKind> kind) -> platform::Awaitable<FreshPermissionStates> {
            calls->push_back(executable.filename().string() + " " + (kind ? toString(*kind) : "all"));
            auto answer = answers.at(executable);
            co_await platform::sleep(platform::ClockKind::continuous, answer.delay);
            ended->push_back(executable.filename().string());
            if (!answer.failure.empty())
                throw LocalError(answer.failure);
            co_return answer.states;
        };
    }
};

const FreshPermissionStates allGranted { { microphone, granted }, { screenRecording, granted }, { accessibility, granted } };

} // namespace

TEST(PermissionProbeTest, FreshProbesOnceOrTwiceAndMergesTheMicrophone)
{
    platform::TestScheduler scheduler;
    ScriptedProbe script;
    script.answers["/b/Kestrin"] = { 2s, allGranted, "" };
    script.answers["/b/Inner"] = { 1s, { { microphone, denied } }, "" };

    // One executable for every kind: one child for all of them.
    auto one = [probe = script.probe()] { return PermissionProbe::fresh(std::nullopt, "/b/Kestrin", "/b/Kestrin", probe); };
    EXPECT_EQ(orvek::testing::runToEnd<FreshPermissionStates>(scheduler, one).result(), allGranted);
    EXPECT_EQ(*script.calls, std::vector<std::string> { "Kestrin all" });

    // Two executables: both children at once, the microphone from the second.
    script.calls->clear();
    auto two = [probe = script.probe()] { return PermissionProbe::fresh(std::nullopt, "/b/Kestrin", "/b/Inner", probe); };
    auto merged = orvek::testing::runToEnd<FreshPermissionStates>(scheduler, two).result();
    EXPECT_EQ(merged, (FreshPermissionStates { { microphone, denied }, { screenRecording, granted }, { accessibility, granted } }));
    EXPECT_EQ(*script.calls, (std::vector<std::string> { "Kestrin all", "Inner microphone" }));

    // One kind: the microphone through its own executable, the others through the other.
    script.calls->clear();
    auto single = [probe = script.probe()] { return PermissionProbe::fresh(microphone, "/b/Kestrin", "/b/Inner", probe); };
    EXPECT_EQ(orvek::testing::runToEnd<FreshPermissionStates>(scheduler, single).result(),
        (FreshPermissionStates { { microphone, denied } }));
    auto other = [probe = script.probe()] { return PermissionProbe::fresh(accessibility, "/b/Kestrin", "/b/Inner", probe); };
    static_cast<void>(orvek::testing::runToEnd<FreshPermissionStates>(scheduler, other).result());
    EXPECT_EQ(*script.calls, (std::vector<std::string> { "Inner microphone", "Kestrin accessibility" }));
}

TEST(PermissionProbeTest, TheFirstProbesErrorWinsOnceBothEnded)
{
    struct Case {
        std::string allFailure;
        std::string microphoneFailure;
        std::string failure;
    };
    const Case cases[] = {
        { "first", "second", "first" },
        { "", "second", "second" },
        { "first", "", "first" },
    };
    for (const auto& c : cases) {
        platform::TestScheduler scheduler;
        ScriptedProbe script;
        script.answers["/b/Kestrin"] = { 1s, allGranted, c.allFailure };
        script.answers["/b/Inner"] = { 5s, { { microphone, denied } }, c.microphoneFailure };
        auto work = [probe = script.probe()] { return PermissionProbe::fresh(std::nullopt, "/b/Kestrin", "/b/Inner", probe); };
        auto task = platform::Task<FreshPermissionStates>::spawn(platform::mainExecutor(), work);
        scheduler.advance(4s);
        // The first probe has failed or answered, but the second still runs: no answer yet.
        EXPECT_FALSE(task.isFinished()) << c.failure;
        scheduler.advance(1s);
        ASSERT_TRUE(task.isFinished());
        EXPECT_EQ(*script.ended, (std::vector<std::string> { "Kestrin", "Inner" }));
        EXPECT_EQ(failureOf([&] { (void)task.result(); }), c.failure);
    }
}

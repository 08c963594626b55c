// Child processes with a chosen output: the pipe read after the end, how the child ended, the
// wait with a limit and the terminate request.

#include "Platform/Process/SpawnedProcess.h"

#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>

using namespace orvek::platform;
using namespace std::chrono_literals;

namespace {

const SpawnOptions pipedOutput { .standardInput = std::nullopt,
    .standardOutput = SpawnOptions::Stream::pipe,
    .standardError = SpawnOptions::Stream::nullDevice };

std::string textOf(const std::vector<std::uint8_t>& bytes)
{
    return { bytes.begin(), bytes.end() };
}

} // namespace

TEST(SpawnedProcessTest, TheOutputPipeAndTheTerminationAreKeptForAfterTheEnd)
{
    struct Case {
        const char* script;
        // The most bytes readOutput() may return: with 4, "0123456789" comes back as "0123".
        std::size_t limit;
        std::string output;
        ProcessTermination termination;
    };
    // The doubled backslash leaves \n for the shell's printf to turn into a line break. In the
    // last script $$ is the shell's own process id, so it ends itself by SIGTERM and the signal
    // number takes the place of an exit code.
    const Case cases[] = {
        { "printf 'one\\ntwo'", 100, "one\ntwo", { ProcessTermination::Reason::exit, 0 } },
        // Standard error goes to the null device, not into the pipe.
        { "printf out; printf err >&2; exit 3", 100, "out", { ProcessTermination::Reason::exit, 3 } },
        { "printf 0123456789", 4, "0123", { ProcessTermination::Reason::exit, 0 } },
        { "printf partial; kill -TERM $$", 100, "partial", { ProcessTermination::Reason::uncaughtSignal, SIGTERM } },
    };
    for (const auto& c : cases) {
        auto child = SpawnedProcess::launch("/bin/sh", { "-c", c.script }, pipedOutput);
        // The child is gone before its output is read, so the bytes must outlive it.
        auto termination = child->waitUntilExit();
        EXPECT_EQ(termination, c.termination) << c.script;
        EXPECT_FALSE(child->isRunning());
        EXPECT_EQ(textOf(child->readOutput(c.limit)), c.output) << c.script;
        // After the end the request reaches nobody.
        child->terminate();
        EXPECT_EQ(child->waitUntilExit(), c.termination);
    }
}

TEST(SpawnedProcessTest, AWaitWithALimitLeavesARunningChildToTheCaller)
{
    // exec replaces the shell with sleep, so the signal from terminate() hits sleep itself and no
    // grandchild stays behind holding the pipe open.
    auto child = SpawnedProcess::launch("/bin/sh", { "-c", "exec sleep 1000" }, pipedOutput);
    EXPECT_FALSE(child->waitUntilExit(10ms));
    EXPECT_TRUE(child->isRunning());
    child->terminate();
    // The hour is only an upper bound; the wait returns as soon as the signal has ended the child.
    EXPECT_TRUE(child->waitUntilExit(1h));
    EXPECT_EQ(child->waitUntilExit(), (ProcessTermination { ProcessTermination::Reason::uncaughtSignal, SIGTERM }));
    // sleep wrote nothing, so the read finds the end of the pipe and returns empty instead of
    // waiting for ten bytes.
    EXPECT_TRUE(child->readOutput(10).empty());
}

TEST(SpawnedProcessTest, AProgramThatCannotStartIsALaunchError)
{
    orvek::testing::TemporaryDirectory folder;
    // A try block rather than EXPECT_THROW, because the fields of the error are checked too.
    try {
        (void)SpawnedProcess::launch(folder.path() / "missing", {}, pipedOutput);
        ADD_FAILURE() << "no launch error";
    } catch (const ProcessLaunchError& error) {
        EXPECT_EQ(error.errorNumber, ENOENT);
        EXPECT_EQ(error.program, folder.path() / "missing");
    }
    // spawn() reports the same failure with a null pointer where launch() throws.
    EXPECT_EQ(SpawnedProcess::spawn(folder.path() / "missing", {}, 0), nullptr);
}

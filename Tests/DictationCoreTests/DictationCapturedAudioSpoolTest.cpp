/*
 * Checks a spool that stores captured audio blocks in a private file and replays them to a single
 * consumer, in order and bit for bit. Helpers run the producer's calls on the spool's actor to
 * their end, while the consumer runs as a task that shares its received blocks and end flag with
 * the test. The consumer may attach before, during or after production. A quota or read failure is
 * kept by the spool and thrown again at later appends. Draining, a damaged file, discard and
 * release of the spool remove the folder, a cancelled consumer does not, and a sweep clears what
 * dead processes left.
 */
#include "DictationCore/Capture/DictationCapturedAudioSpool.h"

#include "ActorTestCalls.h"
#include "Platform/Async/AsyncStream.h"
#include "Platform/Async/Enter.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/Files/FileSystem.h"
#include "TestSupport/ExpectError.h"
#include "TestSupport/FileContents.h"
#include "TestSupport/TemporaryDirectory.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace orvek;
using namespace std::chrono_literals;
using platform::Awaitable;
using platform::Task;
using Spool = DictationCapturedAudioSpool;
using SpoolError = DictationCapturedAudioSpoolError;
using SpoolKind = SpoolError::Kind;

namespace {

// 1,048,576 bytes, room for 262,144 samples, so tests that use it do not meet the quota.
constexpr std::uint64_t largeQuota = 1 << 20;

// Builds a mono block, so the frame count equals the sample count. The start time also gives the
// capture instant in nanoseconds: 2.0 becomes 2,000,000,000.
CapturedAudioSamples spoolBlock(std::vector<float> samples, double start = 1.0)
{
    CapturedAudioSamples b;
    b.sampleRate = 48000;
    b.channelCount = 1;
    b.frameCount = static_cast<std::int64_t>(samples.size());
    b.normalizedRMS = 0.5f;
    b.captureInstant = std::chrono::nanoseconds(static_cast<std::int64_t>(start * 1e9));
    b.sourceStartTime = start;
    // Moved last, because the frame count above still needs the size of the samples.
    b.planarSamples = std::move(samples);
    return b;
}

unsigned modeOf(const std::filesystem::path& path)
{
    // lstat does not follow a link, so a link in place of the folder or file would show its own
    // mode. The mask drops the file type and keeps the permission and special bits.
    struct stat info { };
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// What one replay consumer received so far, and whether its stream has ended.
struct Consumer {
    // Both results sit behind shared pointers because the task keeps its own copies and goes on
    // writing after attach() has returned this struct by value.
    std::shared_ptr<std::vector<CapturedAudioSamples>> received
        = std::make_shared<std::vector<CapturedAudioSamples>>();
    std::shared_ptr<bool> ended = std::make_shared<bool>(false);
    Task<void> task;
};

class DictationCapturedAudioSpoolTest : public ::testing::Test {
protected:
    std::shared_ptr<Spool> make(std::uint64_t quota = largeQuota)
    {
        return Spool::create(std::string("trace"), quota, folder.path());
    }

    // Runs the append to its end on the scheduler and throws its error to the caller, so a test
    // can wrap this call in an expected throw. An attached consumer also gets to run, and has the
    // block when this returns.
    void append(const std::shared_ptr<Spool>& spool, CapturedAudioSamples samples)
    {
        auto member = [samples](Spool& s) { return s.append(samples); };
        orvek::testing::runActorMember<void>(scheduler, spool, member);
    }

    // Takes a member pointer so that finishProducing and discard can share one helper.
    void call(const std::shared_ptr<Spool>& spool, Awaitable<void> (Spool::*operation)())
    {
        auto member = [operation](Spool& s) { return (s.*operation)(); };
        orvek::testing::runActorMember<void>(scheduler, spool, member);
    }

    // Attaches the replay consumer in a task of its own and runs it as far as it goes.
    Consumer attach(const std::shared_ptr<Spool>& spool)
    {
        Consumer consumer;
        // The task holds a reference to the spool while it replays. This matters because the spool
        // removes its folder when it is released.
        consumer.task = Task<void>::spawn(platform::mainExecutor(),
            [spool, received = consumer.received, ended = consumer.ended]() -> Awaitable<void> {
                auto stream = co_await platform::enter(spool, [](Spool& s) { return s.replayStream(); });
                // The loop ends when the stream has no further block, whether it was drained,
                // discarded, cancelled or damaged. An exception would skip the flag below, so a
                // set flag also means that the stream ended without throwing.
                while (auto b = co_await stream.next())
                    received->push_back(std::move(*b));
                *ended = true;
            });
        // Returns once the consumer waits for another block or has ended, so tests can check its
        // state directly.
        scheduler.runUntilIdle();
        return consumer;
    }

    template <typename Body> void onSpool(const std::shared_ptr<Spool>& spool, Body body)
    {
        orvek::testing::runOnActor(scheduler, spool, body);
    }

    platform::TestScheduler scheduler;
    orvek::testing::TemporaryDirectory folder;
};

} // namespace

TEST_F(DictationCapturedAudioSpoolTest, KeepsSamplesAsLittleEndianFloatsInAPrivateFolder)
{
    // A narrow umask must not leave the folder or the file with other modes.
    auto previousMask = ::umask(0277);
    // The mask 0277 takes away the owner's write bit: a folder asked for as 0700 would come out as
    // 0500 and a file asked for as 0600 as 0400. The mask belongs to the whole process, so it is
    // restored right after.
    auto spool = make();
    ::umask(previousMask);

    auto directory = spool->storageDirectoryURL();
    EXPECT_EQ(directory.parent_path(), folder.path());
    auto name = directory.filename().string();
    ASSERT_EQ(name.rfind("orvek-dictation-audio-", 0), 0u) << name;
    auto id = name.substr(std::string("orvek-dictation-audio-").size());
    // Parsing alone would not show the letter case, so the parsed identifier is written out again
    // and compared with the name.
    ASSERT_TRUE(platform::UUID::fromString(id)) << name;
    EXPECT_EQ(platform::UUID::fromString(id)->uuidString(), id) << "upper case";
    EXPECT_EQ(spool->storageFileURL(), directory / "captured-audio.spool");
    EXPECT_EQ(modeOf(directory), 0700u);
    EXPECT_EQ(modeOf(spool->storageFileURL()), 0600u);
    EXPECT_EQ(spool->traceID(), "trace");

    append(spool, spoolBlock({ 1.0f, -2.0f }));
    append(spool, spoolBlock({ 0.5f }, 2.0));
    // Built from single characters because the data contains zero bytes, at which a string made
    // from a plain literal would stop. The two blocks follow each other with no header or padding:
    // 8 + 4 = 12 bytes.
    const std::string expected {
        '\x00', '\x00', '\x80', '\x3f', // 1.0
        '\x00', '\x00', '\x00', '\xc0', // -2.0
        '\x00', '\x00', '\x00', '\x3f', // 0.5
    };
    EXPECT_EQ(orvek::testing::readText(spool->storageFileURL()), expected);
    onSpool(spool, [](Spool& s) {
        EXPECT_EQ(s.recordCount(), 2u);
        EXPECT_EQ(s.acceptedBytes(), 12u);
        EXPECT_FALSE(s.storedTerminalFailure());
    });

    // Releasing the spool removes its folder.
    spool.reset();
    EXPECT_FALSE(std::filesystem::exists(directory));
}

TEST_F(DictationCapturedAudioSpoolTest, CreationRefusesAZeroQuotaAndCleansUpAFailedFolder)
{
    // The quota is checked before anything is created, so the folder stays empty.
    EXPECT_THROW_CASE(make(0), SpoolError, operator==(SpoolError::invalidMaximumBytes(0)), true);
    EXPECT_TRUE(orvek::testing::listing(folder.path()).empty());

    // The parent folder does not exist, and the spool reports that instead of creating it.
    EXPECT_THROW_CASE(
        Spool::create(std::nullopt, 8, folder / "missing"), SpoolError, kind(), SpoolKind::storageCreationFailed);
    EXPECT_TRUE(orvek::testing::listing(folder.path()).empty());

    struct Case {
        platform::Environment environment;
        std::filesystem::path expected;
    };
    // An empty TMPDIR counts as unset. Only the path is worked out, so the folder named need not
    // exist.
    for (const auto& c : std::vector<Case> {
             { { { "TMPDIR", "/var/spool/x" } }, "/var/spool/x" },
             { { { "TMPDIR", "" } }, "/tmp" },
             { {}, "/tmp" },
         })
        EXPECT_EQ(Spool::systemTemporaryDirectory(c.environment), c.expected);
}

TEST_F(DictationCapturedAudioSpoolTest, TheSweepRemovesOnlyTheSpoolsOfProcessesThatAreGone)
{
    namespace fs = std::filesystem;
    const auto spoolName = [] { return "orvek-dictation-audio-" + platform::UUID::generate().uuidString(); };
    // What a killed process leaves: the folder and its file, with nobody holding the file.
    const auto abandoned = folder / spoolName();
    fs::create_directory(abandoned);
    orvek::testing::writeText(abandoned / "captured-audio.spool", "samples");
    // A spool alive in this process, and one alive in another (a child that holds it until told).
    auto living = make();
    append(living, spoolBlock({ 1.0f }));
    // Two pipes set the order between the processes: the child reports on "ready" that its spool
    // exists, then blocks on "hold" until the parent lets it end.
    int hold[2];
    int ready[2];
    ASSERT_EQ(::pipe(hold), 0);
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, which runs no destructors. Its spool folder therefore stays
    // behind as after a kill, and its copy of the parent's living spool does not remove that
    // folder.
    if (child == 0) {
        auto other = Spool::create(std::nullopt, 8, folder.path());
        char byte = 'r';
        [[maybe_unused]] auto written = ::write(ready[1], &byte, 1);
        [[maybe_unused]] auto read = ::read(hold[0], &byte, 1);
        ::_exit(0);
    }
    char byte = 0;
    // Without this wait the first sweep could run before the child's spool exists and would prove
    // nothing about it.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    // Names it does not own: no identifier, a folder still being made (no file), a link.
    const auto notASpool = folder / "orvek-dictation-audio-notes";
    fs::create_directory(notASpool);
    orvek::testing::writeText(notASpool / "captured-audio.spool", "kept");
    // A valid name without a file may belong to a process that is between creating the folder and
    // creating the file, so the sweep must leave it.
    const auto beingMade = folder / spoolName();
    fs::create_directory(beingMade);
    const auto elsewhere = folder / "elsewhere";
    fs::create_directory(elsewhere);
    orvek::testing::writeText(elsewhere / "captured-audio.spool", "kept");
    // The link has a valid spool name and its target holds a spool file. A sweep that followed
    // links would delete data elsewhere.
    const auto link = folder / spoolName();
    fs::create_directory_symlink(elsewhere, link);
    // Taken when everything is in place, the child's folder included, so the expected listing is
    // this one minus the abandoned name.
    const auto before = orvek::testing::listing(folder.path());

    EXPECT_EQ(Spool::removeAbandoned(folder.path()), std::vector<fs::path> { abandoned });
    auto after = orvek::testing::listing(folder.path());
    auto expected = before;
    std::erase(expected, abandoned.filename().string());
    EXPECT_EQ(after, expected);
    EXPECT_TRUE(fs::exists(living->storageFileURL()));
    EXPECT_TRUE(fs::exists(elsewhere / "captured-audio.spool"));

    // Once the other process has ended without releasing its spool, its folder goes too.
    ASSERT_EQ(::write(hold[1], &byte, 1), 1);
    int status = 0;
    // The system closes the child's files when it exits, so after this wait nothing holds its
    // spool any longer.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    auto removed = Spool::removeAbandoned(folder.path());
    // The parent never learns the name of the child's folder, so it checks that one path was
    // reported and that it is gone.
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_FALSE(fs::exists(removed.front()));
    EXPECT_TRUE(fs::exists(living->storageFileURL()));
    for (int descriptor : { hold[0], hold[1], ready[0], ready[1] })
        ::close(descriptor);
}

TEST_F(DictationCapturedAudioSpoolTest, TheQuotaMayBeReachedExactlyButNotPassed)
{
    // 16 bytes hold four samples. The first two blocks take 12 + 4 and fill the spool; one more
    // sample would make 20.
    auto spool = make(16);
    append(spool, spoolBlock({ 1, 2, 3 }));
    append(spool, spoolBlock({ 4 }));
    append(spool, spoolBlock({})); // an empty block fits a full spool
    auto quota = SpoolError::quotaExceeded(16, 16, 4);
    EXPECT_THROW_CASE(append(spool, spoolBlock({ 5 })), SpoolError, operator==(quota), true);
    // The failure is stored and ends the producer: every later append throws it again.
    EXPECT_THROW_CASE(append(spool, spoolBlock({})), SpoolError, operator==(quota), true);
    // The count of three includes the empty block. The refused append changed neither number.
    onSpool(spool, [&quota](Spool& s) {
        EXPECT_EQ(s.recordCount(), 3u);
        EXPECT_EQ(s.acceptedBytes(), 16u);
        EXPECT_EQ(s.storedTerminalFailure(), quota);
    });
    // The refused block left no partial data in the file either.
    EXPECT_EQ(std::filesystem::file_size(spool->storageFileURL()), 16u);

    // The accepted records still replay after the failure.
    auto consumer = attach(spool);
    // The stream ends although finishProducing was not called: a stored failure closes the
    // producer's side as well.
    EXPECT_TRUE(*consumer.ended);
    EXPECT_EQ(consumer.received->size(), 3u);
}

// The arguments are the quota, the bytes accepted so far and the number of new samples. In the
// case that wraps, the accepted total is 3 below the 64-bit maximum; adding 4 gives 0, which a
// plain comparison with the quota would let through.
TEST_F(DictationCapturedAudioSpoolTest, AppendSizesAreCheckedAgainstOverflowAndQuota)
{
    constexpr auto maxU = std::numeric_limits<std::uint64_t>::max();
    // 2^61 samples need 2^63 bytes, just beyond the largest signed 64-bit value, although an
    // unsigned one could hold it. One sample fewer gives 2^63 - 4 and is accepted.
    constexpr std::uint64_t twoTo61 = std::uint64_t { 1 } << 61;
    EXPECT_EQ(Spool::checkedAppendBytes(maxU, 0, twoTo61 - 1), (twoTo61 - 1) * 4);
    EXPECT_EQ(Spool::checkedAppendBytes(100, 96, 1), 4u);
    EXPECT_EQ(Spool::checkedAppendBytes(100, 100, 0), 0u);

    EXPECT_THROW_CASE(Spool::checkedAppendBytes(maxU, 0, twoTo61),
        SpoolError, operator==(SpoolError::sampleByteCountOverflow(static_cast<std::int64_t>(twoTo61))),
        true);
    // A total that wraps around counts as beyond the quota.
    EXPECT_THROW_CASE(Spool::checkedAppendBytes(maxU, maxU - 3, 1),
        SpoolError, operator==(SpoolError::quotaExceeded(maxU, maxU - 3, 4)), true);
    // 97 + 4 = 101, one byte over, while 96 + 4 above just fits.
    EXPECT_THROW_CASE(Spool::checkedAppendBytes(100, 97, 1),
        SpoolError, operator==(SpoolError::quotaExceeded(100, 97, 4)), true);
}

TEST_F(DictationCapturedAudioSpoolTest, AConsumerAttachedAfterTheEndGetsEveryBlockBitExact)
{
    auto spool = make();
    // Negative zero, the smallest denormal and the largest finite float would show any rounding or
    // conversion on the way through the file.
    std::vector<CapturedAudioSamples> blocks {
        spoolBlock(
            { 0.25f, -0.0f, std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max() }, 1),
        spoolBlock({}, 2), // no samples: indexed with 0 bytes and replayed as such
        spoolBlock({ -1.5f }, 3),
    };
    // A missing start time must come back as missing, not as zero.
    blocks[1].sourceStartTime.reset();
    // Two channels and seven frames do not agree with the single sample, so the replay must return
    // the stored values and not work them out from the sample count.
    blocks[2].channelCount = 2;
    blocks[2].frameCount = 7;
    blocks[2].normalizedRMS = 0.125f;
    for (const auto& b : blocks)
        append(spool, b);
    call(spool, &Spool::finishProducing);
    EXPECT_THROW_CASE(append(spool, spoolBlock({ 1 })), SpoolError, kind(), SpoolKind::producerAlreadyFinished);

    auto consumer = attach(spool);
    EXPECT_TRUE(*consumer.ended);
    EXPECT_EQ(*consumer.received, blocks);
    // The comparison above cannot see this, because -0.0 == 0.0 is true for floats.
    EXPECT_TRUE(std::signbit((*consumer.received)[0].planarSamples[1])) << "-0.0 keeps its sign";
    EXPECT_FALSE(std::filesystem::exists(spool->storageDirectoryURL())) << "drained: storage removed";

    // The first consumer has already finished, yet its place is not given free again.
    auto second = Task<void>::spawn(platform::mainExecutor(), [spool]() -> Awaitable<void> {
        co_await platform::enter(spool, [](Spool& s) { return s.replayStream(); });
    });
    scheduler.runUntilIdle();
    EXPECT_THROW_CASE(second.result(), SpoolError, kind(), SpoolKind::consumerAlreadyAttached);
}

TEST_F(DictationCapturedAudioSpoolTest, AConsumerAttachedFirstFollowsEachAppendUntilTheEnd)
{
    auto spool = make();
    auto consumer = attach(spool);
    // An empty spool that is still being written makes the consumer wait; only the end of
    // production or a failure may end it.
    EXPECT_FALSE(*consumer.ended);
    EXPECT_TRUE(consumer.received->empty());

    append(spool, spoolBlock({ 1 }, 1));
    EXPECT_EQ(consumer.received->size(), 1u);
    append(spool, spoolBlock({ 2, 3 }, 2));
    ASSERT_EQ(consumer.received->size(), 2u);
    EXPECT_EQ(consumer.received->back(), spoolBlock({ 2, 3 }, 2));
    EXPECT_FALSE(*consumer.ended);
    EXPECT_TRUE(std::filesystem::exists(spool->storageFileURL()));

    // The consumer has already read both blocks, so the finish alone ends its stream and removes
    // the storage.
    call(spool, &Spool::finishProducing);
    EXPECT_TRUE(*consumer.ended);
    EXPECT_FALSE(std::filesystem::exists(spool->storageDirectoryURL()));
}

TEST_F(DictationCapturedAudioSpoolTest, DiscardWakesTheConsumerAndRemovesTheStorage)
{
    auto spool = make();
    append(spool, spoolBlock({ 1 }));
    auto consumer = attach(spool);
    // The consumer has read the only block and now waits for the next, which is the state discard
    // has to wake it from.
    EXPECT_EQ(consumer.received->size(), 1u);
    EXPECT_FALSE(*consumer.ended);

    call(spool, &Spool::discard);
    EXPECT_TRUE(*consumer.ended);
    EXPECT_FALSE(std::filesystem::exists(spool->storageDirectoryURL()));

    // Both ends are closed; a second discard or a late finish does nothing.
    call(spool, &Spool::discard);
    call(spool, &Spool::finishProducing);
    // The discard outranks the later finish: the error is "discarded" and not "producer already
    // finished".
    EXPECT_THROW_CASE(append(spool, spoolBlock({ 1 })), SpoolError, kind(), SpoolKind::discarded);
    auto late = Task<void>::spawn(platform::mainExecutor(), [spool]() -> Awaitable<void> {
        co_await platform::enter(spool, [](Spool& s) { return s.replayStream(); });
    });
    scheduler.runUntilIdle();
    EXPECT_THROW_CASE(late.result(), SpoolError, kind(), SpoolKind::discarded);
    // Discarding is a normal end, so no failure is stored.
    onSpool(spool, [](Spool& s) { EXPECT_FALSE(s.storedTerminalFailure()); });
}

TEST_F(DictationCapturedAudioSpoolTest, ACancelledConsumerEndsAndLeavesTheFile)
{
    auto spool = make();
    auto consumer = attach(spool);
    consumer.task.cancel();
    scheduler.runUntilIdle();
    // The cancelled stream ends like a drained one instead of throwing, so the task reaches its
    // last line.
    EXPECT_TRUE(*consumer.ended);
    EXPECT_TRUE(consumer.task.isFinished());

    // The producer goes on; the file stays until discard.
    append(spool, spoolBlock({ 1 }));
    EXPECT_TRUE(consumer.received->empty());
    EXPECT_TRUE(std::filesystem::exists(spool->storageFileURL()));
    call(spool, &Spool::discard);
    EXPECT_FALSE(std::filesystem::exists(spool->storageDirectoryURL()));
}

TEST_F(DictationCapturedAudioSpoolTest, AFileTruncatedFromOutsideEndsTheReplayAtTheDamagedBlock)
{
    auto spool = make();
    append(spool, spoolBlock({ 1, 2 }));
    append(spool, spoolBlock({ 3, 4, 5 }));
    // Keeps the whole first block (2 samples, 8 bytes) and 6 of the 12 bytes of the second.
    ASSERT_EQ(::truncate(spool->storageFileURL().c_str(), 8 + 6), 0);

    auto consumer = attach(spool);
    EXPECT_TRUE(*consumer.ended);
    ASSERT_EQ(consumer.received->size(), 1u);
    EXPECT_EQ(consumer.received->front(), spoolBlock({ 1, 2 }));
    // Expected and actual length of the damaged block, as in the cut above.
    auto truncated = SpoolError::truncatedRecord(12, 6);
    onSpool(spool, [&truncated](Spool& s) { EXPECT_EQ(s.storedTerminalFailure(), truncated); });
    // A failure found while reading reaches the producer too, which stops it from writing audio
    // that nobody can replay.
    EXPECT_THROW_CASE(append(spool, spoolBlock({ 6 })), SpoolError, operator==(truncated), true);
    EXPECT_FALSE(std::filesystem::exists(spool->storageDirectoryURL()));
}

TEST(DictationCapturedAudioSpoolErrorTest, DescriptionsNameTheirNumbers)
{
    struct Case {
        SpoolError error;
        std::string description;
    };
    // The large numbers are 2^61 and 2^64 - 1, printed in full and without grouping. The latter
    // needs its unsigned suffix, as it does not fit a signed 64-bit type.
    const std::vector<Case> cases {
        { SpoolError::invalidMaximumBytes(0),
            "Dictation audio spool maximum must be positive (received 0 bytes)." },
        { SpoolError::sampleByteCountOverflow(2305843009213693952),
            "Dictation audio spool sample byte count overflowed for 2305843009213693952 samples." },
        { SpoolError::quotaExceeded(18446744073709551615u, 16, 4),
            "Dictation audio spool quota exceeded (maximum=18446744073709551615, accepted=16, append=4 "
            "bytes)." },
        { SpoolError::storageCreationFailed("temporary spool file could not be created"),
            "Dictation audio spool storage creation failed: temporary spool file could not be created" },
        { SpoolError::storageWriteFailed("No space left on device"),
            "Dictation audio spool write failed: No space left on device" },
        { SpoolError::storageReadFailed("Input/output error"),
            "Dictation audio spool read failed: Input/output error" },
        { SpoolError::truncatedRecord(12, 6),
            "Dictation audio spool record was truncated (expected=12, actual=6 bytes)." },
        { SpoolError::consumerAlreadyAttached(),
            "Dictation audio spool supports exactly one replay consumer." },
        { SpoolError::producerAlreadyFinished(), "Dictation audio spool producer has already finished." },
        { SpoolError::discarded(), "Dictation audio spool has been discarded." },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.error.what(), c.description);
    // Equality covers the numbers as well as the kind, and below the kind even when the text is
    // the same. The tests above rely on this when they compare whole errors.
    EXPECT_FALSE(SpoolError::truncatedRecord(12, 6) == SpoolError::truncatedRecord(12, 5));
    EXPECT_FALSE(SpoolError::storageReadFailed("a") == SpoolError::storageWriteFailed("a"));
}

/*
 * Buffers audio blocks in a private temporary file so that one producer can append while one
 * consumer replays them in order. An append checks the byte quota, writes the samples, adds an
 * index record and wakes a parked consumer; each pull of the replay stream reads the next record
 * back or parks until something changes. Both sides share the index, the terminal flags and the
 * single waiter, and rely on running in the spool's isolation instead of on locks. The first
 * failure is kept and stops the producer. The folder goes once a finished spool has been read to
 * its end, on a read failure, on discard, or at destruction.
 */
#include "DictationCore/Capture/DictationCapturedAudioSpool.h"

#include "Platform/Async/Cancellation.h"
#include "Platform/Async/Enter.h"

#include <bit>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace orvek {

namespace {

using SpoolError = DictationCapturedAudioSpoolError;

constexpr const char* directoryPrefix = "orvek-dictation-audio-";
constexpr const char* fileName = "captured-audio.spool";
constexpr std::uint64_t bytesPerSample = 4;

std::string errnoText(int error)
{
    return std::generic_category().message(error);
}

// A file operation that failed, with the text the error carries.
struct FileFailure {
    std::string text;
};

// Resets the handle to -1, so closing it twice does nothing and can't hit a descriptor number the
// system has since given to another file.
void closeIgnoringErrors(int& handle)
{
    if (handle >= 0) {
        // The descriptor is gone after close() whatever it answers (EINTR included on Linux).
        ::close(handle);
        handle = -1;
    }
}

void removeFolderIgnoringErrors(const std::filesystem::path& folder)
{
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// The samples as little-endian IEEE 754 single-precision bytes, whatever the host's byte order.
std::vector<std::uint8_t> littleEndianBytes(const std::vector<float>& samples)
{
    std::vector<std::uint8_t> bytes(samples.size() * bytesPerSample);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        auto bits = std::bit_cast<std::uint32_t>(samples[i]);
        // Lowest byte first: 1.0f has the bits 0x3F800000 and is stored as 00 00 80 3F.
        for (std::size_t b = 0; b < bytesPerSample; ++b)
            bytes[i * bytesPerSample + b] = static_cast<std::uint8_t>(bits >> (8 * b));
    }
    return bytes;
}

// The inverse of littleEndianBytes. `bytes` must hold at least four bytes for each of the
// `sampleCount` samples, as nothing here checks it.
std::vector<float> samplesFromLittleEndian(const std::vector<std::uint8_t>& bytes, std::size_t sampleCount)
{
    std::vector<float> samples(sampleCount);
    for (std::size_t i = 0; i < sampleCount; ++i) {
        std::uint32_t bits = 0;
        for (std::size_t b = 0; b < bytesPerSample; ++b)
            bits |= static_cast<std::uint32_t>(bytes[i * bytesPerSample + b]) << (8 * b);
        samples[i] = std::bit_cast<float>(bits);
    }
    return samples;
}

// Writes all of `bytes` at `offset`; throws the errno text when the system refuses.
void writeAll(int handle, const std::vector<std::uint8_t>& bytes, std::uint64_t offset)
{
    if (handle < 0)
        throw FileFailure { "the spool file is closed" };
    std::size_t written = 0;
    // pwrite may take only part of the data. If 600 of 1000 bytes go out, the next turn writes the
    // remaining 400 at offset + 600. An empty block skips the loop and succeeds.
    while (written < bytes.size()) {
        ssize_t n = ::pwrite(
            handle, bytes.data() + written, bytes.size() - written, static_cast<off_t>(offset + written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw FileFailure { errnoText(errno) };
        }
        // Without this a write that makes no progress would repeat forever.
        if (n == 0)
            throw FileFailure { "no bytes could be written" };
        written += static_cast<std::size_t>(n);
    }
}

} // namespace

std::filesystem::path DictationCapturedAudioSpool::systemTemporaryDirectory(
    const platform::Environment& environment)
{
    // An empty TMPDIR counts as unset, since it would otherwise make the spool folder relative to
    // the working directory.
    if (auto it = environment.find("TMPDIR"); it != environment.end() && !it->second.empty())
        return it->second;
    return "/tmp";
}

// Returns the size in bytes of a block that still fits, and throws otherwise; it changes no state.
// With a maximum of 100 and 96 accepted, one sample gives 4 bytes and fills the quota exactly,
// while two give 8 and raise quotaExceeded(100, 96, 8).
std::uint64_t DictationCapturedAudioSpool::checkedAppendBytes(
    std::uint64_t maximumBytes, std::uint64_t acceptedBytes, std::uint64_t sampleCount)
{
    // Checked before the multiplication, so the byte count can neither wrap nor exceed the signed
    // 64-bit field that a record keeps it in.
    constexpr auto largestSampleCount
        = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / bytesPerSample;
    if (sampleCount > largestSampleCount) {
        // The error carries a signed count, so a larger one is reported as the greatest signed
        // value instead of turning negative.
        auto reported = sampleCount > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
            ? std::numeric_limits<std::int64_t>::max()
            : static_cast<std::int64_t>(sampleCount);
        throw SpoolError::sampleByteCountOverflow(reported);
    }
    std::uint64_t bytes = sampleCount * bytesPerSample;
    // The subtraction comes first because acceptedBytes + bytes could wrap around and then look as
    // if it were below the maximum.
    if (bytes > std::numeric_limits<std::uint64_t>::max() - acceptedBytes
        || acceptedBytes + bytes > maximumBytes)
        throw SpoolError::quotaExceeded(maximumBytes, acceptedBytes, bytes);
    return bytes;
}

std::shared_ptr<DictationCapturedAudioSpool> DictationCapturedAudioSpool::create(
    std::optional<std::string> traceID, std::uint64_t maximumBytes)
{
    return create(std::move(traceID), maximumBytes, systemTemporaryDirectory(platform::processEnvironment()));
}

std::shared_ptr<DictationCapturedAudioSpool> DictationCapturedAudioSpool::create(
    std::optional<std::string> traceID, std::uint64_t maximumBytes,
    const std::filesystem::path& temporaryDirectory)
{
    if (maximumBytes == 0)
        throw SpoolError::invalidMaximumBytes(0);
    auto directory = temporaryDirectory / (directoryPrefix + platform::UUID::generate().uuidString());
    auto file = directory / fileName;

    // These three track how far creation got, so that the handler undoes just that. A folder that
    // mkdir refused because the name was taken is never removed.
    bool directoryCreated = false;
    int writeHandle = -1;
    int readHandle = -1;
    try {
        // mkdir fails on an existing name and never makes the folders above it.
        if (::mkdir(directory.c_str(), 0700) != 0)
            throw FileFailure { "the spool folder could not be created (" + errnoText(errno) + ")" };
        directoryCreated = true;
        // The process umask may have narrowed the mode; set it exactly.
        if (::chmod(directory.c_str(), 0700) != 0)
            throw FileFailure { "the spool folder mode could not be set (" + errnoText(errno) + ")" };
        // O_EXCL insists on a new file and O_NOFOLLOW refuses a link in its place, so the samples
        // can't end up in a file that existed before.
        writeHandle = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (writeHandle < 0)
            throw FileFailure { "temporary spool file could not be created" };
        // The lock says the spool is alive for as long as this process holds the descriptor (the
        // kernel drops it when the process ends, however it ends). A sweep of another process can
        // take the folder in the moment between the open and the lock: then the file has no link.
        struct stat opened {};
        if (::flock(writeHandle, LOCK_EX | LOCK_NB) != 0 || ::fstat(writeHandle, &opened) != 0 || opened.st_nlink == 0)
            throw FileFailure { "the spool file could not be locked" };
        if (::fchmod(writeHandle, 0600) != 0)
            throw FileFailure { "the spool file mode could not be set (" + errnoText(errno) + ")" };
        // A second descriptor lets the write side be closed when producing ends while replay goes
        // on reading.
        readHandle = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (readHandle < 0)
            throw FileFailure { "the spool file could not be opened for reading (" + errnoText(errno) + ")" };
    } catch (const FileFailure& failure) {
        closeIgnoringErrors(writeHandle);
        closeIgnoringErrors(readHandle);
        if (directoryCreated)
            removeFolderIgnoringErrors(directory);
        throw SpoolError::storageCreationFailed(failure.text);
    }
    return std::make_shared<DictationCapturedAudioSpool>(PrivateTag {}, std::move(traceID), maximumBytes,
        std::move(directory), std::move(file), readHandle, writeHandle);
}

// Deletes spool folders whose file nobody has locked and returns their paths. The path is listed
// even if the removal failed, because removal errors are ignored.
std::vector<std::filesystem::path> DictationCapturedAudioSpool::removeAbandoned(
    const std::filesystem::path& temporaryDirectory)
{
    const std::string prefix = directoryPrefix;
    std::vector<std::filesystem::path> removed;
    std::error_code error;
    // If the directory can't be opened, the error code form yields an end iterator, so the loop is
    // skipped and the result is empty.
    for (const auto& entry : std::filesystem::directory_iterator(temporaryDirectory, error)) {
        const auto name = entry.path().filename().string();
        // The prefix alone isn't enough: the rest of the name must also parse as a UUID, which is
        // the form that create() gives.
        if (!name.starts_with(prefix) || !platform::UUID::fromString(name.substr(prefix.size())))
            continue;
        // Only a real folder of this user: a link or another user's folder is left alone.
        struct stat folder {};
        if (::lstat(entry.path().c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) || folder.st_uid != ::geteuid())
            continue;
        // A folder without its file may be one that another process is making right now.
        int handle = ::open((entry.path() / fileName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (handle < 0)
            continue;
        // Held by a living spool (this process's or another's): not abandoned. The lock is kept
        // while the folder goes, so that no spool can take the file meanwhile.
        if (::flock(handle, LOCK_EX | LOCK_NB) == 0) {
            removeFolderIgnoringErrors(entry.path());
            removed.push_back(entry.path());
        }
        closeIgnoringErrors(handle);
    }
    return removed;
}

DictationCapturedAudioSpool::DictationCapturedAudioSpool(PrivateTag, std::optional<std::string> traceID,
    std::uint64_t maximumBytes, std::filesystem::path directory, std::filesystem::path file, int readHandle,
    int writeHandle)
    : m_traceID(std::move(traceID))
    , m_maximumBytes(maximumBytes)
    , m_storageDirectoryURL(std::move(directory))
    , m_storageFileURL(std::move(file))
    , m_readHandle(readHandle)
    , m_writeHandle(writeHandle)
{
}

DictationCapturedAudioSpool::~DictationCapturedAudioSpool()
{
    // After an earlier removal both handles are -1 and the folder is missing, and these calls then
    // do nothing.
    closeIgnoringErrors(m_writeHandle);
    closeIgnoringErrors(m_readHandle);
    removeFolderIgnoringErrors(m_storageDirectoryURL);
}

// Stores one block or throws. A quota, size or write failure is terminal: it is stored, and each
// later append throws the same error again. The stored failure is tested first, because it also
// marks the producer as finished and would otherwise be reported as producerAlreadyFinished.
platform::Awaitable<void> DictationCapturedAudioSpool::append(CapturedAudioSamples samples)
{
    assertIsolated();
    if (m_storedTerminalFailure)
        throw *m_storedTerminalFailure;
    if (m_isDiscarded)
        throw SpoolError::discarded();
    if (m_isProducerFinished)
        throw SpoolError::producerAlreadyFinished();

    std::uint64_t bytes = 0;
    try {
        bytes = checkedAppendBytes(m_maximumBytes, m_acceptedBytes, samples.planarSamples.size());
        // The accepted byte count doubles as the file offset of the next block, so blocks lie end
        // to end.
        writeAll(m_writeHandle, littleEndianBytes(samples.planarSamples), m_acceptedBytes);
    } catch (const SpoolError& error) {
        storeTerminalFailure(error);
        throw *m_storedTerminalFailure;
    } catch (const FileFailure& failure) {
        // Whatever part of the block reached the file stays unindexed, and the next block would
        // overwrite it, but no block comes after a failure.
        storeTerminalFailure(SpoolError::storageWriteFailed(failure.text));
        throw *m_storedTerminalFailure;
    }

    // The record is added only after all its bytes are written, so the consumer can't meet a
    // half-written block. A first block of 480 samples gets offset 0 and 1920 bytes, and the next
    // one starts at 1920.
    m_records.push_back(Record {
        .offset = m_acceptedBytes,
        .byteCount = static_cast<std::int64_t>(bytes),
        .sampleCount = static_cast<std::int64_t>(samples.planarSamples.size()),
        .sampleRate = samples.sampleRate,
        .channelCount = samples.channelCount,
        .frameCount = samples.frameCount,
        .normalizedRMS = samples.normalizedRMS,
        .sourceStartTime = samples.sourceStartTime,
        .captureInstant = samples.captureInstant,
    });
    m_acceptedBytes += bytes;
    wakeMutationWaiter();
    co_return;
}

platform::Awaitable<void> DictationCapturedAudioSpool::finishProducing()
{
    assertIsolated();
    // Finishing twice, or after a discard, changes nothing. A parked consumer has to be woken
    // here, or it would wait for a block that never comes.
    if (!m_isDiscarded && !m_isProducerFinished) {
        m_isProducerFinished = true;
        closeWriteHandleIfNeeded();
        wakeMutationWaiter();
    }
    co_return;
}

platform::Awaitable<void> DictationCapturedAudioSpool::discard()
{
    assertIsolated();
    if (!m_isDiscarded) {
        // The flags are set before the wake, so the resumed consumer finds the spool discarded and
        // ends its stream. Records not yet read are lost.
        m_isDiscarded = true;
        m_isProducerFinished = true;
        wakeMutationWaiter();
        removeStorageIfNeeded();
    }
    co_return;
}

platform::Awaitable<platform::AsyncStream<CapturedAudioSamples>> DictationCapturedAudioSpool::replayStream()
{
    assertIsolated();
    if (m_isDiscarded)
        throw SpoolError::discarded();
    if (m_isConsumerAttached)
        throw SpoolError::consumerAlreadyAttached();
    // Nothing here clears this again, so a spool can be replayed once, even if the first stream is
    // dropped early.
    m_isConsumerAttached = true;
    auto self = shared_from_this();
    // The stream's closure owns a reference to the spool, so the folder isn't removed by the
    // destructor while the stream is still held. Each pull enters the spool's isolation, which
    // nextSample() asserts.
    co_return platform::AsyncStream<CapturedAudioSamples>::unfolding(
        [self]() -> platform::Awaitable<std::optional<CapturedAudioSamples>> {
            co_return co_await platform::enter(
                self, [](DictationCapturedAudioSpool& s) { return s.nextSample(); });
        });
}

std::size_t DictationCapturedAudioSpool::recordCount() const
{
    assertIsolated();
    return m_records.size();
}

std::uint64_t DictationCapturedAudioSpool::acceptedBytes() const
{
    assertIsolated();
    return m_acceptedBytes;
}

std::optional<DictationCapturedAudioSpoolError> DictationCapturedAudioSpool::storedTerminalFailure() const
{
    assertIsolated();
    return m_storedTerminalFailure;
}

// Gives the next block, or nullopt at the end. Unread records are tested before the finished flag,
// so blocks accepted before a finish or a failed append are still delivered.
platform::Awaitable<std::optional<CapturedAudioSamples>> DictationCapturedAudioSpool::nextSample()
{
    assertIsolated();
    for (;;) {
        // The storage stays for discard() or the release when the consumer just stops.
        if (platform::isTaskCancelled() || m_isDiscarded)
            co_return std::nullopt;
        if (hasUnreadRecord()) {
            std::optional<CapturedAudioSamples> block;
            try {
                block = readSample(m_records[m_nextReadIndex]);
            } catch (const SpoolError& error) {
                // A read failure ends the stream just as a normal end does, without throwing. The
                // caller has to look at storedTerminalFailure() to tell them apart.
                storeTerminalFailure(error);
                removeStorageIfNeeded();
                co_return std::nullopt;
            }
            ++m_nextReadIndex;
            // The block is already in memory, so the folder can go with the last record instead of
            // waiting for one more pull.
            if (m_isProducerFinished && !hasUnreadRecord())
                removeStorageIfNeeded();
            co_return block;
        }
        if (m_isProducerFinished) {
            removeStorageIfNeeded();
            co_return std::nullopt;
        }
        // Being woken only means that something changed; the loop tests every condition again.
        co_await waitForMutation();
    }
}

CapturedAudioSamples DictationCapturedAudioSpool::readSample(const Record& record) const
{
    if (m_readHandle < 0)
        throw SpoolError::storageReadFailed("the spool file is closed");
    auto expected = static_cast<std::size_t>(record.byteCount);
    std::vector<std::uint8_t> bytes(expected);
    std::size_t got = 0;
    // pread may return less than asked, so it is repeated from where it stopped. It takes its own
    // offset and leaves no file position to keep in step.
    while (got < expected) {
        ssize_t n = ::pread(
            m_readHandle, bytes.data() + got, expected - got, static_cast<off_t>(record.offset + got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw SpoolError::storageReadFailed(errnoText(errno));
        }
        if (n == 0)
            break; // end of file: the file is shorter than the index says
        got += static_cast<std::size_t>(n);
    }
    // If a record of 1920 bytes yields only 1000, the whole block is refused rather than delivered
    // short.
    if (got < expected)
        throw SpoolError::truncatedRecord(record.byteCount, static_cast<std::int64_t>(got));

    CapturedAudioSamples block;
    block.sampleRate = record.sampleRate;
    block.channelCount = record.channelCount;
    block.frameCount = record.frameCount;
    block.normalizedRMS = record.normalizedRMS;
    block.captureInstant = record.captureInstant;
    block.sourceStartTime = record.sourceStartTime;
    block.planarSamples = samplesFromLittleEndian(bytes, static_cast<std::size_t>(record.sampleCount));
    return block;
}

platform::Awaitable<void> DictationCapturedAudioSpool::waitForMutation()
{
    assertIsolated();
    auto id = platform::UUID::generate();
    auto self = shared_from_this();
    // The test and the parking happen in one turn of the strand: no append, finish or discard
    // can come between them.
    auto park = [self, id](platform::Continuation<void> continuation) {
        // nextSample() found nothing to do, but the state may have changed before this runs.
        // Parking then would miss that wake, so the continuation is resumed at once.
        if (platform::isTaskCancelled() || self->m_isDiscarded || self->m_isProducerFinished
            || self->hasUnreadRecord()) {
            continuation.resume();
            return;
        }
        assert(!self->m_mutationWaiter && "a second consumer waits on the spool");
        self->m_mutationWaiter = MutationWaiter { id, continuation };
    };
    // Runs on the strand; only the wait it belongs to is resumed, never a newer one.
    std::weak_ptr<DictationCapturedAudioSpool> weak = self;
    // A weak reference, so this callback by itself doesn't keep the spool and its folder alive.
    auto onCancel = [weak, id](platform::Continuation<void>) {
        if (auto spool = weak.lock())
            spool->cancelMutationWaiter(id);
    };
    co_await platform::withContinuation<void>(park, onCancel);
}

void DictationCapturedAudioSpool::wakeMutationWaiter()
{
    // The slot is emptied before the resume, so a continuation is resumed only once and the
    // consumer can park again. With nobody waiting this does nothing.
    if (auto waiter = std::exchange(m_mutationWaiter, std::nullopt))
        waiter->continuation.resume();
}

void DictationCapturedAudioSpool::cancelMutationWaiter(const platform::UUID& id)
{
    assertIsolated();
    // The woken consumer goes back to the loop in nextSample(), sees the cancellation and returns
    // nullopt.
    if (m_mutationWaiter && m_mutationWaiter->id == id)
        wakeMutationWaiter();
}

void DictationCapturedAudioSpool::storeTerminalFailure(const DictationCapturedAudioSpoolError& failure)
{
    // The first failure is the one kept. Only the write side is closed here; the read handle stays
    // open so that the records already indexed can still be replayed.
    if (!m_storedTerminalFailure)
        m_storedTerminalFailure = failure;
    m_isProducerFinished = true;
    closeWriteHandleIfNeeded();
    wakeMutationWaiter();
}

void DictationCapturedAudioSpool::closeWriteHandleIfNeeded()
{
    closeIgnoringErrors(m_writeHandle);
}

void DictationCapturedAudioSpool::removeStorageIfNeeded()
{
    if (m_isStorageRemoved)
        return;
    // Both descriptors are closed before the folder is deleted, and the flag makes later calls
    // return early. After this no record can be read: readSample() reports the file as closed.
    closeWriteHandleIfNeeded();
    closeIgnoringErrors(m_readHandle);
    removeFolderIgnoringErrors(m_storageDirectoryURL);
    m_isStorageRemoved = true;
}

} // namespace orvek

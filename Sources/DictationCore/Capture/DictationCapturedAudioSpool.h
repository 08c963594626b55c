#pragma once

// The captured-audio spool: every block a recording captures, kept in a private temporary file
// until the recognition pipeline is ready to take it, then replayed to that pipeline in order,
// followed by every block captured later, until the capture ends.
//
// Storage: in the temporary directory, a folder "orvek-dictation-audio-" + an upper-case UUID
// (mode 0700) holding "captured-audio.spool" (mode 0600): the blocks' planar samples back to back,
// 32-bit IEEE floats in little-endian order, no header. The index of the blocks (offset, counts,
// rate, level, times) lives only in memory, so the file means nothing without this object. The
// file has separate read and write descriptors, the write descriptor holding an exclusive lock on
// the file for the spool's life. The folder goes when the spool is drained, discarded or
// destroyed; the folders of a process that ended without that (a crash, a kill) have no lock
// holder, and removeAbandoned() sweeps them.
//
// Roles: exactly one producer (append() per block, then finishProducing()) and at most one
// consumer (replayStream()). A quota of sample bytes is fixed at creation; reaching it exactly is
// allowed, going beyond it fails with quotaExceeded.
//
// Failures: the first failure of an append or of the replay is stored (storedTerminalFailure())
// and ends the producer; every later append throws it. Only fully written blocks are indexed. The
// replay stream never throws: it ends at a failure, at a discard, when its consumer's task is
// cancelled, or after the last block once the producer has finished. Errors while closing or
// removing the storage are ignored.
//
// Executor: an actor; append(), finishProducing(), discard() and replayStream() run on its strand
// (callers use platform::enter()); the synchronous readers below are actor-isolated too. The
// consumer parked waiting for a block is resumed exactly once: by the next append, finish or
// discard, or by its own task's cancellation.

#include "DictationCore/Capture/CapturedAudioSamples.h"
#include "DictationCore/Capture/DictationCapturedAudioSpoolError.h"
#include "Platform/Async/Actor.h"
#include "Platform/Async/AsyncStream.h"
#include "Platform/Async/Continuation.h"
#include "Platform/Async/Forward.h"
#include "Platform/Process/Environment.h"
#include "Platform/UUID/UUID.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvek {

class DictationCapturedAudioSpool final : public platform::Actor,
                                          public std::enable_shared_from_this<DictationCapturedAudioSpool> {
public:
    // Creates the folder and the empty file in the system temporary directory. Throws
    // invalidMaximumBytes (0) before touching the disk, storageCreationFailed when the folder or
    // the file cannot be made (a partly made folder is removed first).
    [[nodiscard]] static std::shared_ptr<DictationCapturedAudioSpool> create(
        std::optional<std::string> traceID, std::uint64_t maximumBytes);
    // The same in `temporaryDirectory`, which must exist (no folder above the spool's is made).
    [[nodiscard]] static std::shared_ptr<DictationCapturedAudioSpool> create(
        std::optional<std::string> traceID, std::uint64_t maximumBytes,
        const std::filesystem::path& temporaryDirectory);

    // The system temporary directory: $TMPDIR when set and not empty, otherwise "/tmp".
    [[nodiscard]] static std::filesystem::path systemTemporaryDirectory(
        const platform::Environment& environment);

    // Removes the spool folders in `temporaryDirectory` that no living spool holds: folders named
    // like a spool's, owned by this user, whose file nobody has locked. A spool of this or another
    // running process is left alone, and so is anything else in the folder. Errors are ignored.
    // Returns the folders removed. Any thread.
    static std::vector<std::filesystem::path> removeAbandoned(const std::filesystem::path& temporaryDirectory);

    // The bytes an append of `sampleCount` samples adds to `acceptedBytes`: sampleCount x 4.
    // Throws sampleByteCountOverflow when that does not fit a signed 64-bit value (sampleCount >=
    // 2^61), quotaExceeded when the new total overflows or exceeds `maximumBytes`.
    [[nodiscard]] static std::uint64_t checkedAppendBytes(
        std::uint64_t maximumBytes, std::uint64_t acceptedBytes, std::uint64_t sampleCount);

    // Closes both descriptors and removes the folder, ignoring every error.
    ~DictationCapturedAudioSpool() override;
    DictationCapturedAudioSpool(const DictationCapturedAudioSpool&) = delete;
    DictationCapturedAudioSpool& operator=(const DictationCapturedAudioSpool&) = delete;

    // Writes the block's samples at the end of the file and indexes it. Throws, in this order: the
    // stored failure, discarded, producerAlreadyFinished, sampleByteCountOverflow, quotaExceeded,
    // storageWriteFailed (the last three are stored and end the producer).
    platform::Awaitable<void> append(CapturedAudioSamples samples);
    // No more appends; the consumer drains what is left. Does nothing once finished or discarded.
    platform::Awaitable<void> finishProducing();
    // Ends everything at once and removes the storage. Does nothing the second time.
    platform::Awaitable<void> discard();
    // The one replay consumer: every block in append order, bit-exact, then each new one on its
    // arrival. Throws discarded after discard(), consumerAlreadyAttached the second time. The stream
    // keeps the spool alive.
    platform::Awaitable<platform::AsyncStream<CapturedAudioSamples>> replayStream();

    // Actor-isolated reads.
    [[nodiscard]] std::size_t recordCount() const;
    [[nodiscard]] std::uint64_t acceptedBytes() const;
    [[nodiscard]] std::optional<DictationCapturedAudioSpoolError> storedTerminalFailure() const;

    // Fixed at creation; any thread.
    [[nodiscard]] const std::optional<std::string>& traceID() const { return m_traceID; }
    [[nodiscard]] std::uint64_t maximumBytes() const { return m_maximumBytes; }
    [[nodiscard]] const std::filesystem::path& storageDirectoryURL() const { return m_storageDirectoryURL; }
    [[nodiscard]] const std::filesystem::path& storageFileURL() const { return m_storageFileURL; }

private:
    // One appended block: its place in the file and the fields of its CapturedAudioSamples.
    struct Record {
        std::uint64_t offset = 0;
        std::int64_t byteCount = 0;
        std::int64_t sampleCount = 0;
        double sampleRate = 0;
        std::int64_t channelCount = 0;
        std::int64_t frameCount = 0;
        float normalizedRMS = 0;
        std::optional<double> sourceStartTime;
        std::chrono::nanoseconds captureInstant {};
    };

    struct MutationWaiter {
        platform::UUID id;
        platform::Continuation<void> continuation;
    };

    struct PrivateTag { };

public:
    DictationCapturedAudioSpool(PrivateTag, std::optional<std::string> traceID, std::uint64_t maximumBytes,
        std::filesystem::path directory, std::filesystem::path file, int readHandle, int writeHandle);

private:
    platform::Awaitable<std::optional<CapturedAudioSamples>> nextSample();
    [[nodiscard]] CapturedAudioSamples readSample(const Record& record) const;
    platform::Awaitable<void> waitForMutation();
    void wakeMutationWaiter();
    void cancelMutationWaiter(const platform::UUID& id);
    // Stores `failure` unless one is stored, ends the producer, closes the write handle and wakes
    // the waiter.
    void storeTerminalFailure(const DictationCapturedAudioSpoolError& failure);
    void closeWriteHandleIfNeeded();
    void removeStorageIfNeeded();
    [[nodiscard]] bool hasUnreadRecord() const { return m_nextReadIndex < m_records.size(); }

    const std::optional<std::string> m_traceID;
    const std::uint64_t m_maximumBytes;
    const std::filesystem::path m_storageDirectoryURL;
    const std::filesystem::path m_storageFileURL;
    // -1 once closed.
    int m_readHandle;
    int m_writeHandle;

    std::vector<Record> m_records;
    std::uint64_t m_acceptedBytes = 0;
    std::size_t m_nextReadIndex = 0;
    bool m_isProducerFinished = false;
    bool m_isConsumerAttached = false;
    bool m_isDiscarded = false;
    bool m_isStorageRemoved = false;
    std::optional<DictationCapturedAudioSpoolError> m_storedTerminalFailure;
    std::optional<MutationWaiter> m_mutationWaiter;
};

} // namespace orvek

#pragma once

// The error of the captured-audio spool. Each case carries its payload; what() is the readable
// description with the numbers in decimal. Two errors are equal when case and payload are equal.
// Value type; any thread.

#include "Platform/Core/Error.h"

#include <cstdint>
#include <string>

namespace orvek {

class DictationCapturedAudioSpoolError : public platform::Error {
public:
    enum class Kind {
        invalidMaximumBytes,
        sampleByteCountOverflow,
        quotaExceeded,
        storageCreationFailed,
        storageWriteFailed,
        storageReadFailed,
        truncatedRecord,
        consumerAlreadyAttached,
        producerAlreadyFinished,
        discarded,
    };

    [[nodiscard]] static DictationCapturedAudioSpoolError invalidMaximumBytes(std::uint64_t received);
    [[nodiscard]] static DictationCapturedAudioSpoolError sampleByteCountOverflow(std::int64_t sampleCount);
    [[nodiscard]] static DictationCapturedAudioSpoolError quotaExceeded(
        std::uint64_t maximumBytes, std::uint64_t acceptedBytes, std::uint64_t attemptedAppendBytes);
    [[nodiscard]] static DictationCapturedAudioSpoolError storageCreationFailed(std::string text);
    [[nodiscard]] static DictationCapturedAudioSpoolError storageWriteFailed(std::string description);
    [[nodiscard]] static DictationCapturedAudioSpoolError storageReadFailed(std::string description);
    [[nodiscard]] static DictationCapturedAudioSpoolError truncatedRecord(
        std::int64_t expectedBytes, std::int64_t actualBytes);
    [[nodiscard]] static DictationCapturedAudioSpoolError consumerAlreadyAttached();
    [[nodiscard]] static DictationCapturedAudioSpoolError producerAlreadyFinished();
    [[nodiscard]] static DictationCapturedAudioSpoolError discarded();

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The payload; a field the case does not carry reads 0 or empty.
    // invalidMaximumBytes: the value received (in maximumBytes()).
    [[nodiscard]] std::uint64_t maximumBytes() const { return m_maximumBytes; }
    [[nodiscard]] std::uint64_t acceptedBytes() const { return m_acceptedBytes; }
    [[nodiscard]] std::uint64_t attemptedAppendBytes() const { return m_attemptedAppendBytes; }
    [[nodiscard]] std::int64_t sampleCount() const { return m_sampleCount; }
    [[nodiscard]] std::int64_t expectedBytes() const { return m_expectedBytes; }
    [[nodiscard]] std::int64_t actualBytes() const { return m_actualBytes; }
    // The text of storageCreationFailed, storageWriteFailed and storageReadFailed.
    [[nodiscard]] const std::string& text() const { return m_text; }

    bool operator==(const DictationCapturedAudioSpoolError& other) const;

private:
    DictationCapturedAudioSpoolError(Kind kind, const std::string& description);

    Kind m_kind;
    std::uint64_t m_maximumBytes = 0;
    std::uint64_t m_acceptedBytes = 0;
    std::uint64_t m_attemptedAppendBytes = 0;
    std::int64_t m_sampleCount = 0;
    std::int64_t m_expectedBytes = 0;
    std::int64_t m_actualBytes = 0;
    std::string m_text;
};

} // namespace orvek

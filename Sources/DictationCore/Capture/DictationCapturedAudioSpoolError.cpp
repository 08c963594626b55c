/*
 * Builds the error values that the spool throws or stores, one factory function per failure. A
 * factory formats the readable message from its arguments, hands it with the kind to the private
 * constructor, and then fills the payload fields that belong to that kind. Fields it leaves alone
 * keep their 0 or empty defaults, and the equality operator relies on this to compare errors of
 * any kind field by field.
 */
#include "DictationCore/Capture/DictationCapturedAudioSpoolError.h"

#include <utility>

namespace orvek {

using SpoolError = DictationCapturedAudioSpoolError;

SpoolError::DictationCapturedAudioSpoolError(Kind kind, const std::string& description)
    : platform::Error(description)
    , m_kind(kind)
{
}

// The rejected value travels in the maximum-bytes field, which quotaExceeded() uses for the real
// limit, so read the kind before interpreting it.
SpoolError SpoolError::invalidMaximumBytes(std::uint64_t received)
{
    SpoolError error(Kind::invalidMaximumBytes,
        "Dictation audio spool maximum must be positive (received " + std::to_string(received) + " bytes).");
    error.m_maximumBytes = received;
    return error;
}

SpoolError SpoolError::sampleByteCountOverflow(std::int64_t sampleCount)
{
    SpoolError error(Kind::sampleByteCountOverflow,
        "Dictation audio spool sample byte count overflowed for " + std::to_string(sampleCount)
            + " samples.");
    error.m_sampleCount = sampleCount;
    return error;
}

// With a maximum of 1000, 800 bytes accepted and a block of 100 samples (400 bytes), the message
// reads "maximum=1000, accepted=800, append=400 bytes"; accepted excludes the refused block.
SpoolError SpoolError::quotaExceeded(
    std::uint64_t maximumBytes, std::uint64_t acceptedBytes, std::uint64_t attemptedAppendBytes)
{
    SpoolError error(Kind::quotaExceeded,
        "Dictation audio spool quota exceeded (maximum=" + std::to_string(maximumBytes)
            + ", accepted=" + std::to_string(acceptedBytes)
            + ", append=" + std::to_string(attemptedAppendBytes) + " bytes).");
    error.m_maximumBytes = maximumBytes;
    error.m_acceptedBytes = acceptedBytes;
    error.m_attemptedAppendBytes = attemptedAppendBytes;
    return error;
}

SpoolError SpoolError::storageCreationFailed(std::string text)
{
    SpoolError error(Kind::storageCreationFailed, "Dictation audio spool storage creation failed: " + text);
    // The move must come after the message is built, because the message copies from the same
    // string.
    error.m_text = std::move(text);
    return error;
}

SpoolError SpoolError::storageWriteFailed(std::string description)
{
    SpoolError error(Kind::storageWriteFailed, "Dictation audio spool write failed: " + description);
    error.m_text = std::move(description);
    return error;
}

SpoolError SpoolError::storageReadFailed(std::string description)
{
    SpoolError error(Kind::storageReadFailed, "Dictation audio spool read failed: " + description);
    error.m_text = std::move(description);
    return error;
}

SpoolError SpoolError::truncatedRecord(std::int64_t expectedBytes, std::int64_t actualBytes)
{
    SpoolError error(Kind::truncatedRecord,
        "Dictation audio spool record was truncated (expected=" + std::to_string(expectedBytes)
            + ", actual=" + std::to_string(actualBytes) + " bytes).");
    error.m_expectedBytes = expectedBytes;
    error.m_actualBytes = actualBytes;
    return error;
}

SpoolError SpoolError::consumerAlreadyAttached()
{
    return SpoolError(
        Kind::consumerAlreadyAttached, "Dictation audio spool supports exactly one replay consumer.");
}

SpoolError SpoolError::producerAlreadyFinished()
{
    return SpoolError(Kind::producerAlreadyFinished, "Dictation audio spool producer has already finished.");
}

SpoolError SpoolError::discarded()
{
    return SpoolError(Kind::discarded, "Dictation audio spool has been discarded.");
}

bool SpoolError::operator==(const SpoolError& other) const
{
    // Comparing the fields that a kind doesn't use is harmless, since both sides hold the same
    // defaults there. Two discarded() errors are therefore equal, while two truncated records with
    // different actual byte counts are not.
    return m_kind == other.m_kind && m_maximumBytes == other.m_maximumBytes
        && m_acceptedBytes == other.m_acceptedBytes && m_attemptedAppendBytes == other.m_attemptedAppendBytes
        && m_sampleCount == other.m_sampleCount && m_expectedBytes == other.m_expectedBytes
        && m_actualBytes == other.m_actualBytes && m_text == other.m_text;
}

} // namespace orvek

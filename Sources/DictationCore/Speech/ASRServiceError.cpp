/*
 * Builds each recogniser error through a named factory, which composes the complete message for
 * the private constructor and then stores the payload that the message was made from.
 */
#include "DictationCore/Speech/ASRServiceError.h"

#include "DictationCore/Capture/AudioCaptureError.h"

#include <utility>

namespace orvek {

ASRServiceError::ASRServiceError(Kind kind, const std::string& description)
    : platform::Error(description)
    , m_kind(kind)
{
}

ASRServiceError ASRServiceError::modelUnavailable(std::string reason)
{
    // The message copies the reason before the next line moves it away; reversing the two would
    // compose it from a moved-from string. The reason "no file" gives "ASR model unavailable: no
    // file", while reason() stays "no file".
    ASRServiceError error(Kind::modelUnavailable, "ASR model unavailable: " + reason);
    error.m_reason = std::move(reason);
    return error;
}

ASRServiceError ASRServiceError::modelLoadFailed(std::string reason)
{
    ASRServiceError error(Kind::modelLoadFailed, "ASR model load failed: " + reason);
    error.m_reason = std::move(reason);
    return error;
}

ASRServiceError ASRServiceError::invalidAudioFormat(std::string reason)
{
    ASRServiceError error(Kind::invalidAudioFormat, "Invalid audio format: " + reason);
    error.m_reason = std::move(reason);
    return error;
}

ASRServiceError ASRServiceError::transcriptionFailed(std::string reason)
{
    ASRServiceError error(Kind::transcriptionFailed, "Transcription failed: " + reason);
    error.m_reason = std::move(reason);
    return error;
}

ASRServiceError ASRServiceError::providerError(std::exception_ptr underlying)
{
    // Described before the move below, while the parameter still holds the exception.
    ASRServiceError error(Kind::providerError, "ASR provider error: " + describeError(underlying, "unknown error"));
    error.m_underlying = std::move(underlying);
    return error;
}

ASRServiceError ASRServiceError::notReady()
{
    return ASRServiceError(Kind::notReady, "ASR service is not ready. Call prepare() first.");
}

} // namespace orvek

#include "DictationCore/Speech/ASRServiceError.h"

#include <utility>

namespace orvek {

namespace {

std::string describe(const std::exception_ptr& error)
{
    if (!error)
        return "unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace

ASRServiceError::ASRServiceError(Kind kind, const std::string& description)
    : platform::Error(description)
    , m_kind(kind)
{
}

ASRServiceError ASRServiceError::modelUnavailable(std::string reason)
{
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
    ASRServiceError error(Kind::providerError, "ASR provider error: " + describe(underlying));
    error.m_underlying = std::move(underlying);
    return error;
}

ASRServiceError ASRServiceError::notReady()
{
    return ASRServiceError(Kind::notReady, "ASR service is not ready. Call prepare() first.");
}

} // namespace orvek

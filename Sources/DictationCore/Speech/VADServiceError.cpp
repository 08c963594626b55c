/*
 * Builds the service's errors through one factory per kind, the private constructor keeping kind
 * and description together.
 */
#include "DictationCore/Speech/VADServiceError.h"

namespace orvek {

VADServiceError::VADServiceError(Kind kind, const std::string& description)
    : platform::Error(description)
    , m_kind(kind)
{
}

VADServiceError VADServiceError::modelUnavailable(std::string reason)
{
    // The constructor has to read `reason` before the next line moves it away; in the other order
    // the description could be lost.
    VADServiceError error(Kind::modelUnavailable, reason);
    error.m_reason = std::move(reason);
    return error;
}

VADServiceError VADServiceError::modelLoadFailed(std::string reason)
{
    VADServiceError error(Kind::modelLoadFailed, reason);
    error.m_reason = std::move(reason);
    return error;
}

VADServiceError VADServiceError::notReady()
{
    return VADServiceError(Kind::notReady, "VADService is not ready \u2014 call prepare() first");
}

} // namespace orvek

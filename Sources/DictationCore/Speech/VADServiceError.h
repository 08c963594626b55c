#pragma once

// The error of the voice-activity detection service.
//
// modelUnavailable and modelLoadFailed carry their reason, which is also their description;
// notReady reads "VADService is not ready — call prepare() first". Value type; any thread.

#include "Platform/Core/Error.h"

#include <string>

namespace orvek {

class VADServiceError : public platform::Error {
public:
    enum class Kind { modelUnavailable, modelLoadFailed, notReady };

    [[nodiscard]] static VADServiceError modelUnavailable(std::string reason);
    [[nodiscard]] static VADServiceError modelLoadFailed(std::string reason);
    [[nodiscard]] static VADServiceError notReady();

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The reason of modelUnavailable and modelLoadFailed; empty for notReady.
    [[nodiscard]] const std::string& reason() const { return m_reason; }

private:
    VADServiceError(Kind kind, const std::string& description);

    Kind m_kind;
    std::string m_reason;
};

} // namespace orvek

#pragma once

// The error of a speech recogniser: preparing (model missing or not loadable) and starting a pass
// (not ready) throw it; recognition failures during a pass are never thrown.
//
// Each error carries its case and payload; what() is the user-facing description built from them.
// Value type; safe to copy and rethrow on any thread.

#include "Platform/Core/Error.h"

#include <exception>
#include <string>

namespace orvek {

class ASRServiceError : public platform::Error {
public:
    enum class Kind { modelUnavailable, modelLoadFailed, invalidAudioFormat, transcriptionFailed, providerError, notReady };

    // "ASR model unavailable: <reason>"
    [[nodiscard]] static ASRServiceError modelUnavailable(std::string reason);
    // "ASR model load failed: <reason>"
    [[nodiscard]] static ASRServiceError modelLoadFailed(std::string reason);
    // "Invalid audio format: <reason>"
    [[nodiscard]] static ASRServiceError invalidAudioFormat(std::string reason);
    // "Transcription failed: <reason>"
    [[nodiscard]] static ASRServiceError transcriptionFailed(std::string reason);
    // "ASR provider error: <underlying description>"; the description is the underlying
    // exception's what() (a generic text for an exception that is not a std::exception).
    [[nodiscard]] static ASRServiceError providerError(std::exception_ptr underlying);
    // "ASR service is not ready. Call prepare() first."
    [[nodiscard]] static ASRServiceError notReady();

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The reason of the four text cases; empty otherwise.
    [[nodiscard]] const std::string& reason() const { return m_reason; }
    // providerError: the underlying error; null otherwise.
    [[nodiscard]] const std::exception_ptr& underlying() const { return m_underlying; }

private:
    ASRServiceError(Kind kind, const std::string& description);

    Kind m_kind;
    std::string m_reason;
    std::exception_ptr m_underlying;
};

} // namespace orvek

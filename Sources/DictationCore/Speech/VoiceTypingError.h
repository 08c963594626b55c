#pragma once

// The error of the voice-typing runtime: one case, a message, whose user-facing description is
// the message itself (for example "The local speech model is unavailable."). Value type; any
// thread.

#include "Platform/Core/Error.h"

#include <string>

namespace orvek {

class VoiceTypingError : public platform::Error {
public:
    enum class Kind { message };

    [[nodiscard]] static VoiceTypingError message(const std::string& text) { return VoiceTypingError(text); }

    [[nodiscard]] Kind kind() const { return Kind::message; }
    [[nodiscard]] std::string text() const { return what(); }

private:
    explicit VoiceTypingError(const std::string& text)
        : platform::Error(text)
    {
    }
};

} // namespace orvek

#pragma once

// Builds a new, idle recogniser from a provider name: the only place where a provider name turns
// into an engine. Nothing is loaded; the caller calls prepare().
//
// The provider is lower-cased (not trimmed). "parakeet" gives a ParakeetService with the factory
// configuration (the model name is ignored). "whisper" gives a WhisperService for the named model
// file, "ggml-small-q8_0.bin" when none is named; only the three accepted names count, exactly as
// written; token alignment is on for the "ggml-small" models. Anything else gives nothing. Never
// throws. Any thread.

#include "DictationCore/Speech/ASRService.h"

#include <array>
#include <memory>
#include <optional>
#include <string>

namespace orvek::ASRServiceFactory {

inline constexpr const char* defaultWhisperModelName = "ggml-small-q8_0.bin";
inline constexpr std::array<const char*, 3> acceptedWhisperModelNames {
    "ggml-small-q5_1.bin", "ggml-small-q8_0.bin", "ggml-large-v3-turbo-q5_0.bin"
};

// The accepted Whisper model file for a requested name (the default when none), or nothing.
[[nodiscard]] std::optional<std::string> whisperModelName(const std::optional<std::string>& requested);

[[nodiscard]] std::shared_ptr<ASRService> create(const std::string& provider, const std::optional<std::string>& whisperModelName);

} // namespace orvek::ASRServiceFactory

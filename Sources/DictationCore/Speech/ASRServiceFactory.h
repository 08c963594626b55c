#pragma once

// Builds a new, idle recogniser from a provider name: the only place where a provider name turns
// into an engine. Nothing is loaded; the caller calls prepare().
//
// The provider is lower-cased (not trimmed): "parakeet" gives a ParakeetService with the factory
// configuration (whisperModelName ignored); any other provider gives nothing. Never throws.
// Any thread.

#include "DictationCore/Speech/ASRService.h"

#include <memory>
#include <optional>
#include <string>

namespace orvek::ASRServiceFactory {

[[nodiscard]] std::shared_ptr<ASRService> create(const std::string& provider, const std::optional<std::string>& whisperModelName);

} // namespace orvek::ASRServiceFactory

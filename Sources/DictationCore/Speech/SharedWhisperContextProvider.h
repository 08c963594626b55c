#pragma once

// The process-wide slot of the shared Whisper context provider: an asynchronous function that,
// given a model name, lends a loaded context (or nothing). The Whisper recogniser reads the slot
// in prepare() and borrows a context when a provider is set; otherwise it loads its own. The
// application never sets it; the dictation facade's configuration call stores into it. Any
// thread (one lock around the slot).

#include "ASRShared/SharedWhisperContextLease.h"
#include "Platform/Async/Forward.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvek {

using SharedWhisperContextProvider
    = std::function<platform::Awaitable<std::shared_ptr<SharedWhisperContextLease>>(std::optional<std::string> modelName)>;

// The stored provider; empty when none is set.
[[nodiscard]] SharedWhisperContextProvider sharedWhisperContextProvider();
// Stores the provider, replacing any earlier one (an empty function clears the slot).
void setSharedWhisperContextProvider(SharedWhisperContextProvider provider);

} // namespace orvek

#pragma once

// The loaded model of the Whisper engine: an opaque context that the engine makes from a model
// file and frees on request. Whoever loaded a context frees it through the engine that made it; a
// context lent by a provider of shared contexts is never freed by the borrower. The engine's
// interface comes with the Whisper recogniser.

namespace orvek::platform {

class WhisperContext {
public:
    virtual ~WhisperContext() = default;
};

// A context as the engine hands it out: not owning; valid until the engine frees it.
using WhisperContextHandle = WhisperContext*;

} // namespace orvek::platform

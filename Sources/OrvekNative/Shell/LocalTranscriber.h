#pragma once

// The model's whole-file transcriber slot. It has no behaviour of its own: whole-file
// transcription goes through the speech engines, and tests replace it with the model's
// transcriptionProcessor hook.

namespace orvek {

struct LocalTranscriber { };

} // namespace orvek

#pragma once

// The model's transcriber slot (AppModel::transcriber): a class without state or operations, and
// nothing is attached to it. Whole-file transcription goes through the speech engines, and tests
// replace it with the model's transcriptionProcessor hook.

namespace orvek {

class LocalTranscriber final { };

} // namespace orvek

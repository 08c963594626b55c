#pragma once

// Whole-file transcription of a saved narration (a session's audio.caf) into timed words, on the
// facade's whole-file engine, which loads its recogniser itself when preparation has not.
//
// transcribe() returns the words with times on the caller's time line (file time plus `offset`
// seconds), dropping words that start after offset + duration. Errors are the engine's, unchanged
// ("The local speech model is unavailable." when the model folder is missing); audio the engine
// rejects as too short or empty gives an empty list. Belongs to no actor.

#include "DictationCore/Speech/TranscriptionResult.h"
#include "Platform/Async/Forward.h"

#include <filesystem>
#include <vector>

namespace orvek {

class VoiceTypingFileTranscriber {
public:
    VoiceTypingFileTranscriber() = delete;

    static platform::Awaitable<std::vector<TranscriptionSegment>> transcribe(
        std::filesystem::path url, double duration, double offset);
};

} // namespace orvek

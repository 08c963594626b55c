/*
 * Runs a whole-file transcription on the configured engine by entering it and awaiting the result.
 */
#include "DictationCore/Facade/VoiceTypingFileTranscriber.h"

#include "DictationCore/Facade/DictationAPI.h"
#include "Platform/Async/Enter.h"

namespace orvek {

platform::Awaitable<std::vector<TranscriptionSegment>> VoiceTypingFileTranscriber::transcribe(
    std::filesystem::path url, double duration, double offset)
{
    // This shared pointer keeps the engine alive across the await, even if the environment is
    // replaced meanwhile.
    auto engine = DictationAPI::environment().fileEngine;
    auto transcribeFile = [url, duration, offset](ParakeetFileEngine& e) { return e.transcribe(url, duration, offset); };
    co_return co_await platform::enter(engine, transcribeFile);
}

} // namespace orvek

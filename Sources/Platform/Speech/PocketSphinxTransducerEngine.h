#pragma once

// The transducer engine interface on PocketSphinx (US English), the recogniser back end this
// platform has.
//
// A model folder holds engine.json naming the engine "pocketsphinx" and its acoustic model,
// dictionary and language model (see SpeechEngineDescription.h); loadModels() checks that each
// exists (the error names the missing one) and starts the decoder once, which takes about two
// seconds: that start-up belongs to the model load, never to a transcription. The loaded set owns
// the one decoder; every manager initialised with it shares it, and its lock runs their calls one
// at a time.
//
// A transcription converts the 16 kHz float samples to 16-bit, decodes them as one fresh
// utterance (so the same audio always gives the same text) and gives the hypothesis, the
// posterior probability as the confidence, and one token per word (" word", filler and silence
// words dropped, alternate pronunciations written as the word) with times from the word's frames
// (10 ms each) and the word's posterior as its confidence. Audio of fewer than minimumSamples
// samples is invalidAudioData. Files go through readRecognitionAudio().
//
// Threads: loadModels() and the calls block while they run; any thread.

#include "Platform/Speech/TransducerEngine.h"

#include <cstdint>

namespace orvek::platform {

class PocketSphinxTransducerEngine final : public TransducerEngine {
public:
    static constexpr const char* engineName = "pocketsphinx";
    // 0.1 s at 16 kHz.
    static constexpr std::int64_t minimumSamples = 1600;

    Awaitable<std::shared_ptr<const TransducerModelSet>> loadModels(std::filesystem::path folder, TransducerModelVersion version) override;
    [[nodiscard]] std::shared_ptr<TransducerManager> makeManager() override;

    // Whether `models` were loaded by this engine.
    [[nodiscard]] static bool isOwnModelSet(const std::shared_ptr<const TransducerModelSet>& models);
};

} // namespace orvek::platform

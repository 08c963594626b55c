#pragma once

// The transducer engine interface on PocketSphinx (US English), the recogniser back end this
// platform has.
//
// A model folder holds engine.json naming the engine "pocketsphinx" and its acoustic model,
// dictionary and language model (see SpeechEngineDescription.h); loadModels() checks that each
// exists (the error names the missing one) and starts one decoder, which takes about two seconds:
// that start-up belongs to the model load, never to a transcription. The loaded set owns its
// decoders; every manager initialised with it shares them, and its lock runs their calls one at a
// time.
//
// A transcription converts the 16 kHz float samples to 16-bit and decodes them as one or more
// fresh utterances, each decoded alone: the decoder's noise filter and cepstral means are not
// carried from one utterance to the next, so the same utterance always gives the same text on any
// decoder. It gives the hypothesis, the posterior probability as the confidence, and one token per
// word (" word", filler and silence words dropped, alternate pronunciations written as the word)
// with times from the word's frames (10 ms each) and the word's posterior as its confidence.
// Audio of fewer than minimumSamples samples is invalidAudioData. Files go through
// readRecognitionAudio().
//
// Samples (transcribe()): audio longer than longestUtterance is decoded as several utterances, each
// cut at the quietest tenth of a second of the second half of its length, their words one after
// another with times in the whole audio, and the confidence their posteriors weighted by length.
// Why: the decoder keeps an entry for every word that may end in every frame of an utterance, in a
// table that grows with the utterance and is never given back while the models are loaded; one pass
// over a two-minute recording held about 60 MB, one over an hour would hold gigabytes.
//
// Files (transcribeFile()), a whole recording: the utterances are where the WebRTC voice detector
// hears voice, with pre-roll and tail (WholeFileUtterances.h), longer ones cut as above; the
// silence between them is not decoded. They are decoded on several decoders at once, one per core
// the process may run on, at most maximumDecoders and never more than the utterances, and their
// words joined in time order: the same text as on one decoder, sooner. The decoders beyond the
// loaded one are made for each recording, on their own threads while the loaded one already
// decodes, and freed at its end: each holds its own copy of the model, about 80 MB (the library
// shares none of it between decoders safely), which an idle program should not keep.
//
// Threads: loadModels() and the calls block while they run; any thread.

#include "Platform/Speech/TransducerEngine.h"

#include <cstdint>

namespace orvek::platform {

class PocketSphinxTransducerEngine final : public TransducerEngine {
public:
    static constexpr const char* engineName = "pocketsphinx";
    static constexpr std::int64_t sampleRate = 16000;
    // 0.1 s.
    static constexpr std::int64_t minimumSamples = sampleRate / 10;
    // 10 s.
    static constexpr std::int64_t longestUtterance = 10 * sampleRate;
    // Decoders of one whole-file transcription at most.
    static constexpr std::size_t maximumDecoders = 4;

    Awaitable<std::shared_ptr<const TransducerModelSet>> loadModels(std::filesystem::path folder, TransducerModelVersion version) override;
    [[nodiscard]] std::shared_ptr<TransducerManager> makeManager() override;

    // Whether `models` were loaded by this engine.
    [[nodiscard]] static bool isOwnModelSet(const std::shared_ptr<const TransducerModelSet>& models);
};

} // namespace orvek::platform

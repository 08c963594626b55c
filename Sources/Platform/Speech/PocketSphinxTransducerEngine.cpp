#include "Platform/Speech/PocketSphinxTransducerEngine.h"

#include "Platform/Async/Asio.h"
#include "Platform/Core/MemoryArenas.h"
#include "Platform/Core/Processors.h"
#include "Platform/Speech/PocketSphinxLibrary.h"
#include "Platform/Speech/RecognitionAudioFile.h"
#include "Platform/Speech/SpeechEngineDescription.h"
#include "Platform/Speech/WebRtcVoiceActivityEngine.h"
#include "Platform/Speech/WholeFileUtterances.h"

#include <pocketsphinx.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvek::platform {

namespace {

constexpr double frameSeconds = 0.01;

// Words of the dictionary's filler list and the sentence markers: not speech.
bool isFiller(const std::string& word)
{
    return word.empty() || word.front() == '<' || word.front() == '[' || word.front() == '+';
}

// One decoder of the library with its configuration: each holds the whole model (about 90 MB).
class Decoder {
public:
    explicit Decoder(const SpeechEngineDescription& description)
    {
        auto lock = pocketSphinxLifecycle();
        const auto& data = description.data;
        m_config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", data.at("acousticModel").c_str(), "-lm",
            data.at("languageModel").c_str(), "-dict", data.at("dictionary").c_str(),
            // Silence removal drops frames before decoding, which would shift every word's frames
            // away from the audio's time.
            "-remove_silence", "no",
            // The noise filter's estimate of the noise carries over from one utterance to the next,
            // so an utterance's words would depend on what the decoder heard before it.
            "-remove_noise", "no",
            // Cepstral means from the utterance itself, not carried over from the one before: the
            // same audio always gives the same text, on whichever decoder.
            "-cmn", "batch", nullptr);
        if (!m_config)
            throw TransducerEngineError(TransducerEngineError::Kind::modelLoadFailed, "The speech recogniser configuration was refused.");
        m_decoder = ps_init(m_config);
        if (!m_decoder) {
            cmd_ln_free_r(m_config);
            throw TransducerEngineError(TransducerEngineError::Kind::modelLoadFailed, "The speech recogniser could not start.");
        }
    }

    ~Decoder()
    {
        auto lock = pocketSphinxLifecycle();
        ps_free(m_decoder);
        cmd_ln_free_r(m_config);
    }

    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // The words of pcm[begin, end) decoded as one utterance, times in the whole audio.
    struct Heard {
        std::vector<TransducerTokenTiming> tokens;
        // The utterance's posterior probability times its length in samples.
        double weightedConfidence = 0;
    };
    Heard decode(const std::vector<int16>& pcm, std::size_t begin, std::size_t end)
    {
        const double offset = static_cast<double>(begin) / PocketSphinxTransducerEngine::sampleRate;
        if (ps_start_utt(m_decoder) < 0 || ps_process_raw(m_decoder, pcm.data() + begin, end - begin, FALSE, TRUE) < 0
            || ps_end_utt(m_decoder) < 0)
            throw TransducerEngineError(TransducerEngineError::Kind::transcriptionFailed, "The speech recogniser failed on this audio.");
        Heard heard;
        logmath_t* logmath = ps_get_logmath(m_decoder);
        int32 score = 0;
        if (!ps_get_hyp(m_decoder, &score))
            return heard;
        heard.weightedConfidence = std::clamp(logmath_exp(logmath, ps_get_prob(m_decoder)), 0.0, 1.0) * double(end - begin);
        for (ps_seg_t* segment = ps_seg_iter(m_decoder); segment; segment = ps_seg_next(segment)) {
            const char* raw = ps_seg_word(segment);
            const std::string word(withoutPronunciationMark(raw ? raw : ""));
            if (isFiller(word))
                continue;
            int startFrame = 0;
            int endFrame = 0;
            ps_seg_frames(segment, &startFrame, &endFrame);
            int32 acoustic = 0;
            int32 language = 0;
            int32 backoff = 0;
            const int32 posterior = ps_seg_prob(segment, &acoustic, &language, &backoff);
            TransducerTokenTiming token;
            token.token = " " + word;
            token.startTime = offset + startFrame * frameSeconds;
            token.endTime = offset + (endFrame + 1) * frameSeconds;
            token.confidence = static_cast<float>(std::clamp(logmath_exp(logmath, posterior), 0.0, 1.0));
            heard.tokens.push_back(std::move(token));
        }
        return heard;
    }

private:
    cmd_ln_t* m_config = nullptr;
    ps_decoder_t* m_decoder = nullptr;
};

// The 16-bit samples the decoder reads. Digital silence (exact zeros) makes the decoder's log
// energies meaningless and lets it hear words in nothing; one unit of noise from a fixed sequence,
// the same on every call, keeps the same audio giving the same text.
std::vector<int16> pcmOf(const std::vector<float>& samples)
{
    std::vector<int16> pcm(samples.size());
    std::uint32_t noise = 12345;
    std::transform(samples.begin(), samples.end(), pcm.begin(), [&noise](float sample) {
        noise = noise * 1664525u + 1013904223u;
        const long dither = static_cast<long>(noise >> 30) - 1; // -1, 0, 1 or 2
        return static_cast<int16>(std::clamp<long>(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767.0f) + dither, -32768, 32767));
    });
    return pcm;
}

// The utterances' words one after another, numbered, with the confidence their posteriors weighted
// by length.
TransducerResult joined(std::vector<Decoder::Heard> heard, std::size_t sampleCount)
{
    TransducerResult result;
    result.tokenTimings.emplace();
    double weightedConfidence = 0;
    int id = 0;
    for (auto& utterance : heard) {
        weightedConfidence += utterance.weightedConfidence;
        for (auto& token : utterance.tokens) {
            token.tokenId = id++;
            result.text += token.token;
            result.tokenTimings->push_back(std::move(token));
        }
    }
    result.confidence = static_cast<float>(weightedConfidence / double(std::max<std::size_t>(sampleCount, 1)));
    return result;
}

class PocketSphinxModelSet final : public TransducerModelSet {
public:
    explicit PocketSphinxModelSet(const SpeechEngineDescription& description)
        : m_description(description)
        , m_decoder(std::make_unique<Decoder>(description))
    {
    }

    TransducerResult transcribe(const std::vector<float>& samples) const
    {
        checkLength(samples);
        const auto pcm = pcmOf(samples);
        std::vector<Decoder::Heard> heard;
        std::lock_guard lock(m_mutex);
        for (const auto& [begin, end] : pieces(pcm, 0, pcm.size()))
            heard.push_back(m_decoder->decode(pcm, begin, end));
        return joined(std::move(heard), pcm.size());
    }

    // A whole recording: its utterances cut at the voice detector's pauses (longer ones in pieces as
    // above), decoded on up to maximumDecoders decoders at once: the loaded one and others made for
    // this recording on their own threads, while the loaded one already decodes, and let go at its
    // end.
    TransducerResult transcribeRecording(const std::vector<float>& samples) const
    {
        checkLength(samples);
        const auto pcm = pcmOf(samples);
        std::vector<std::pair<std::size_t, std::size_t>> utterances;
        try {
            for (const auto& [from, to] : utterancesOf(WebRtcVoiceActivityEngine::voicedFrames(pcm), pcm.size())) {
                const auto cut = pieces(pcm, from, to);
                utterances.insert(utterances.end(), cut.begin(), cut.end());
            }
        } catch (const VoiceActivityModelLoadError& error) {
            throw TransducerEngineError(TransducerEngineError::Kind::transcriptionFailed, error.what());
        }
        const auto workers = decoderCount(coresOffered(), PocketSphinxTransducerEngine::maximumDecoders, utterances.size());
        std::vector<std::size_t> longestFirst(utterances.size());
        for (std::size_t index = 0; index < longestFirst.size(); ++index)
            longestFirst[index] = index;
        std::stable_sort(longestFirst.begin(), longestFirst.end(), [&utterances](std::size_t a, std::size_t b) {
            return utterances[a].second - utterances[a].first > utterances[b].second - utterances[b].first;
        });
        std::lock_guard lock(m_mutex);
        HelperDecoders others(workers - 1);
        auto heard = decodeInOrder<Decoder::Heard>(
            utterances.size(), workers,
            [&](std::size_t worker, std::size_t index) {
                Decoder& decoder = worker == 0 ? *m_decoder : *others.decoders[worker - 1];
                return decoder.decode(pcm, utterances[index].first, utterances[index].second);
            },
            std::move(longestFirst),
            // A decoder that cannot be made (memory) leaves its share to the others.
            [&](std::size_t worker) {
                try {
                    others.decoders[worker - 1] = std::make_unique<Decoder>(m_description);
                    return true;
                } catch (const TransducerEngineError&) {
                    return false;
                } catch (const std::bad_alloc&) {
                    return false;
                }
            });
        return joined(std::move(heard), pcm.size());
    }

    // pcm[from, to) as utterances: the whole when it is at most longestUtterance long, else pieces
    // of at most that length, each ending at the quietest tenth of a second of its second half, so
    // that a cut falls between words.
    static std::vector<std::pair<std::size_t, std::size_t>> pieces(const std::vector<int16>& pcm, std::size_t from, std::size_t to)
    {
        constexpr auto longest = static_cast<std::size_t>(PocketSphinxTransducerEngine::longestUtterance);
        constexpr std::size_t window = PocketSphinxTransducerEngine::sampleRate / 10;
        constexpr std::size_t step = PocketSphinxTransducerEngine::sampleRate / 100;
        std::vector<std::pair<std::size_t, std::size_t>> pieces;
        // Sums of squared 16-bit samples stay exact in a double.
        auto energyOf = [&pcm](std::size_t from, std::size_t to) {
            double energy = 0;
            for (std::size_t i = from; i < to; ++i)
                energy += double(pcm[i]) * double(pcm[i]);
            return energy;
        };
        std::size_t begin = from;
        while (to - begin > longest) {
            // The window's energy slides along in steps: what enters it, less what leaves it.
            std::size_t at = begin + longest / 2;
            double energy = energyOf(at, at + window);
            double quietest = energy;
            std::size_t cut = at + window / 2;
            for (; at + step + window <= begin + longest; at += step) {
                energy += energyOf(at + window, at + window + step) - energyOf(at, at + step);
                if (energy < quietest) {
                    quietest = energy;
                    cut = at + step + window / 2;
                }
            }
            pieces.emplace_back(begin, cut);
            begin = cut;
        }
        pieces.emplace_back(begin, to);
        return pieces;
    }

private:
    // The decoders a recording adds to the loaded one. Each holds its own copy of the model (about
    // 90 MB), which an idle program should not keep: they are freed with the recording's end, and
    // the freed memory goes back to the system (MemoryArenas.h).
    struct HelperDecoders {
        explicit HelperDecoders(std::size_t count)
            : decoders(count)
        {
        }
        ~HelperDecoders()
        {
            if (std::ranges::none_of(decoders, [](const auto& decoder) { return decoder != nullptr; }))
                return;
            decoders.clear();
            releaseFreedMemory();
        }
        HelperDecoders(const HelperDecoders&) = delete;
        HelperDecoders& operator=(const HelperDecoders&) = delete;
        std::vector<std::unique_ptr<Decoder>> decoders;
    };

    static void checkLength(const std::vector<float>& samples)
    {
        if (static_cast<std::int64_t>(samples.size()) < PocketSphinxTransducerEngine::minimumSamples)
            throw TransducerEngineError(TransducerEngineError::Kind::invalidAudioData, "Too little audio to transcribe.");
    }

    const SpeechEngineDescription m_description;
    // Used under the lock: by one call at a time.
    const std::unique_ptr<Decoder> m_decoder;
    mutable std::mutex m_mutex;
};

class PocketSphinxManager final : public TransducerManager {
public:
    Awaitable<void> initialize(std::shared_ptr<const TransducerModelSet> models) override
    {
        auto own = std::dynamic_pointer_cast<const PocketSphinxModelSet>(models);
        if (!own)
            throw TransducerEngineError(TransducerEngineError::Kind::modelLoadFailed, "The models are not the speech recogniser's.");
        std::lock_guard lock(m_mutex);
        m_models = std::move(own);
        co_return;
    }

    Awaitable<TransducerResult> transcribe(std::vector<float> samples, TransducerAudioSource) override
    {
        co_return models()->transcribe(samples);
    }

    Awaitable<TransducerResult> transcribeFile(std::filesystem::path file, TransducerAudioSource) override
    {
        auto models = this->models();
        co_return models->transcribeRecording(readRecognitionAudio(file));
    }

    Awaitable<void> cleanup() override
    {
        std::lock_guard lock(m_mutex);
        m_models.reset();
        co_return;
    }

private:
    std::shared_ptr<const PocketSphinxModelSet> models()
    {
        std::lock_guard lock(m_mutex);
        if (!m_models)
            throw TransducerEngineError(TransducerEngineError::Kind::notInitialized, "The speech recogniser is not initialised.");
        return m_models;
    }

    std::mutex m_mutex;
    std::shared_ptr<const PocketSphinxModelSet> m_models;
};

} // namespace

Awaitable<std::shared_ptr<const TransducerModelSet>> PocketSphinxTransducerEngine::loadModels(
    std::filesystem::path folder, TransducerModelVersion)
{
    std::optional<SpeechEngineDescription> description;
    try {
        description = readEngineDescription(folder);
        if (!description)
            throw SpeechModelFolderError(SpeechModelFolderError::Kind::missingData, "The speech model folder has no engine description.",
                (folder / engineDescriptionFileName).string());
        checkEngineData(*description, engineName, { "acousticModel", "dictionary", "languageModel" });
    } catch (const SpeechModelFolderError& error) {
        throw TransducerEngineError(TransducerEngineError::Kind::modelLoadFailed, error.what());
    }
    std::shared_ptr<const TransducerModelSet> models = std::make_shared<PocketSphinxModelSet>(*description);
    co_return models;
}

std::shared_ptr<TransducerManager> PocketSphinxTransducerEngine::makeManager()
{
    return std::make_shared<PocketSphinxManager>();
}

bool PocketSphinxTransducerEngine::isOwnModelSet(const std::shared_ptr<const TransducerModelSet>& models)
{
    return dynamic_cast<const PocketSphinxModelSet*>(models.get()) != nullptr;
}

} // namespace orvek::platform

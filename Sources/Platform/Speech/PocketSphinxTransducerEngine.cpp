#include "Platform/Speech/PocketSphinxTransducerEngine.h"

#include "Platform/Async/Asio.h"
#include "Platform/Speech/RecognitionAudioFile.h"
#include "Platform/Speech/SpeechEngineDescription.h"

#include <pocketsphinx.h>

#include <algorithm>
#include <cmath>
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

// "read(2)" is the second pronunciation of "read".
std::string withoutPronunciationMark(std::string word)
{
    if (!word.empty() && word.back() == ')') {
        auto open = word.rfind('(');
        if (open != std::string::npos && open > 0)
            word.erase(open);
    }
    return word;
}

class PocketSphinxModelSet final : public TransducerModelSet {
public:
    explicit PocketSphinxModelSet(const SpeechEngineDescription& description)
    {
        const auto& data = description.data;
        m_config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", data.at("acousticModel").c_str(), "-lm",
            data.at("languageModel").c_str(), "-dict", data.at("dictionary").c_str(), "-logfn", "/dev/null",
            // Silence removal drops frames before decoding, which would shift every word's frames
            // away from the audio's time.
            "-remove_silence", "no",
            // Cepstral means from the utterance itself, not carried over from the one before: the
            // same audio always gives the same text.
            "-cmn", "batch", nullptr);
        if (!m_config)
            throw TransducerEngineError(TransducerEngineError::Kind::modelLoadFailed, "The speech recogniser configuration was refused.");
        m_decoder = ps_init(m_config);
        if (!m_decoder) {
            cmd_ln_free_r(m_config);
            throw TransducerEngineError(TransducerEngineError::Kind::modelLoadFailed, "The speech recogniser could not start.");
        }
    }

    ~PocketSphinxModelSet() override
    {
        ps_free(m_decoder);
        cmd_ln_free_r(m_config);
    }

    PocketSphinxModelSet(const PocketSphinxModelSet&) = delete;
    PocketSphinxModelSet& operator=(const PocketSphinxModelSet&) = delete;

    TransducerResult transcribe(const std::vector<float>& samples) const
    {
        if (static_cast<std::int64_t>(samples.size()) < PocketSphinxTransducerEngine::minimumSamples)
            throw TransducerEngineError(TransducerEngineError::Kind::invalidAudioData, "Too little audio to transcribe.");
        // Digital silence (exact zeros) makes the decoder's log energies meaningless and lets it
        // hear words in nothing; one unit of noise from a fixed sequence, the same on every call,
        // keeps the same audio giving the same text.
        std::vector<int16> pcm(samples.size());
        std::uint32_t noise = 12345;
        std::transform(samples.begin(), samples.end(), pcm.begin(), [&noise](float sample) {
            noise = noise * 1664525u + 1013904223u;
            const long dither = static_cast<long>(noise >> 30) - 1; // -1, 0, 1 or 2
            return static_cast<int16>(std::clamp<long>(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767.0f) + dither, -32768, 32767));
        });

        TransducerResult result;
        result.tokenTimings.emplace();
        double weightedConfidence = 0;
        int id = 0;
        std::lock_guard lock(m_mutex);
        for (const auto& [begin, end] : utterances(pcm)) {
            const double offset = static_cast<double>(begin) / PocketSphinxTransducerEngine::sampleRate;
            if (ps_start_utt(m_decoder) < 0 || ps_process_raw(m_decoder, pcm.data() + begin, end - begin, FALSE, TRUE) < 0
                || ps_end_utt(m_decoder) < 0)
                throw TransducerEngineError(TransducerEngineError::Kind::transcriptionFailed, "The speech recogniser failed on this audio.");
            logmath_t* logmath = ps_get_logmath(m_decoder);
            int32 score = 0;
            if (!ps_get_hyp(m_decoder, &score))
                continue;
            weightedConfidence += std::clamp(logmath_exp(logmath, ps_get_prob(m_decoder)), 0.0, 1.0) * double(end - begin);
            for (ps_seg_t* segment = ps_seg_iter(m_decoder); segment; segment = ps_seg_next(segment)) {
                const char* raw = ps_seg_word(segment);
                const std::string word = withoutPronunciationMark(raw ? raw : "");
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
                token.tokenId = id++;
                token.startTime = offset + startFrame * frameSeconds;
                token.endTime = offset + (endFrame + 1) * frameSeconds;
                token.confidence = static_cast<float>(std::clamp(logmath_exp(logmath, posterior), 0.0, 1.0));
                result.text += token.token;
                result.tokenTimings->push_back(std::move(token));
            }
        }
        result.confidence = static_cast<float>(weightedConfidence / double(pcm.size()));
        return result;
    }

    // The utterances the audio is decoded as, [begin, end) in samples: the whole audio when it is
    // at most longestUtterance long, else pieces of at most that length, each ending at the
    // quietest tenth of a second of its second half, so that a cut falls between words.
    static std::vector<std::pair<std::size_t, std::size_t>> utterances(const std::vector<int16>& pcm)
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
        std::size_t begin = 0;
        while (pcm.size() - begin > longest) {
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
        pieces.emplace_back(begin, pcm.size());
        return pieces;
    }

private:
    cmd_ln_t* m_config = nullptr;
    ps_decoder_t* m_decoder = nullptr;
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
        co_return models->transcribe(readRecognitionAudio(file));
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

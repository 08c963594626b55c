// The on-device recogniser (PocketSphinx, US English) on five sentences spoken by espeak-ng:
// word error rate, real-time factor of live recognition (samples) and of whole-file recognition,
// and the model load time. Synthetic speech is far from what the acoustic model was trained on,
// so the error rate is high; it is recorded so that a better engine can be measured against it.
// Target: both real-time factors below 1 (faster than the audio): each the median of five passes
// over the sentences (one with --smoke), printed with its spread. `--smoke` uses one sentence.

#include "DictationCore/Speech/ParakeetService.h"
#include "DictationCore/Speech/SpeechModelInstallation.h"
#include "DictationCoreSpeechTests/SpokenSentence.h"
#include "BenchCoroutines.h"
#include "BenchSupport.h"
#include "Platform/Async/Asio.h"
#include "Platform/Speech/PocketSphinxTransducerEngine.h"
#include "Platform/Text/TextCharacters.h"
#include "Platform/Text/TextWords.h"
#include "TestSupport/SoundFile.h"
#include "TestSupport/TemporaryDirectory.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace orvek;

namespace {

using bench::run;

std::vector<std::string> words(const std::string& text)
{
    std::vector<std::string> result;
    for (const auto& word : platform::splittingOnWhiteSpace(text)) {
        auto key = platform::keepingAlphanumerics(platform::lowercased(word));
        if (!key.empty())
            result.push_back(key);
    }
    return result;
}

// Word-level edit distance.
std::size_t errors(const std::vector<std::string>& reference, const std::vector<std::string>& heard)
{
    std::vector<std::size_t> row(heard.size() + 1);
    for (std::size_t j = 0; j <= heard.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= reference.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= heard.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({ row[j] + 1, row[j - 1] + 1, diagonal + (reference[i - 1] == heard[j - 1] ? 0 : 1) });
            diagonal = above;
        }
    }
    return row[heard.size()];
}

double seconds(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

} // namespace

int main(int argc, char** argv)
{
    const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
    std::vector<std::string> sentences { "Hello world, this is a test of speech recognition.", "I would like to buy a new car.",
        "The weather is nice today.", "Please open the door and turn on the light.", "We recorded a short walkthrough of the new screen." };
    if (smoke)
        sentences.resize(1);

    orvek::testing::TemporaryDirectory temp;
    installSpeechModels(temp.path() / "Models");
    auto engine = std::make_shared<platform::PocketSphinxTransducerEngine>();
    auto started = std::chrono::steady_clock::now();
    auto models = run(engine->loadModels(temp.path() / "Models" / ParakeetService::modelFolderName, platform::TransducerModelVersion::v3));
    const double loadSeconds = seconds(std::chrono::steady_clock::now() - started);
    auto manager = engine->makeManager();
    run(manager->initialize(models));

    std::size_t referenceWords = 0;
    std::size_t wordErrors = 0;
    std::vector<double> liveFactors;
    std::vector<double> fileFactors;
    std::vector<orvek::testing::SpokenSentence> spoken;
    for (const auto& sentence : sentences)
        spoken.push_back(orvek::testing::speak(sentence, temp.path()));
    const int passes = smoke ? 1 : 5;
    for (int pass = 0; pass < passes; ++pass) {
        double audioSeconds = 0;
        double liveSeconds = 0;
        double fileSeconds = 0;
        for (std::size_t index = 0; index < sentences.size(); ++index) {
            const auto& samples = spoken[index].samples;
            audioSeconds += static_cast<double>(samples.size()) / 16000;
            started = std::chrono::steady_clock::now();
            auto live = run(manager->transcribe(samples, platform::TransducerAudioSource::microphone));
            liveSeconds += seconds(std::chrono::steady_clock::now() - started);

            const auto file = temp.path() / "narration.caf";
            orvek::testing::writeSoundFile(file, samples, 16000, 1, SF_FORMAT_CAF | SF_FORMAT_FLOAT);
            started = std::chrono::steady_clock::now();
            static_cast<void>(run(manager->transcribeFile(file, platform::TransducerAudioSource::system)));
            fileSeconds += seconds(std::chrono::steady_clock::now() - started);

            if (pass == 0) {
                const auto reference = words(sentences[index]);
                referenceWords += reference.size();
                wordErrors += errors(reference, words(live.text));
                std::printf("said:  %s\nheard: %s\n", sentences[index].c_str(), live.text.c_str());
            }
        }
        liveFactors.push_back(liveSeconds / audioSeconds);
        fileFactors.push_back(fileSeconds / audioSeconds);
    }

    const double wer = static_cast<double>(wordErrors) / static_cast<double>(std::max<std::size_t>(referenceWords, 1));
    std::printf("word error rate: %.1f %% (%zu errors in %zu words)\n", wer * 100, wordErrors, referenceWords);
    bench::Report report;
    report.atMost("real-time factor, live", liveFactors, "", 0.999);
    report.atMost("real-time factor, whole file", fileFactors, "", 0.999);
    std::printf("model load: %.2f s\n", loadSeconds);
    return report.finish();
}

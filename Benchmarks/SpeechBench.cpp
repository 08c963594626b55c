// The on-device recogniser (PocketSphinx, US English) on a narration of eight sentences spoken by
// espeak-ng, recorded as the narration recorder records it (48 kHz microphone blocks written to a
// 16 kHz audio.caf), in one run:
//   - the word error rate of the transcript the processing makes after the stop (audio.caf
//     through the whole-file transcription into the session's speech), beside that of a plain
//     decode of the same file by the same library and model: the engine's default settings, the
//     audio cut into utterances where the decoder's own voice detector hears silence, the way
//     pocketsphinx_continuous reads a file;
//   - the whole-file transcription's processing time per second of audio on one core and on four
//     (the process's affinity narrowed to the first one or four cores it was given; run it under
//     taskset -c on four idle cores: other work on them slows the four-core figure most), each the
//     best of five runs that must all give the same transcript, and the resident memory;
//   - the real-time factor of live recognition (samples) and the model load time.
// Synthetic speech is far from what the acoustic model was trained on, so the error rates are
// high; what matters is that the program loses nothing against the engine alone.
// Target: the program's error rate not above the plain decode's, the same transcript on one core
// and on four, four cores at least three times faster than one, live recognition faster than the
// audio. `--smoke` uses two sentences and
// skips the timings.

#include "DictationCore/Capture/CapturedAudioSamples.h"
#include "DictationCore/Facade/VoiceRecordingState.h"
#include "DictationCore/Speech/ParakeetFileEngine.h"
#include "DictationCore/Speech/ParakeetService.h"
#include "DictationCore/Speech/SpeechModelInstallation.h"
#include "DictationCoreSpeechTests/SpokenSentence.h"
#include "DictationCoreTests/ActorTestCalls.h"
#include "BenchCoroutines.h"
#include "BenchSupport.h"
#include "Platform/Async/Asio.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/AudioFiles/SampleRateConverter.h"
#include "Platform/Speech/PocketSphinxTransducerEngine.h"
#include "Platform/Speech/SpeechEngineDescription.h"
#include "Platform/Text/TextCharacters.h"
#include "Platform/Text/TextWords.h"
#include "SupportCore/OrvekApplicationSupport.h"
#include "TestSupport/TemporaryDirectory.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sched.h>
#include <string>
#include <vector>

using namespace orvek;

namespace {

using bench::run;

const std::vector<std::string> script {
    "Open the settings page and choose the account tab.",
    "Here you can change your name, your email address and your password.",
    "When you are done, press the save button at the bottom of the page.",
    "A green message tells you that the changes were stored.",
    "Then go back to the home screen and open the list of projects.",
    "The second project in the list has a red warning sign next to its name.",
    "Click on it and look at the error message in the top right corner.",
    "I think the date in the report is wrong, please check where it comes from.",
};

constexpr int microphoneRate = 48000;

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

double wordErrorRate(const std::string& reference, const std::string& heard)
{
    const auto said = words(reference);
    return static_cast<double>(bench::editDistance(said, words(heard))) / static_cast<double>(std::max<std::size_t>(said.size(), 1));
}

double seconds(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

std::vector<float> readSound(const std::filesystem::path& path, int& rate)
{
    SF_INFO info {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file || info.channels != 1)
        throw std::runtime_error("cannot read " + path.string());
    std::vector<float> samples(static_cast<std::size_t>(info.frames));
    samples.resize(static_cast<std::size_t>(sf_readf_float(file, samples.data(), info.frames)));
    sf_close(file);
    rate = info.samplerate;
    return samples;
}

// The sentence as espeak-ng speaks it, at the microphone's rate.
std::vector<float> spoken(const std::string& sentence, const std::filesystem::path& folder)
{
    const auto wav = orvek::testing::writeSpokenSentence(sentence, folder, 150);
    int rate = 0;
    auto samples = readSound(wav, rate);
    platform::SampleRateConverter converter(rate, microphoneRate, 1);
    std::vector<float> output;
    converter.process(samples, output, samples.size() * 3);
    converter.process(std::vector<float>(static_cast<std::size_t>(rate / 2), 0.0f), output, 0);
    return output;
}

// The narration as the microphone hears it: the sentences with pauses of 0.6 to 1.3 s between
// them, over a faint noise floor (about -66 dBFS).
std::vector<float> narration(const std::vector<std::string>& sentences, const std::filesystem::path& folder)
{
    std::vector<float> audio(microphoneRate, 0.0f);
    std::size_t index = 0;
    for (const auto& sentence : sentences) {
        auto speech = spoken(sentence, folder);
        audio.insert(audio.end(), speech.begin(), speech.end());
        audio.resize(audio.size() + static_cast<std::size_t>(microphoneRate * (0.6 + 0.1 * static_cast<double>(index++ % 8))), 0.0f);
    }
    audio.resize(audio.size() + microphoneRate, 0.0f);
    std::uint32_t noise = 99991;
    for (auto& sample : audio) {
        noise = noise * 1664525u + 1013904223u;
        sample += (static_cast<float>(noise >> 8) / 16777216.0f - 0.5f) * 0.001f;
    }
    return audio;
}

// audio.caf as the narration recorder writes it: 10 ms microphone blocks on the capture clock.
void record(const std::vector<float>& audio, const std::filesystem::path& file)
{
    auto state = VoiceRecordingState::create(file);
    constexpr std::size_t block = microphoneRate / 100;
    for (std::size_t at = 0; at < audio.size(); at += block) {
        CapturedAudioSamples samples;
        samples.sampleRate = microphoneRate;
        samples.channelCount = 1;
        samples.planarSamples.assign(audio.begin() + static_cast<std::ptrdiff_t>(at),
            audio.begin() + static_cast<std::ptrdiff_t>(std::min(audio.size(), at + block)));
        samples.frameCount = static_cast<std::int64_t>(samples.planarSamples.size());
        samples.sourceStartTime = 100.0 + static_cast<double>(at) / microphoneRate;
        state->write(samples);
    }
    state->close();
}

// The file decoded by the library alone, as pocketsphinx_continuous decodes a file: its default
// settings, 16-bit samples in blocks of 2048, an utterance ended where the decoder's voice detector
// leaves speech.
std::string plainDecode(const platform::SpeechEngineDescription& description, const std::filesystem::path& file)
{
    const auto& data = description.data;
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", data.at("acousticModel").c_str(), "-lm",
        data.at("languageModel").c_str(), "-dict", data.at("dictionary").c_str(), nullptr);
    // The log stays off, as the program's decoders leave it.
    err_set_logfp(nullptr);
    ps_decoder_t* decoder = ps_init(config);
    if (!decoder)
        throw std::runtime_error("the plain decoder did not start");
    int rate = 0;
    const auto samples = readSound(file, rate);
    if (rate != 16000)
        throw std::runtime_error("audio.caf is not at 16 kHz");
    // 16-bit samples as sox writes them from the file.
    std::vector<short> pcm(samples.size());
    std::transform(samples.begin(), samples.end(), pcm.begin(),
        [](float sample) { return static_cast<short>(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767.0f)); });
    std::string text;
    auto takeHypothesis = [&] {
        ps_end_utt(decoder);
        if (const char* hypothesis = ps_get_hyp(decoder, nullptr); hypothesis && *hypothesis)
            text += std::string(hypothesis) + " ";
    };
    constexpr std::size_t block = 2048;
    ps_start_utt(decoder);
    bool inSpeech = false;
    for (std::size_t at = 0; at < pcm.size(); at += block) {
        ps_process_raw(decoder, pcm.data() + at, std::min(block, pcm.size() - at), FALSE, FALSE);
        const bool speech = ps_get_in_speech(decoder);
        if (speech && !inSpeech)
            inSpeech = true;
        if (!speech && inSpeech) {
            takeHypothesis();
            ps_start_utt(decoder);
            inSpeech = false;
        }
    }
    takeHypothesis();
    ps_free(decoder);
    cmd_ln_free_r(config);
    return text;
}

// Narrows the process to the first `count` of the cores it was given.
void useCores(const cpu_set_t& given, int count)
{
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
        if (CPU_ISSET(cpu, &given)) {
            CPU_SET(cpu, &chosen);
            ++taken;
        }
    }
    sched_setaffinity(0, sizeof chosen, &chosen);
}

std::string loadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string line;
    std::getline(file, line);
    return line + "\n";
}

long residentKilobytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
    auto sentences = script;
    if (smoke)
        sentences.resize(2);
    std::string reference;
    for (const auto& sentence : sentences)
        reference += sentence + " ";

    orvek::testing::TemporaryDirectory temp;
    installSpeechModels(temp.path() / "Models");
    OrvekApplicationSupport::configureModels(temp.path() / "Models");
    const auto modelFolder = temp.path() / "Models" / ParakeetService::modelFolderName;
    const auto audio = temp.path() / "audio.caf";
    const auto microphone = narration(sentences, temp.path());
    record(microphone, audio);
    const double audioSeconds = static_cast<double>(microphone.size()) / microphoneRate;

    cpu_set_t given;
    CPU_ZERO(&given);
    sched_getaffinity(0, sizeof given, &given);
    const int coresGiven = CPU_COUNT(&given);

    // The processing's path: the whole-file engine over the recorder's file.
    platform::TestScheduler scheduler;
    const long residentBefore = residentKilobytes();
    auto transducer = std::make_shared<platform::PocketSphinxTransducerEngine>();
    auto cache = std::make_shared<SharedParakeetModelCache>(
        [transducer](std::filesystem::path folder, platform::TransducerModelVersion version) { return transducer->loadModels(folder, version); });
    auto engine = std::make_shared<ParakeetFileEngine>(transducer, cache);
    auto started = std::chrono::steady_clock::now();
    static_cast<void>(orvek::testing::runActorMember<std::shared_ptr<platform::TransducerManager>>(
        scheduler, engine, [](ParakeetFileEngine& e) { return e.readyManager(); }));
    const double loadSeconds = seconds(std::chrono::steady_clock::now() - started);
    auto transcribe = [&] {
        auto segments = orvek::testing::runActorMember<std::vector<TranscriptionSegment>>(scheduler, engine,
            [&audio, audioSeconds](ParakeetFileEngine& e) { return e.transcribe(audio, audioSeconds, 0); });
        std::string text;
        for (const auto& segment : segments)
            text += segment.text;
        return text;
    };
    const auto programText = transcribe();
    const long residentAfter = residentKilobytes();

    const auto description = platform::readEngineDescription(modelFolder);
    const auto plainText = plainDecode(*description, audio);
    const double programRate = wordErrorRate(reference, programText);
    const double plainRate = wordErrorRate(reference, plainText);
    std::printf("said:    %s\nprogram: %s\nplain:   %s\n", reference.c_str(), programText.c_str(), plainText.c_str());
    std::printf("word error rate over %.1f s of narration: program %.1f %%, plain decode %.1f %% (target: program not higher)\n",
        audioSeconds, programRate * 100, plainRate * 100);
    std::printf("model load: %.2f s; resident memory of the loaded engine after a transcription: %.0f MB (%d cores given)\n",
        loadSeconds, static_cast<double>(residentAfter - residentBefore) / 1024, coresGiven);
    bool passed = programRate <= plainRate;
    if (smoke) {
        std::printf("%s\n", passed ? "PASS" : "FAIL");
        return passed ? 0 : 1;
    }

    // The whole-file path's processing time, each figure the best of five runs; every run must
    // give the same transcript.
    std::printf("load average before the timings: %s", loadAverage().c_str());
    auto perAudioSecond = [&](int cores) {
        useCores(given, cores);
        double best = 1e9;
        for (int repeat = 0; repeat < 5; ++repeat) {
            const auto begin = std::chrono::steady_clock::now();
            const auto text = transcribe();
            best = std::min(best, seconds(std::chrono::steady_clock::now() - begin));
            if (text != programText) {
                std::printf("the transcript on %d cores differs: %s\n", cores, text.c_str());
                passed = false;
            }
        }
        return best / audioSeconds;
    };
    const double oneCore = perAudioSecond(1);
    double fourCores = 0;
    if (coresGiven >= 4)
        fourCores = perAudioSecond(4);
    useCores(given, coresGiven);
    if (coresGiven >= 4) {
        std::printf("whole-file processing per second of audio: %.3f s on one core, %.3f s on four (%.2f times faster; target: at least 3)\n",
            oneCore, fourCores, oneCore / fourCores);
        passed = passed && oneCore >= 3 * fourCores;
    } else {
        std::printf("whole-file processing per second of audio: %.3f s on one core; fewer than four cores given\n", oneCore);
        passed = false;
    }
    std::printf("resident memory of the engine after the runs on four cores: %.0f MB\n",
        static_cast<double>(residentKilobytes() - residentBefore) / 1024);

    // Live recognition of the recorded samples, on a model set of its own.
    int fileRate = 0;
    auto samples = readSound(audio, fileRate);
    auto models = run(transducer->loadModels(modelFolder, platform::TransducerModelVersion::v3));
    auto manager = transducer->makeManager();
    run(manager->initialize(models));
    started = std::chrono::steady_clock::now();
    static_cast<void>(run(manager->transcribe(samples, platform::TransducerAudioSource::microphone)));
    const double liveFactor = seconds(std::chrono::steady_clock::now() - started) / audioSeconds;
    std::printf("real-time factor of live recognition: %.3f (target: below 1)\n", liveFactor);
    passed = passed && liveFactor < 1;
    std::printf("%s\n", passed ? "PASS" : "FAIL");
    return passed ? 0 : 1;
}

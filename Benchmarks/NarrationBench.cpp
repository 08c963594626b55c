// A whole narration on the live dictation environment (a private PulseAudio fed 20 s of espeak-ng
// speech in real time, PocketSphinx, the WebRTC voice detector, the cues, audio.caf): the process's
// CPU seconds per second of fed audio, beside PocketSphinx's own decode of the same speech (the
// bare library call of the recognition part of that work, on this thread). Needs pulseaudio and
// espeak-ng. Target: the whole narration costs at most 4 times the bare decode per second of
// audio, and stays below a quarter of one core. The bare decode is the median of five, printed with
// its spread; the narration runs once, in real time. `--smoke` is the same run (it is one narration).

#include "BenchCoroutines.h"
#include "BenchSupport.h"
#include "DictationCore/Speech/ParakeetService.h"
#include "DictationCore/Speech/SpeechModelInstallation.h"
#include "DictationCoreNarrationTests/LiveNarration.h"
#include "Platform/Async/Asio.h"
#include "Platform/Speech/PocketSphinxTransducerEngine.h"
#include "TestSupport/TemporaryDirectory.h"

#include <cstdio>
#include <vector>
#include <time.h>

using namespace orvek;

namespace {

using bench::run;

double processSeconds()
{
    timespec time {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

double threadSeconds()
{
    timespec time {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

// PocketSphinx decoding the script's speech at 16 kHz, as the narration's recogniser hears it:
// CPU seconds of this thread per second of that speech.
double bareDecodeSecondsPerSecond(const std::filesystem::path& folder)
{
    installSpeechModels(folder / "BareModels");
    auto engine = std::make_shared<platform::PocketSphinxTransducerEngine>();
    auto models = run(engine->loadModels(folder / "BareModels" / ParakeetService::modelFolderName,
        platform::TransducerModelVersion::v3));
    auto manager = engine->makeManager();
    run(manager->initialize(models));
    auto spoken = orvek::testing::speak(orvek::testing::narrationScript(), folder).samples;
    // The median of five decodes, printed with its spread.
    std::vector<double> perSecond;
    for (int pass = 0; pass < 5; ++pass) {
        auto started = threadSeconds();
        static_cast<void>(run(manager->transcribe(spoken, platform::TransducerAudioSource::microphone)));
        perSecond.push_back((threadSeconds() - started) / (static_cast<double>(spoken.size()) / 16000));
    }
    bench::Report report;
    report.atMost("PocketSphinx alone, CPU s per audio s", perSecond, "", -1);
    return bench::median(perSecond);
}

} // namespace

int main()
{
    orvek::testing::TemporaryDirectory folder;
    const double bare = bareDecodeSecondsPerSecond(folder.path());

    orvek::testing::PulseServer server;
    auto started = processSeconds();
    auto narration = orvek::testing::narrateOnLiveEnvironment(server, folder.path());
    const double used = processSeconds() - started;
    if (!narration.finished || !narration.failure.empty() || narration.recordedSeconds <= 0) {
        std::printf("the narration did not complete: %s\nFAIL\n", narration.failure.c_str());
        return 1;
    }
    const double perSecond = used / narration.recordedSeconds;
    auto [found, words] = orvek::testing::scriptWordsHeard(narration.transcript());
    std::printf("narration: %.1f s recorded, %.2f CPU s (%.3f CPU s per audio s), %zu of %zu script words heard\n",
        narration.recordedSeconds, used, perSecond, found, words);
    std::printf("PocketSphinx alone on the same speech: %.3f CPU s per audio s\n", bare);
    const double ratio = perSecond / bare;
    const bool passed = ratio <= 4 && perSecond < 0.25;
    std::printf("narration / bare decode: %.2f (target <= 4.00), narration per audio s: %.3f (target < 0.25)\n", ratio,
        perSecond);
    std::printf("%s\n", passed ? "PASS" : "FAIL");
    return passed ? 0 : 1;
}

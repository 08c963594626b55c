// A recording through the whole program: the bundled back end ("OrvekNative --electron-helper")
// on a private Xvfb and PulseAudio, driven over its JSON lines, recording a changing screen while
// the USB pipe microphone plays espeak-ng speech in a loop; beside it, in the same run,
// `ffmpeg -f x11grab -framerate 1` writing JPEG frames of the same screen.
//
// After a short warm-up recording that is not counted, pairs of recordings in one back end: one
// with every screen option off (the microphone, the speech recogniser and the recording's own
// timers only) and one with the screen on, in turn, the order of the two swapped from one pair to
// the next, so that a change in the machine's load falls on both alike. Each recording starts once
// the back end has gone quiet after the one before (its processing done, and what follows it). In
// each pair the difference of their processor time per second is the screen path; the screen-off
// one, less the sound server client's threads and the idle back end, is the speech (an upper
// bound: the recording's timers count as speech). About half of a screen-off recording's time is
// the kernel's (threads woken for each 10 ms of microphone audio), and it changes by a fifth from
// one recording to the next: a change the size of the screen path's share, so one pair says
// little; read the range.
//
// Figures: processor seconds per recorded second of the whole back end, the screen path per frame
// against ffmpeg's per frame, speech per second of audio, the time from the stop request to the
// pointer prompt on the CLIPBOARD (the moment the program takes the selection, as a separate X
// client is told; the text is then read back by xclip, whose own start-up is not counted), the
// review time (stop to the end of processing), and the peak resident memory. Each figure of the
// pairs is the median over them, printed with its lowest and highest. Targets: screen path
// <= 1.0 x ffmpeg per frame, speech < 0.5 s per second, stop to clipboard < 0.5 s, peak RSS
// < 300 MB. Last line PASS or FAIL.
// --smoke: one pair of short recordings, the same figures.

#include "BenchSupport.h"
#include "RecordingBenchSupport.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

using namespace orvek::bench;

namespace {

struct Grab {
    pid_t pid = -1;
    double cpu = 0;
    std::size_t frames = 0;
};

// ffmpeg grabbing the same screen once a second into JPEG files for `seconds`.
Grab startGrab(const std::string& display, const fs::path& folder, int seconds)
{
    fs::create_directories(folder);
    std::vector<std::string> arguments { "ffmpeg", "-nostdin", "-loglevel", "error", "-f", "x11grab", "-framerate",
        "1", "-video_size", "1920x1080", "-i", display, "-t", std::to_string(seconds), "-q:v", "3",
        (folder / "%06d.jpg").string() };
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    Grab grab;
    if (posix_spawnp(&grab.pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0)
        grab.pid = -1;
    return grab;
}

void finishGrab(Grab& grab, const fs::path& folder)
{
    int status = 0;
    rusage usage {};
    while (::wait4(grab.pid, &status, 0, &usage) < 0 && errno == EINTR) { }
    grab.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::error_code error;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder, error))
        ++grab.frames;
}


} // namespace

int main(int argc, char** argv)
{
    const bool smoke = argc > 1 && std::string(argv[1]) == "--smoke";
    // Three pairs of recordings as long as a short walkthrough, so that what a recording costs
    // once (the encoder's start, the first key frame) counts as it does in one. The screen path is
    // a small difference of two large figures (see above), so it moves from one pair to the next:
    // read its range.
    const int pairs = smoke ? 1 : 3;
    const int screenSeconds = smoke ? 20 : 120;
    const int voiceSeconds = smoke ? 10 : 60;
    const int idleSeconds = smoke ? 3 : 10;
    const int warmUpSeconds = smoke ? 5 : 10;

    EndToEndMachine machine;
    // The script over and over, for as long as the benchmark can run.
    auto script = narration::spokenScript(machine.home());
    std::vector<float> speech;
    const auto feedSeconds = static_cast<std::size_t>(pairs * (screenSeconds + voiceSeconds + 120) + warmUpSeconds + 180);
    while (speech.size() < static_cast<std::size_t>(narration::feedRate) * feedSeconds)
        speech.insert(speech.end(), script.begin(), script.end());
    auto feeder = machine.feed(std::move(speech));
    feeder->begin();
    Scenery scenery(machine.display());
    scenery.move(960, 540);

    EndToEndBackend backend(machine.home(), machine.environment(), machine.home() / "backend.log");
    if (!prepareBackend(backend))
        return fail("the back end did not become ready to record"), 1;

    auto screenOptions = [&backend](bool on) { return setScreenOptions(backend, on); };
    // A first short recording with the screen, not counted: what the first recording of a back
    // end does once (its decoder's first pages read from the model files, the screen and movie
    // libraries' first use) would otherwise fall on the first pair alone.
    if (!screenOptions(true) || !record(backend, machine, &scenery, warmUpSeconds))
        return fail("the warm-up recording failed"), 1;

    // The idle back end: its timers and the sound server's client.
    auto idleBefore = cpuTimes(backend.pid());
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    auto idleAfter = cpuTimes(backend.pid());
    const double idlePerSecond = (idleAfter.process - idleBefore.process) / idleSeconds;

    // The recording without its screen: microphone, speech and the recording's timers.
    auto recordVoice = [&]() -> std::optional<Recording> {
        if (!screenOptions(false))
            return std::nullopt;
        auto voice = record(backend, machine, nullptr, voiceSeconds);
        if (!voice || voice->seconds <= 0)
            return std::nullopt;
        return voice;
    };
    // The recording with its screen, ffmpeg grabbing the same screen meanwhile.
    const auto grabFolder = machine.home() / "grab";
    auto recordScreen = [&](int pair) -> std::optional<std::pair<Recording, Grab>> {
        if (!screenOptions(true))
            return std::nullopt;
        const auto folder = grabFolder / std::to_string(pair);
        auto grab = startGrab(machine.display(), folder, screenSeconds);
        if (grab.pid < 0)
            return std::nullopt;
        auto screen = record(backend, machine, &scenery, screenSeconds);
        finishGrab(grab, folder);
        if (!screen || screen->seconds <= 0 || screen->frames == 0 || grab.frames == 0)
            return std::nullopt;
        return std::pair { *screen, grab };
    };

    std::vector<double> screenPath, grabPerFrame, ratios, speechPerSecond, soundPerSecond, voiceCpu, screenCpu,
        clipboard, screenReview, voiceReview;
    for (int pair = 0; pair < pairs; ++pair) {
        std::optional<Recording> voice;
        std::optional<std::pair<Recording, Grab>> screen;
        if (pair % 2 == 0) {
            voice = recordVoice();
            screen = voice ? recordScreen(pair) : std::nullopt;
        } else {
            screen = recordScreen(pair);
            voice = screen ? recordVoice() : std::nullopt;
        }
        if (!voice)
            return fail("the recording without its screen failed"), 1;
        if (!screen)
            return fail("the recording with its screen failed"), 1;
        const auto& [on, grab] = *screen;
        const double offPerSecond = voice->cpu / voice->seconds;
        const double onPerSecond = on.cpu / on.seconds;
        const double path = (onPerSecond - offPerSecond) * on.seconds / static_cast<double>(on.frames);
        const double reference = grab.cpu / static_cast<double>(grab.frames);
        std::printf("pair %d: screen off %.1f s (%.4f s a second), on %.1f s (%.4f s a second, %zu frames, ffmpeg %zu); "
                    "screen path %.4f s vs ffmpeg %.4f s per frame\n",
            pair + 1, voice->seconds, offPerSecond, on.seconds, onPerSecond, on.frames, grab.frames, path, reference);
        std::fflush(stdout);
        screenPath.push_back(path);
        grabPerFrame.push_back(reference);
        ratios.push_back(path / reference);
        soundPerSecond.push_back(voice->soundClient / voice->seconds);
        speechPerSecond.push_back(offPerSecond - soundPerSecond.back() - idlePerSecond);
        voiceCpu.push_back(offPerSecond);
        screenCpu.push_back(onPerSecond);
        clipboard.push_back(on.stopToClipboard < 0 ? 1e9 : on.stopToClipboard);
        screenReview.push_back(on.review);
        voiceReview.push_back(voice->review);
    }
    const double peak = peakResidentMegabytes(backend.pid());

    using orvek::bench::median;
    std::printf("%d pairs of recordings (%d s without the screen, %d s with it); medians\n", pairs, voiceSeconds,
        screenSeconds);
    std::printf("back end CPU per recorded second:   %.3f s (screen on), %.3f s (screen off), %.3f s idle\n",
        median(screenCpu), median(voiceCpu), idlePerSecond);
    std::printf("sound server client threads:        %.3f s per second\n", median(soundPerSecond));
    std::printf("review (stop to processed):         %.2f s (screen on), %.2f s (screen off)\n", median(screenReview),
        median(voiceReview));

    bool passed = true;
    // The median of `values` with their lowest and highest, against an upper limit.
    auto check = [&passed](const char* what, const std::vector<double>& values, double limit, const char* unit) {
        const double value = median(values);
        const bool ok = value >= 0 && value < limit;
        passed = passed && ok;
        std::printf("%-36s %8.3f %s (%.3f-%.3f) (target < %.2f) %s\n", what, value, unit,
            *std::min_element(values.begin(), values.end()), *std::max_element(values.begin(), values.end()), limit,
            ok ? "ok" : "MISSED");
    };
    const double ratio = median(ratios);
    std::printf("%-36s %8.3f s vs ffmpeg %.3f s  ratio %.2f (%.2f-%.2f) (target <= 1.00) %s\n",
        "screen path CPU per frame", median(screenPath), median(grabPerFrame), ratio,
        *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
        ratio <= 1 ? "ok" : "MISSED");
    passed = passed && ratio <= 1;
    check("speech CPU per second of audio", speechPerSecond, 0.5, "s");
    check("stop to pointer prompt on clipboard", clipboard, 0.5, "s");
    std::printf("%-36s %8.3f MB (target < 300.00) %s\n", "peak resident memory", peak, peak >= 0 && peak < 300 ? "ok" : "MISSED");
    passed = passed && peak >= 0 && peak < 300;
    std::printf("%s\n", passed ? "PASS" : "FAIL");
    return passed ? 0 : 1;
}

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
#include "EndToEndTests/EndToEndBackend.h"
#include "EndToEndTests/EndToEndMachine.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>

using namespace orvek::testing;
using orvek::platform::Json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

double ticks() { return static_cast<double>(::sysconf(_SC_CLK_TCK)); }

// utime + stime in seconds from a /proc stat line (the fields after the parenthesised name).
double cpuOfStat(const std::string& line)
{
    auto close = line.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14)
            utime = std::stod(field);
        if (index == 15) {
            stime = std::stod(field);
            break;
        }
    }
    return (utime + stime) / ticks();
}

std::string firstLine(const fs::path& path)
{
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// Processor seconds of the whole process (exited threads included) and of its live threads by name.
struct CpuTimes {
    double process = 0;
    std::map<std::string, double> byName;
    double named(const std::string& prefix) const
    {
        double sum = 0;
        for (const auto& [name, seconds] : byName)
            if (name.starts_with(prefix))
                sum += seconds;
        return sum;
    }
};

CpuTimes cpuTimes(pid_t pid)
{
    CpuTimes times;
    const fs::path proc = "/proc/" + std::to_string(pid);
    times.process = cpuOfStat(firstLine(proc / "stat"));
    std::error_code error;
    for (const auto& task : fs::directory_iterator(proc / "task", error))
        times.byName[firstLine(task.path() / "comm")] += cpuOfStat(firstLine(task.path() / "stat"));
    return times;
}

double peakResidentMegabytes(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:"))
            return std::stod(line.substr(6)) / 1024;
    return -1;
}

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool fail(const std::string& why)
{
    std::printf("%s\nFAIL\n", why.c_str());
    return false;
}

// Tells, on a thread of its own, when a client takes the CLIPBOARD selection: a separate X client
// listening for the XFixes owner-change event, each noted with now() as it arrives.
class ClipboardWatch {
public:
    explicit ClipboardWatch(const std::string& display)
        : m_display(XOpenDisplay(display.c_str()))
    {
        if (!m_display)
            throw std::runtime_error("cannot open display " + display);
        int errorBase = 0;
        if (!XFixesQueryExtension(m_display, &m_eventBase, &errorBase)) {
            XCloseDisplay(m_display);
            throw std::runtime_error("the X server has no XFixes extension");
        }
        XFixesSelectSelectionInput(m_display, DefaultRootWindow(m_display), XInternAtom(m_display, "CLIPBOARD", False),
            XFixesSetSelectionOwnerNotifyMask);
        XSync(m_display, False);
        m_thread = std::thread([this] { listen(); });
    }
    ~ClipboardWatch()
    {
        m_stopping = true;
        m_thread.join();
        XCloseDisplay(m_display);
    }
    ClipboardWatch(const ClipboardWatch&) = delete;
    ClipboardWatch& operator=(const ClipboardWatch&) = delete;

    // The last owner change from `since` to `until`, if any.
    std::optional<double> lastChange(double since, double until) const
    {
        std::lock_guard lock(m_lock);
        std::optional<double> last;
        for (double time : m_changes)
            if (time >= since && time <= until)
                last = time;
        return last;
    }

private:
    void listen()
    {
        pollfd connection { ConnectionNumber(m_display), POLLIN, 0 };
        while (!m_stopping) {
            while (XPending(m_display) > 0) {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type == m_eventBase + XFixesSelectionNotify) {
                    std::lock_guard lock(m_lock);
                    m_changes.push_back(now());
                }
            }
            ::poll(&connection, 1, 20);
        }
    }

    Display* m_display;
    int m_eventBase = 0;
    std::atomic<bool> m_stopping { false };
    mutable std::mutex m_lock;
    std::vector<double> m_changes;
    std::thread m_thread;
};

// Waits until the back end has gone quiet: a second in which it used less than `idleLimit` of a
// processor, at most `longest` seconds. A finished recording's processing leaves work behind
// that the snapshot does not show (the walkthrough movie's combination, freed memory handed
// back); a recording started meanwhile would be charged with it.
bool waitUntilQuiet(pid_t pid, std::chrono::seconds longest)
{
    constexpr double idleLimit = 0.03;
    const auto until = std::chrono::steady_clock::now() + longest;
    while (std::chrono::steady_clock::now() < until) {
        const double before = cpuTimes(pid).process;
        std::this_thread::sleep_for(1s);
        if (cpuTimes(pid).process - before < idleLimit)
            return true;
    }
    return false;
}

struct Recording {
    std::string id;
    double seconds = 0;
    double cpu = 0;
    double soundClient = 0;
    double stopToClipboard = -1;
    double review = -1;
    std::size_t frames = 0;
};

// One recording of `seconds` on the running back end, changing the screen when `scenery` is given.
std::optional<Recording> record(EndToEndBackend& backend, EndToEndMachine& machine, Scenery* scenery, int seconds)
{
    Recording result;
    const auto clipboardBefore = machine.clipboard().value_or("");
    ClipboardWatch watch(machine.display());
    const auto before = cpuTimes(backend.pid());
    if (backend.call("toggle") != Json(true)
        || !backend.waitForSnapshot([](const Json& state) { return state.value("recording", false); }, 120s))
        return std::nullopt;
    result.id = backend.snapshot().value("activeSessionID", "");
    std::vector<Window> shown;
    for (int second = 1; second <= seconds; ++second) {
        if (!backend.waitForSnapshot(
                [second](const Json& state) { return state.value("elapsedSeconds", 0) >= second; }, 60s))
            return std::nullopt;
        if (scenery && second % 4 == 0) {
            // A window comes every 8 s and goes 4 s later; the pointer moves and clicks in between.
            if (shown.empty()) {
                unsigned long colour = 0x202020 + static_cast<unsigned long>(second) * 0x030507;
                shown.push_back(scenery->show(100 + second * 7 % 400, 80 + second * 5 % 300, 1200, 700, colour));
            } else {
                scenery->hide(shown.back());
                shown.clear();
            }
            scenery->click(200 + second * 13 % 1500, 150 + second * 11 % 800);
        } else if (scenery) {
            scenery->move(300 + second * 17 % 1300, 200 + second * 19 % 700);
        }
    }
    const double stopAt = now();
    auto stopped = backend.call("stop", std::nullopt, 300s);
    const auto after = cpuTimes(backend.pid());
    if (stopped != Json(true))
        return std::nullopt;
    for (auto window : shown)
        scenery->hide(window);
    result.cpu = after.process - before.process;
    result.soundClient = after.named("threaded-ml") - before.named("threaded-ml");
    // The pointer prompt appears on the clipboard at the end of the stop.
    for (int round = 0; round < 3000; ++round) {
        auto text = machine.clipboard();
        if (text && *text != clipboardBefore && text->find("with Orvek") != std::string::npos) {
            // The text read is the last owner's: the prompt was there from that owner's change on.
            const double readAt = now();
            result.stopToClipboard = watch.lastChange(stopAt, readAt).value_or(readAt) - stopAt;
            break;
        }
    }
    const auto folder = machine.sessionFolder(result.id);
    if (!backend.waitForSnapshot(
            [&](const Json& state) {
                // Without the screen there are no frames, and so no keyframe index.
                return !state.value("finishing", true) && !state.value("updateBusy", true)
                    && !fs::exists(folder / "processing.json")
                    && (!scenery || fs::exists(folder / "keyframes.json"));
            },
            600s))
        return std::nullopt;
    result.review = now() - stopAt;
    if (!waitUntilQuiet(backend.pid(), 120s))
        std::printf("(the back end did not go quiet within 120 s of processing this recording)\n");
    auto detail = backend.call("detail", Json(result.id));
    if (!detail)
        return std::nullopt;
    result.seconds = detail->value("duration", 0.0);
    result.frames = static_cast<std::size_t>(detail->value("frameCount", 0));
    return result;
}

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

bool setOption(EndToEndBackend& backend, const char* key, bool value)
{
    return backend.call("setting", Json { { "key", key }, { "value", value } }) == Json(true);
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
    if (!backend.waitForSnapshot([](const Json& state) { return state.contains("ready"); }, 120s)
        || backend.call("acceptLegal", Json("2026-09-14")) != Json(true)
        || backend.call("permissionContinue") != Json(true)
        || backend.call("completeThemeSetup", Json("dark")) != Json(true)
        || backend.call("completeTutorial", Json("skip")) != Json(true)
        || !backend.call("prepareModels", std::nullopt, 300s)
        || !backend.waitForSnapshot(
            [](const Json& state) {
                return state.value("ready", false) && !state.value("recordingBlocked", true)
                    && !state.value("modelLoading", true);
            },
            300s))
        return fail("the back end did not become ready to record"), 1;

    auto screenOptions = [&backend](bool on) {
        return setOption(backend, "automatic", on) && setOption(backend, "manual", on) && setOption(backend, "gestures", on);
    };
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

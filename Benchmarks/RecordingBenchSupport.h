#pragma once

// What RecordingBench measures of the bundled back end ("OrvekNative --electron-helper") on a
// private Xvfb and PulseAudio, shared with the benchmarks that compare against it in the same run:
// processor times read from /proc, a recording driven over the back end's JSON lines, and the
// back end made ready to record.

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
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orvek::bench {

using namespace orvek::testing;
using orvek::platform::Json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline double ticks() { return static_cast<double>(::sysconf(_SC_CLK_TCK)); }

// utime + stime in seconds from a /proc stat line (the fields after the parenthesised name).
inline double cpuOfStat(const std::string& line)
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

inline std::string firstLine(const fs::path& path)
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

inline CpuTimes cpuTimes(pid_t pid)
{
    CpuTimes times;
    const fs::path proc = "/proc/" + std::to_string(pid);
    times.process = cpuOfStat(firstLine(proc / "stat"));
    std::error_code error;
    for (const auto& task : fs::directory_iterator(proc / "task", error))
        times.byName[firstLine(task.path() / "comm")] += cpuOfStat(firstLine(task.path() / "stat"));
    return times;
}

inline double peakResidentMegabytes(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:"))
            return std::stod(line.substr(6)) / 1024;
    return -1;
}

inline double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline bool fail(const std::string& why)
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
inline bool waitUntilQuiet(pid_t pid, std::chrono::seconds longest)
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
inline std::optional<Recording> record(EndToEndBackend& backend, EndToEndMachine& machine, Scenery* scenery, int seconds)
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


inline bool setOption(EndToEndBackend& backend, const char* key, bool value)
{
    return backend.call("setting", Json { { "key", key }, { "value", value } }) == Json(true);
}


// Takes a fresh back end through its first start (consent, permissions, theme, tutorial, models)
// until it is ready to record; whether it got there.
inline bool prepareBackend(EndToEndBackend& backend)
{
    return backend.waitForSnapshot([](const Json& state) { return state.contains("ready"); }, 120s)
        && backend.call("acceptLegal", Json("2026-09-14")) == Json(true)
        && backend.call("permissionContinue") == Json(true)
        && backend.call("completeThemeSetup", Json("dark")) == Json(true)
        && backend.call("completeTutorial", Json("skip")) == Json(true)
        && backend.call("prepareModels", std::nullopt, 300s)
        && backend.waitForSnapshot(
            [](const Json& state) {
                return state.value("ready", false) && !state.value("recordingBlocked", true)
                    && !state.value("modelLoading", true);
            },
            300s);
}

// Turns the screen options (automatic, manual and gesture screenshots) on or off together.
inline bool setScreenOptions(EndToEndBackend& backend, bool on)
{
    return setOption(backend, "automatic", on) && setOption(backend, "manual", on) && setOption(backend, "gestures", on);
}

} // namespace orvek::bench

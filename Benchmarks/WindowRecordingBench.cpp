// The window application while it records: OrvekNative started without arguments on a private
// Xvfb with a window manager and a tray, and a private PulseAudio whose USB pipe microphone speaks
// espeak-ng speech, pinned to two processors from its first instruction (every thread and process
// it makes inherits them). This program and the servers run on the other processors.
//
//   1. Processor time per recorded second on quiet processors: a recording of N seconds started and
//      stopped with the global shortcut (Control+Shift+C), nothing moving on the screen; the
//      window application's own process from the shortcut to the stop taken, divided by the time
//      it was live. In the same run, first, the bundled back end's figure as RecordingBench takes
//      it (RecordingBenchSupport.h: the same recording of N seconds with the screen options on and
//      nothing moving, pinned to the same processors). Target: at most twice the back end's. The
//      main thread's share and the web processes' (WebKit's children, not counted) are printed.
//   2. Input delay under load: a second recording, with two CPU-bound processes pinned to the same
//      two processors; a fixed count of taps of Shift (pressed 50 ms, one every 100 ms) sent
//      through XTest from the other processors. For each key event, the delay from its arrival
//      (the input back end's reader thread stamps it) to its delivery on the main loop, which the
//      program writes to the file ORVEK_INPUT_DELAY_LOG names: its 50th and 99th percentile and the
//      worst. Targets: 99th percentile <= 50 ms, worst <= 150 ms. Beside them, printed only, the
//      same delays counted from the X server's time of each event (the way to the reader included;
//      a figure that a program without the reader's stamps has too).
//
// A short recording before both, not counted, takes what a first recording does once. Each
// recording starts once the program has gone quiet after the one before. Last line PASS or FAIL.
// --cpus A,B (default the last two processors); --seconds N (default 60); --taps K (default 300);
// --smoke: 10 s and 40 taps.

#include "BenchSupport.h"
#include "RecordingBenchSupport.h"
#include "EndToEndTests/UserDesktop.h"

#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <set>
#include <signal.h>
#include <sys/wait.h>

using namespace orvek::bench;

namespace {

constexpr std::uint32_t accentFace = 0x2f6fde;
constexpr long buttonPixels = 400;

cpu_set_t processors(const std::vector<int>& list)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : list)
        CPU_SET(cpu, &set);
    return set;
}

// Runs `make` with the calling thread on `cpus`, so that a process it spawns starts there; the
// thread's own processors are given back afterwards.
template <typename Make> auto spawnedOn(const cpu_set_t& cpus, Make&& make)
{
    cpu_set_t own;
    ::sched_getaffinity(0, sizeof own, &own);
    ::sched_setaffinity(0, sizeof cpus, &cpus);
    struct Restore {
        cpu_set_t set;
        ~Restore() { ::sched_setaffinity(0, sizeof set, &set); }
    } restore { own };
    return make();
}

void stopProcess(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    for (int round = 0; round < 200; ++round) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(50ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// The window application in a home of the machine, its output and errors in files there (a pipe
// nobody reads would stop it).
class WindowApplication {
public:
    WindowApplication(const EndToEndMachine& machine, const cpu_set_t& cpus, const fs::path& delayLog)
    {
        const auto home = machine.home();
        const auto runtime = home / "runtime";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        std::vector<std::string> environment { "HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
            "XDG_CONFIG_HOME=" + (home / "config").string(), "XDG_RUNTIME_DIR=" + runtime.string(), "PATH=/usr/bin:/bin",
            "ORVEK_INPUT_DELAY_LOG=" + delayLog.string() };
        for (const auto& entry : machine.environment())
            environment.push_back(entry);
        const std::string program = (fs::path(ORVEK_APP_BUNDLE_DIR) / "Contents/MacOS/OrvekNative").string();
        const std::string output = (home / "window-output.log").string();
        std::vector<char*> envp;
        for (auto& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::sched_setaffinity(0, sizeof cpus, &cpus);
            const int devnull = ::open("/dev/null", O_RDONLY);
            const int log = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(devnull, 0);
            ::dup2(log, 1);
            ::dup2(log, 2);
            char* argv[] = { const_cast<char*>(program.c_str()), nullptr };
            ::execve(program.c_str(), argv, envp.data());
            ::_exit(127);
        }
        if (m_pid < 0)
            throw std::runtime_error("cannot start OrvekNative");
    }
    ~WindowApplication() { stopProcess(m_pid); }
    WindowApplication(const WindowApplication&) = delete;
    WindowApplication& operator=(const WindowApplication&) = delete;

    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

// A CPU-bound process on `cpus`: it spins until it is stopped.
pid_t startHog(const cpu_set_t& cpus)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::sched_setaffinity(0, sizeof cpus, &cpus);
        volatile std::uint64_t spin = 0;
        for (;;)
            spin = spin + 1;
    }
    return pid;
}

// Processor seconds of the processes whose parent is `pid` (WebKit's web and network processes).
double childrenCpu(pid_t pid)
{
    double total = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const auto line = firstLine(entry.path() / "stat");
        const auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(line.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        if (fields >> state >> parent && parent == pid)
            total += cpuOfStat(line);
    }
    return total;
}

// Processor seconds of the main thread (the task whose id is the process's).
double mainThreadCpu(pid_t pid)
{
    return cpuOfStat(firstLine("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat"));
}

// Starts a recording with the global shortcut; the new session's identifier once it is live (its
// frame log begun), or nothing.
std::optional<std::string> startRecording(const EndToEndMachine& machine, UserDesktop& desktop)
{
    const auto before = machine.sessionFolders();
    desktop.chord({ XK_Control_L, XK_Shift_L, XK_c });
    std::string id;
    if (!UserDesktop::waitFor(
            [&] {
                for (const auto& name : machine.sessionFolders())
                    if (!before.contains(name))
                        id = name;
                return !id.empty();
            },
            120s))
        return std::nullopt;
    std::error_code error;
    const auto frameLog = machine.sessionFolder(id) / "frames.jsonl";
    if (!UserDesktop::waitFor([&] { return fs::file_size(frameLog, error) > 0 && !error; }, 120s))
        return std::nullopt;
    return id;
}

// Stops the recording with the global shortcut; whether the stop was taken (the session marked
// for processing, or processed).
bool stopRecording(const EndToEndMachine& machine, UserDesktop& desktop, const std::string& id)
{
    desktop.chord({ XK_Control_L, XK_Shift_L, XK_c });
    const auto folder = machine.sessionFolder(id);
    return UserDesktop::waitFor(
        [&] { return fs::exists(folder / "processing.json") || fs::exists(folder / "keyframes.json"); }, 300s);
}

bool processed(const EndToEndMachine& machine, const std::string& id)
{
    const auto folder = machine.sessionFolder(id);
    return fs::exists(folder / "keyframes.json") && !fs::exists(folder / "processing.json");
}

// One key event's delays to its delivery on the main loop, in milliseconds: from its arrival (the
// reader thread's stamp), and from the server's time of the event (which includes the way to the
// reader).
struct Delay {
    double arrival = 0;
    double server = 0;
};

// The delays written to the log so far.
std::vector<Delay> delays(const fs::path& log)
{
    std::vector<Delay> values;
    std::ifstream file(log);
    for (std::string line; std::getline(file, line);) {
        std::istringstream fields(line);
        long long arrival = 0;
        int server = 0;
        if (fields >> arrival >> server)
            values.push_back({ static_cast<double>(arrival) / 1000, static_cast<double>(server) });
    }
    return values;
}

// Speech of the espeak-ng script, over and over, for `seconds`.
std::vector<float> speechFor(const EndToEndMachine& machine, double seconds)
{
    auto script = narration::spokenScript(machine.home());
    std::vector<float> speech;
    while (speech.size() < static_cast<std::size_t>(narration::feedRate * seconds))
        speech.insert(speech.end(), script.begin(), script.end());
    return speech;
}

std::string loadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

double percentile(const std::vector<double>& sorted, int percent)
{
    return sorted[std::min(sorted.size() - 1, sorted.size() * std::size_t(percent) / 100)];
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<int> chosen;
    int seconds = 60;
    int taps = 300;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--smoke") {
            seconds = 10;
            taps = 40;
        } else if (argument == "--seconds" && i + 1 < argc) {
            seconds = std::max(5, std::atoi(argv[++i]));
        } else if (argument == "--taps" && i + 1 < argc) {
            taps = std::max(10, std::atoi(argv[++i]));
        } else if (argument == "--cpus" && i + 1 < argc) {
            std::string list = argv[++i];
            for (std::size_t at = 0; at < list.size();) {
                const auto comma = list.find(',', at);
                chosen.push_back(std::atoi(list.substr(at, comma - at).c_str()));
                at = comma == std::string::npos ? list.size() : comma + 1;
            }
        }
    }
    const int count = int(::sysconf(_SC_NPROCESSORS_ONLN));
    if (chosen.empty())
        chosen = { std::max(0, count - 2), std::max(0, count - 1) };
    const cpu_set_t appCpus = processors(chosen);
    std::vector<int> others;
    for (int cpu = 0; cpu < count; ++cpu)
        if (!CPU_ISSET(cpu, &appCpus))
            others.push_back(cpu);
    const cpu_set_t ownCpus = processors(others);
    if (!others.empty())
        ::sched_setaffinity(0, sizeof ownCpus, &ownCpus);
    std::printf("the program on processors %d,%d; load %s\n", chosen.front(), chosen.back(), loadAverage().c_str());
    std::fflush(stdout);
    constexpr int warmUpSeconds = 5;

    // 1a. The back end's processor time per recorded second, as RecordingBench takes it.
    double backendPerSecond = 0;
    {
        EndToEndMachine machine;
        auto feeder = machine.feed(speechFor(machine, 2 * seconds + 600));
        feeder->begin();
        auto backend = spawnedOn(appCpus, [&] {
            return std::make_unique<EndToEndBackend>(machine.home(), machine.environment(), machine.home() / "backend.log");
        });
        if (!prepareBackend(*backend))
            return fail("the back end did not become ready to record"), 1;
        if (!setScreenOptions(*backend, true) || !record(*backend, machine, nullptr, warmUpSeconds))
            return fail("the back end's warm-up recording failed"), 1;
        auto recording = record(*backend, machine, nullptr, seconds);
        if (!recording || recording->seconds <= 0)
            return fail("the back end's recording failed"), 1;
        backendPerSecond = recording->cpu / recording->seconds;
        std::printf("back end: %.1f s recorded, %.3f CPU-s per second\n", recording->seconds, backendPerSecond);
        std::fflush(stdout);
    }

    EndToEndMachine machine;
    UserDesktop desktop(machine.display());
    auto feeder = machine.feed(speechFor(machine, 2 * seconds + taps / 10.0 + 600));
    feeder->begin();
    const auto delayLog = machine.home() / "input-delays.log";
    WindowApplication program(machine, appCpus, delayLog);

    // The consent page, the permission page, then the session list: each page's main action.
    const auto accent = exactly(accentFace);
    auto accept = desktop.waitForRegion(accent, buttonPixels, 300s);
    if (!accept)
        return fail("no consent page"), 1;
    desktop.click(*accept);
    auto proceed = desktop.waitForRegion(accent, buttonPixels, 120s, [&](const ScreenBox& box) { return !(box == *accept); });
    if (!proceed)
        return fail("no permission page"), 1;
    desktop.click(*proceed);
    if (!desktop.waitForRegion(accent, buttonPixels, 120s,
            [&](const ScreenBox& box) { return !(box == *proceed) && !(box == *accept); }))
        return fail("no session list"), 1;

    const auto recordFor = [&](int length, const std::function<void()>& during = {}) -> std::optional<std::string> {
        auto id = startRecording(machine, desktop);
        if (!id)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::seconds(length));
        if (during)
            during();
        if (!stopRecording(machine, desktop, *id))
            return std::nullopt;
        if (!UserDesktop::waitFor([&] { return processed(machine, *id); }, 600s) || !waitUntilQuiet(program.pid(), 120s))
            std::printf("(the window application did not finish and go quiet after a recording)\n");
        return id;
    };
    if (!recordFor(warmUpSeconds))
        return fail("the window application's warm-up recording failed"), 1;

    // 1b. The window application's processor time per recorded second on quiet processors.
    const auto before = cpuTimes(program.pid()).process;
    const double mainBefore = mainThreadCpu(program.pid());
    const double webBefore = childrenCpu(program.pid());
    auto id = startRecording(machine, desktop);
    if (!id)
        return fail("the shortcut started no recording"), 1;
    const double liveAt = now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double stopAt = now();
    if (!stopRecording(machine, desktop, *id))
        return fail("the shortcut did not stop the recording"), 1;
    const double cpu = cpuTimes(program.pid()).process - before;
    const double mainCpu = mainThreadCpu(program.pid()) - mainBefore;
    const double webCpu = childrenCpu(program.pid()) - webBefore;
    const double recorded = stopAt - liveAt;
    const double perSecond = cpu / recorded;
    std::printf("window application: %.1f s recorded, %.3f CPU-s per second (main thread %.3f, web processes %.3f)\n",
        recorded, perSecond, mainCpu / recorded, webCpu / recorded);
    std::fflush(stdout);
    if (!UserDesktop::waitFor([&] { return processed(machine, *id); }, 600s) || !waitUntilQuiet(program.pid(), 120s))
        std::printf("(the window application did not finish and go quiet after a recording)\n");

    // 2. The delay of input under load: two hogs on the program's processors, taps from ours.
    const std::size_t logged = delays(delayLog).size();
    const std::size_t events = std::size_t(taps) * 2;
    std::vector<Delay> measured;
    auto loaded = recordFor(1, [&] {
        const pid_t hogs[2] = { startHog(appCpus), startHog(appCpus) };
        std::thread typist([&] {
            Display* connection = XOpenDisplay(machine.display().c_str());
            if (!connection)
                return;
            const auto keycode = XKeysymToKeycode(connection, XK_Shift_L);
            const auto start = std::chrono::steady_clock::now() + 200ms;
            for (int tap = 0; tap < taps; ++tap) {
                std::this_thread::sleep_until(start + tap * 100ms);
                XTestFakeKeyEvent(connection, keycode, True, CurrentTime);
                XFlush(connection);
                std::this_thread::sleep_until(start + tap * 100ms + 50ms);
                XTestFakeKeyEvent(connection, keycode, False, CurrentTime);
                XFlush(connection);
            }
            XSync(connection, False);
            XCloseDisplay(connection);
        });
        typist.join();
        UserDesktop::waitFor([&] { return delays(delayLog).size() >= logged + events; }, 120s);
        for (pid_t hog : hogs)
            stopProcess(hog);
        auto all = delays(delayLog);
        measured.assign(all.begin() + std::ptrdiff_t(std::min(logged, all.size())), all.end());
    });
    if (!loaded)
        return fail("the recording under load failed"), 1;
    if (measured.size() < events)
        return fail("only " + std::to_string(measured.size()) + " of " + std::to_string(events)
                   + " key events reached the main loop"),
               1;
    measured.resize(events);
    std::vector<double> fromArrival, fromServer;
    for (const auto& delay : measured) {
        fromArrival.push_back(delay.arrival);
        fromServer.push_back(delay.server);
    }
    std::sort(fromArrival.begin(), fromArrival.end());
    std::sort(fromServer.begin(), fromServer.end());

    std::printf("input delay to the main loop, %zu key events with two CPU-bound processes on the same processors "
                "(load %s):\n",
        events, loadAverage().c_str());
    bool passed = true;
    const auto check = [&passed](const char* what, double value, double limit, const char* unit) {
        const bool ok = value <= limit;
        passed = passed && ok;
        std::printf("%-44s %9.3f %s  (target <= %.2f) %s\n", what, value, unit, limit, ok ? "ok" : "MISSED");
    };
    std::printf("%-44s %9.3f ms, 99th %.3f ms, worst %.3f ms\n", "  from the server's time: 50th percentile",
        percentile(fromServer, 50), percentile(fromServer, 99), fromServer.back());
    std::printf("%-44s %9.3f ms\n", "  from arrival: 50th percentile", percentile(fromArrival, 50));
    check("  from arrival: 99th percentile", percentile(fromArrival, 99), 50, "ms");
    check("  from arrival: worst", fromArrival.back(), 150, "ms");
    std::printf("%-44s %9.3f s vs back end %.3f s  ratio %.2f\n", "CPU per recorded second (quiet processors)", perSecond,
        backendPerSecond, perSecond / std::max(backendPerSecond, 1e-9));
    check("  ratio to the back end's", perSecond / std::max(backendPerSecond, 1e-9), 2, "x");
    std::printf("%s\n", passed ? "PASS" : "FAIL");
    return passed ? 0 : 1;
}

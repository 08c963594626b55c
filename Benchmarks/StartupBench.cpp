// The window application's start as a new user meets it: the bundled OrvekNative started without
// arguments on a private Xvfb and PulseAudio with a fresh home, pinned to two processors, while
// this program watches the screen (every 20 ms, on the other processors).
//
// Figures per run, from the start of the program: the main window on screen; the first painted
// surface (the window no longer only its backdrop below the title band); the consent page. The
// splash surface lasts 0.7 s from the root view's appearance: when a page shows sooner than that
// after the window, it is the splash and the consent page is the next different picture once the
// splash's time is over; a first page later than that is the consent page itself. The machine's load average
// is printed with each run, as the figures depend on it.
//
// Targets (the fastest of the runs, the least disturbed): first painted surface <= 1.5 s, consent
// page <= 2.5 s. Last line PASS or FAIL.
// --runs N (default 3); --cpus A,B (default the last two processors); --bundle PATH (another
// build's Orvek.app, to compare); --smoke: one run.

#include "TestSupport/PulseServer.h"
#include "TestSupport/TemporaryDirectory.h"
#include "TestSupport/XvfbServer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sched.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double splashSeconds = 0.7;
constexpr double limitSeconds = 20;
constexpr int titleBand = 28;

struct StartupFigures {
    std::optional<double> window;
    std::optional<double> firstPaint;
    std::optional<double> consent;
};

// The screen as 0xRRGGBB words, every second pixel of every second row.
std::vector<unsigned long> startupGrab(Display* display, int width, int height)
{
    std::vector<unsigned long> pixels;
    XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, width, height, AllPlanes, ZPixmap);
    if (!image)
        return pixels;
    pixels.reserve(std::size_t(width / 2) * std::size_t(height / 2));
    for (int y = 0; y < height; y += 2) {
        for (int x = 0; x < width; x += 2)
            pixels.push_back(XGetPixel(image, x, y) & 0xFFFFFF);
    }
    XDestroyImage(image);
    return pixels;
}

pid_t startupSpawn(const fs::path& program, const std::vector<std::string>& environment,
    const cpu_set_t& cpus, const fs::path& errors)
{
    std::vector<char*> envp;
    for (const auto& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::sched_setaffinity(0, sizeof cpus, &cpus);
        const int devnull = ::open("/dev/null", O_RDWR);
        const int log = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(log, 2);
        char* argv[] = { const_cast<char*>(program.c_str()), nullptr };
        ::execve(program.c_str(), argv, envp.data());
        ::_exit(127);
    }
    return pid;
}

void startupStop(pid_t pid)
{
    ::kill(pid, SIGTERM);
    for (int round = 0; round < 100; ++round) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(50ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

std::string startupLoad()
{
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

StartupFigures startupRun(const fs::path& program, const cpu_set_t& cpus)
{
    constexpr int width = 1920;
    constexpr int height = 1080;
    orvek::testing::XvfbServer server(width, height);
    orvek::testing::PulseServer sound;
    orvek::testing::TemporaryDirectory home;
    Display* display = XOpenDisplay(server.display().c_str());
    if (!display)
        throw std::runtime_error("cannot open " + server.display());
    const auto root = home.path();
    std::vector<std::string> environment { "DISPLAY=" + server.display(), "PULSE_SERVER=" + sound.address(),
        "HOME=" + root.string(), "XDG_DATA_HOME=" + (root / ".local/share").string(),
        "XDG_CONFIG_HOME=" + (root / ".config").string(), "XDG_CACHE_HOME=" + (root / ".cache").string(),
        "XDG_RUNTIME_DIR=" + root.string(),
        std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin") };

    const auto backdrop = startupGrab(display, width, height);
    const auto start = Clock::now();
    const pid_t app = startupSpawn(program, environment, cpus, root / "stderr.log");
    const auto seconds = [&start] { return std::chrono::duration<double>(Clock::now() - start).count(); };

    StartupFigures figures;
    std::vector<unsigned long> firstPicture;
    // Where the window lies (grabbed pixels) and its backdrop colour, once it shows.
    int left = 0, top = 0, right = 0, bottom = 0;
    unsigned long windowFill = 0;
    while (seconds() < limitSeconds && !figures.consent) {
        const double now = seconds();
        const auto picture = startupGrab(display, width, height);
        const int columns = width / 2;
        if (!figures.window) {
            left = columns;
            top = height / 2;
            right = bottom = -1;
            for (std::size_t i = 0; i < picture.size(); ++i) {
                if (picture[i] == backdrop[i])
                    continue;
                const int x = int(i % std::size_t(columns)), y = int(i / std::size_t(columns));
                left = std::min(left, x);
                top = std::min(top, y);
                right = std::max(right, x);
                bottom = std::max(bottom, y);
            }
            if (right - left > 100 && bottom - top > 100) {
                figures.window = now;
                windowFill = picture[std::size_t(bottom - 4) * std::size_t(columns)
                    + std::size_t((left + right) / 2)];
            }
        } else {
            // Below the title band, the share of the window that is not its backdrop.
            std::size_t painted = 0, total = 0, changed = 0;
            for (int y = top + titleBand / 2; y <= bottom; ++y) {
                for (int x = left; x <= right; ++x) {
                    const auto index = std::size_t(y) * std::size_t(columns) + std::size_t(x);
                    ++total;
                    painted += picture[index] != windowFill;
                    if (!firstPicture.empty() && picture[index] != firstPicture[index])
                        ++changed;
                }
            }
            const bool page = total > 0 && painted * 20 > total;
            if (page && !figures.firstPaint) {
                figures.firstPaint = now;
                firstPicture = picture;
                if (now - *figures.window > splashSeconds + 0.2)
                    figures.consent = now;
            } else if (page && now - *figures.window >= splashSeconds && changed * 1000 > total) {
                figures.consent = now;
            }
        }
        std::this_thread::sleep_for(20ms);
    }
    startupStop(app);
    XCloseDisplay(display);
    return figures;
}

std::string startupFigure(const std::optional<double>& value)
{
    char text[32];
    if (!value)
        return "none";
    std::snprintf(text, sizeof text, "%.2f s", *value);
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 3;
    std::vector<int> chosen;
    fs::path bundle = ORVEK_APP_BUNDLE_DIR;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--smoke")
            runs = 1;
        else if (argument == "--bundle" && i + 1 < argc)
            bundle = argv[++i];
        else if (argument == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (argument == "--cpus" && i + 1 < argc) {
            std::string list = argv[++i];
            for (std::size_t at = 0; at < list.size();) {
                const auto comma = list.find(',', at);
                chosen.push_back(std::atoi(list.substr(at, comma - at).c_str()));
                at = comma == std::string::npos ? list.size() : comma + 1;
            }
        }
    }
    const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (chosen.empty())
        chosen = { int(std::max(0L, processors - 2)), int(std::max(0L, processors - 1)) };
    cpu_set_t appCpus;
    CPU_ZERO(&appCpus);
    for (int cpu : chosen)
        CPU_SET(cpu, &appCpus);
    // This program watches from the other processors.
    cpu_set_t ownCpus;
    CPU_ZERO(&ownCpus);
    for (long cpu = 0; cpu < processors; ++cpu) {
        if (!CPU_ISSET(cpu, &appCpus))
            CPU_SET(cpu, &ownCpus);
    }
    if (CPU_COUNT(&ownCpus) > 0)
        ::sched_setaffinity(0, sizeof ownCpus, &ownCpus);

    const fs::path program = bundle / "Contents" / "MacOS" / "OrvekNative";
    double bestPaint = 1e9, bestConsent = 1e9;
    for (int run = 0; run < runs; ++run) {
        StartupFigures figures;
        try {
            figures = startupRun(program, appCpus);
        } catch (const std::exception& error) {
            std::printf("run %d: %s\n", run + 1, error.what());
            continue;
        }
        std::printf("run %d: window %s, first painted surface %s, consent page %s (load %s)\n", run + 1,
            startupFigure(figures.window).c_str(), startupFigure(figures.firstPaint).c_str(),
            startupFigure(figures.consent).c_str(), startupLoad().c_str());
        if (figures.firstPaint)
            bestPaint = std::min(bestPaint, *figures.firstPaint);
        if (figures.consent)
            bestConsent = std::min(bestConsent, *figures.consent);
    }
    const bool paintOk = bestPaint <= 1.5;
    const bool consentOk = bestConsent <= 2.5;
    std::printf("first painted surface (fastest) %.2f s (target <= 1.50 s) %s\n", bestPaint,
        paintOk ? "ok" : "MISSED");
    std::printf("consent page (fastest)          %.2f s (target <= 2.50 s) %s\n", bestConsent,
        consentOk ? "ok" : "MISSED");
    std::printf("%s\n", paintOk && consentOk ? "PASS" : "FAIL");
    return paintOk && consentOk ? 0 : 1;
}

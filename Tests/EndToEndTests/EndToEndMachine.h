#pragma once

// A user's machine for the black-box tests: a private Xvfb (1920x1080) and PulseAudio whose pipe
// source is the default input, described as a USB microphone; a temporary home with its own
// temporary folder; the USB microphone fed with silence from the start (a pipe source without a
// writer delivers nothing, and a capture that gets no buffers cannot start), then with the
// espeak-ng script on begin(), in real time.
//
// The scenery: a second X client that maps and unmaps plain coloured override-redirect windows
// (no window manager runs) and moves and clicks the pointer through XTest; and the outside tools
// that read what the program left: ffprobe, and xclip for the CLIPBOARD selection.

#include "DictationCoreNarrationTests/LiveNarration.h"
#include "TestSupport/PulseServer.h"
#include "TestSupport/TemporaryDirectory.h"
#include "TestSupport/XvfbServer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orvek::testing {

// Runs a program to its end with `environment` added to this process's; its standard output, or
// nothing when it could not start or failed. Bounded: a program still running after `limit`
// is killed and counts as failed. Its standard error is this process's, or discarded with
// `quiet` (for a failure that is an expected answer).
inline std::optional<std::string> commandOutput(std::vector<std::string> arguments,
    const std::vector<std::string>& environment = {}, std::chrono::seconds limit = std::chrono::seconds(60), bool quiet = false)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return std::nullopt;
    // The given entries replace this process's of the same names (DISPLAY is empty in tests).
    std::vector<std::string> entries = environment;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        auto name = text.substr(0, text.find('=') + 1);
        if (std::ranges::none_of(environment, [&](const std::string& given) { return given.starts_with(name); }))
            entries.emplace_back(text);
    }
    std::vector<char*> envp;
    for (auto& entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (quiet)
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return std::nullopt;
    }
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + limit;
    bool killed = false;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd watched { out[0], POLLIN, 0 };
        if (left.count() <= 0 || ::poll(&watched, 1, static_cast<int>(left.count())) == 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        char chunk[4096];
        auto count = ::read(out[0], chunk, sizeof chunk);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        text.append(chunk, static_cast<std::size_t>(count));
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    if (killed || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return text;
}

// The windows and the pointer a user changes while recording, from a client of its own.
class Scenery {
public:
    explicit Scenery(const std::string& display)
        : m_connection(XOpenDisplay(display.c_str()))
    {
        if (!m_connection)
            throw std::runtime_error("cannot open the display " + display);
    }
    ~Scenery() { XCloseDisplay(m_connection); }
    Scenery(const Scenery&) = delete;
    Scenery& operator=(const Scenery&) = delete;

    // A mapped window filled with one colour (0xRRGGBB), raised above the others.
    Window show(int x, int y, int width, int height, unsigned long colour)
    {
        XSetWindowAttributes attributes {};
        attributes.override_redirect = True;
        attributes.background_pixel = colour; // a 24-bit TrueColor screen
        Window made = XCreateWindow(m_connection, DefaultRootWindow(m_connection), x, y, unsigned(width),
            unsigned(height), 0, CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel,
            &attributes);
        XMapRaised(m_connection, made);
        XSync(m_connection, False);
        return made;
    }
    void hide(Window window)
    {
        XDestroyWindow(m_connection, window);
        XSync(m_connection, False);
    }
    void move(int x, int y)
    {
        XTestFakeMotionEvent(m_connection, -1, x, y, CurrentTime);
        XSync(m_connection, False);
    }
    // The pointer then rests there for a moment, as a user's does, so that the recording's
    // pointer samples (30 a second) find it there.
    void click(int x, int y)
    {
        move(x, y);
        XTestFakeButtonEvent(m_connection, 1, True, CurrentTime);
        XTestFakeButtonEvent(m_connection, 1, False, CurrentTime);
        XSync(m_connection, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

private:
    Display* m_connection;
};

class EndToEndMachine {
public:
    EndToEndMachine()
        : m_display(1920, 1080)
    {
        // The USB microphone is the default input (the null sink's monitor would be otherwise).
        if (m_sound.control({ "set-default-source", "mic" }).empty())
            throw std::runtime_error("the pipe microphone is missing");
        std::filesystem::create_directories(temporaryFolder());
    }

    const std::filesystem::path& home() const { return m_home.path(); }
    std::filesystem::path temporaryFolder() const { return m_home.path() / "tmp"; }
    const std::string& display() const { return m_display.display(); }
    PulseServer& sound() { return m_sound; }

    // The environment the back end runs in (beside BundledProgram's private HOME and PATH).
    std::vector<std::string> environment() const
    {
        return { "DISPLAY=" + display(), "PULSE_SERVER=" + m_sound.address(), "TMPDIR=" + temporaryFolder().string() };
    }

    // The application-support root of the back end in this home (no ORVEK_APP_SUPPORT_PATH).
    std::filesystem::path applicationSupport() const { return home() / "data" / "Orvek" / "Native"; }
    std::filesystem::path sessionFolder(const std::string& id) const
    {
        return applicationSupport() / "Sessions" / id;
    }
    // The names of the session folders stored now.
    std::set<std::string> sessionFolders() const
    {
        std::set<std::string> names;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(applicationSupport() / "Sessions", error))
            if (entry.is_directory())
                names.insert(entry.path().filename().string());
        return names;
    }

    // Starts the microphone feed: silence, then `speech` from begin() on, then silence for three
    // minutes; it stops when the returned object goes.
    std::unique_ptr<narration::MicrophoneFeeder> feed(std::vector<float> speech) const
    {
        speech.resize(speech.size() + static_cast<std::size_t>(narration::feedRate) * 180, 0.0f);
        return std::make_unique<narration::MicrophoneFeeder>(m_sound.micFifo(), std::move(speech));
    }

    // The text on the CLIPBOARD selection, read by a separate X client; nothing while no client
    // owns it (xclip's complaint about that is not printed).
    std::optional<std::string> clipboard() const
    {
        return commandOutput({ "xclip", "-o", "-selection", "clipboard" }, { "DISPLAY=" + display() },
            std::chrono::seconds(30), true);
    }

private:
    TemporaryDirectory m_home;
    XvfbServer m_display;
    PulseServer m_sound;
};

} // namespace orvek::testing

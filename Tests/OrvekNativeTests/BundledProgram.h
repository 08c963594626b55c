#pragma once

// The assembled OrvekNative, started from its bundle as the Electron shell or a user starts it:
// a private home (HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR in the given folder),
// no DISPLAY, and pipes on its standard input, output and error. Reads wait at most `patience` so
// that a broken program fails the test instead of hanging it; no result depends on how long
// anything takes.

#include "Platform/Process/DescriptorOutput.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace orvek::testing {

class BundledProgram {
public:
    static constexpr std::chrono::seconds patience { 60 };

    static std::filesystem::path bundle() { return ORVEK_APP_BUNDLE_DIR; }

    // A copy of the build's bundle at `destination`, to add or change files in: hard links where
    // the folder shares the build's file system, else copies. A linked file must be removed before
    // it is written, or the build's own file changes with it.
    static std::filesystem::path copyOfBundle(const std::filesystem::path& destination)
    {
        namespace fs = std::filesystem;
        try {
            fs::copy(bundle(), destination, fs::copy_options::recursive | fs::copy_options::create_hard_links);
        } catch (const fs::filesystem_error&) {
            fs::remove_all(destination);
            fs::copy(bundle(), destination, fs::copy_options::recursive);
        }
        return destination;
    }

    // `bundlePath`: another assembled bundle (a copy of the build's, say) to start the program from.
    // `extraEnvironment`: more NAME=value entries (a display, a sound server, a temporary folder).
    BundledProgram(const std::filesystem::path& home, std::vector<std::string> arguments,
        const std::filesystem::path& bundlePath = bundle(), const std::vector<std::string>& extraEnvironment = {})
    {
        // A program that stopped reading must fail a write, not kill the test with SIGPIPE.
        std::signal(SIGPIPE, SIG_IGN);
        int input[2], output[2], errors[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(errors, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        std::vector<std::string> environment { "HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
            "XDG_CONFIG_HOME=" + (home / "config").string(), "PATH=/usr/bin:/bin" };
        // The sanitizers' settings travel along, so that a report from the child fails the same way;
        // unless `extraEnvironment` sets them itself.
        for (const char* name : { "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS" }) {
            const std::string prefix = std::string(name) + "=";
            const bool given = std::any_of(extraEnvironment.begin(), extraEnvironment.end(),
                [&](const std::string& entry) { return entry.starts_with(prefix); });
            if (const char* value = std::getenv(name); value && !given) {
                environment.push_back(std::string(name) + "=" + value);
            }
        }
        // A runtime folder in the private home: without one the program's sound client makes a
        // pulse-* folder in the machine's temporary folder at every try to reach a sound server,
        // and nothing removes them.
        const bool runtimeGiven = std::any_of(extraEnvironment.begin(), extraEnvironment.end(),
            [](const std::string& entry) { return entry.starts_with("XDG_RUNTIME_DIR="); });
        if (!runtimeGiven) {
            const auto runtime = home / "runtime";
            std::filesystem::create_directories(runtime);
            std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
            environment.push_back("XDG_RUNTIME_DIR=" + runtime.string());
        }
        environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
        auto program = (bundlePath / "Contents/MacOS/OrvekNative").string();
        arguments.insert(arguments.begin(), program);
        std::vector<char*> argv;
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
        int spawned = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        ::close(errors[1]);
        m_input = std::make_unique<platform::DescriptorOutput>(input[1]);
        m_output = output[0];
        m_errors = errors[0];
        if (spawned != 0) {
            m_pid = -1;
            throw std::runtime_error("cannot start OrvekNative");
        }
    }
    ~BundledProgram()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            wait();
        }
        for (int descriptor : { m_output, m_errors }) {
            if (descriptor >= 0) {
                ::close(descriptor);
            }
        }
    }
    BundledProgram(const BundledProgram&) = delete;
    BundledProgram& operator=(const BundledProgram&) = delete;

    // Writes to the program's standard input; false when the pipe is closed.
    bool write(std::string_view bytes) { return m_input && m_input->writeAll(bytes); }
    void closeInput() { m_input.reset(); }
    // Closes the reading end of the program's standard output, as a shell that went away.
    void closeOutput() { closeDescriptor(m_output); }

    // The next line of standard output without its line feed; nothing at its end.
    std::optional<std::string> readLine() { return readLine(m_output, m_outputBuffer); }
    // Standard error up to and including the first line that contains `text`, or to its end.
    std::string readErrorsUntil(std::string_view text)
    {
        while (auto line = readLine(m_errors, m_errorBuffer)) {
            m_errorsRead += *line + "\n";
            if (line->find(text) != std::string::npos) {
                break;
            }
        }
        return m_errorsRead;
    }
    // The next line of standard error without its line feed; nothing at its end.
    std::optional<std::string> readErrorLine() { return readLine(m_errors, m_errorBuffer); }
    // Every remaining line of standard output.
    std::vector<std::string> readAllLines()
    {
        std::vector<std::string> lines;
        while (auto line = readLine()) {
            lines.push_back(*line);
        }
        return lines;
    }

    void signal(int number) { ::kill(m_pid, number); }
    pid_t pid() const { return m_pid; }

    struct Ending {
        int status = -1; // exit status, -1 when ended by a signal
        int signal = 0;
    };
    Ending wait()
    {
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        if (WIFEXITED(status)) {
            return { WEXITSTATUS(status), 0 };
        }
        return { -1, WIFSIGNALED(status) ? WTERMSIG(status) : 0 };
    }

private:
    static void closeDescriptor(int& descriptor)
    {
        if (descriptor >= 0) {
            ::close(descriptor);
            descriptor = -1;
        }
    }

    std::optional<std::string> readLine(int descriptor, std::string& buffer)
    {
        auto deadline = std::chrono::steady_clock::now() + patience;
        for (;;) {
            if (auto feed = buffer.find('\n'); feed != std::string::npos) {
                std::string line = buffer.substr(0, feed);
                buffer.erase(0, feed + 1);
                return line;
            }
            if (descriptor < 0) {
                return std::nullopt;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd watched { descriptor, POLLIN, 0 };
            if (left.count() <= 0 || ::poll(&watched, 1, static_cast<int>(left.count())) == 0) {
                throw std::runtime_error("OrvekNative wrote no line in time");
            }
            char chunk[4096];
            auto count = ::read(descriptor, chunk, sizeof chunk);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                return std::nullopt; // an unterminated rest is not a line
            }
            buffer.append(chunk, static_cast<std::size_t>(count));
        }
    }

    pid_t m_pid = -1;
    std::unique_ptr<platform::DescriptorOutput> m_input;
    int m_output = -1;
    int m_errors = -1;
    std::string m_outputBuffer;
    std::string m_errorBuffer;
    std::string m_errorsRead;
};

} // namespace orvek::testing

#pragma once

// Starts Fixtures/loopback_https_server.py in a temporary folder for one test and kills it (by
// its pid) when the object goes away, or the kernel does when the test process ends first. The
// server makes its own test CA; clients trust ca(). requests() reads the server's request log: one
// JSON object per request it received.

#include "TestSupport/TemporaryDirectory.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace orvek::testing {

class LoopbackHttpsServer {
public:
    LoopbackHttpsServer()
    {
        int fds[2];
        if (::pipe(fds) != 0) {
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        std::string script = ORVEK_FIXTURES_DIR "/loopback_https_server.py";
        std::string folder = m_folder.path().string();
        // Through setpriv, which has the kernel kill the server when the test process ends, so a
        // test that aborts leaves no server behind (setpriv execs it: the pid stays the server's).
        char* argv[] = { const_cast<char*>("setpriv"), const_cast<char*>("--pdeathsig"), const_cast<char*>("KILL"),
            const_cast<char*>("--"), const_cast<char*>("python3"), script.data(), folder.data(), nullptr };
        int result = ::posix_spawnp(&m_pid, "setpriv", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (result != 0) {
            ::close(fds[0]);
            throw std::runtime_error("could not start the test server");
        }
        m_output = ::fdopen(fds[0], "r");
        std::string line = readLine();
        if (line.rfind("port ", 0) != 0) {
            stop();
            throw std::runtime_error("the test server did not start: " + line);
        }
        m_port = std::stoi(line.substr(5));
    }
    ~LoopbackHttpsServer() { stop(); }
    LoopbackHttpsServer(const LoopbackHttpsServer&) = delete;
    LoopbackHttpsServer& operator=(const LoopbackHttpsServer&) = delete;

    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(m_port) + path; }
    std::filesystem::path ca() const { return m_folder / "ca.pem"; }
    const std::filesystem::path& folder() const { return m_folder.path(); }

    // The next line the server prints (blocks until it does).
    std::string readLine()
    {
        char buffer[256];
        if (!m_output || !std::fgets(buffer, sizeof buffer, m_output)) {
            return {};
        }
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        return line;
    }

    std::vector<nlohmann::json> requests() const
    {
        std::vector<nlohmann::json> result;
        std::ifstream log(m_folder / "requests.jsonl");
        for (std::string line; std::getline(log, line);) {
            result.push_back(nlohmann::json::parse(line));
        }
        return result;
    }

private:
    void stop()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
        if (m_output) {
            std::fclose(m_output);
            m_output = nullptr;
        }
    }

    TemporaryDirectory m_folder;
    pid_t m_pid = -1;
    FILE* m_output = nullptr;
    int m_port = 0;
};

} // namespace orvek::testing

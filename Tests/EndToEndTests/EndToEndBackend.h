#pragma once

// The bundled back end ("OrvekNative --electron-helper") on a user's machine as the black-box tests
// see it: started with a private home, a display and a sound server in its environment, and driven
// over its JSON lines as the Electron shell drives it.
//
// A reader thread takes every line off the program's standard output at once (a back end whose
// output pipe fills stops in the middle of a recording), keeps the newest snapshot and the replies
// by request id, and answers what the shell answers by itself: the recording surfaces it presents
// ("recordingSurfacePresented" with "hud" and "glow" for each new presentation). Every wait has a
// generous failure limit; none of them decides a result by how long something took.

#include "OrvekNativeTests/ElectronTestShell.h"
#include "Platform/Json/Json.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace orvek::testing {

class EndToEndBackend {
public:
    using Json = platform::Json;

    // The program's standard error goes to `errorLog` (a back end whose error pipe fills stops).
    EndToEndBackend(const std::filesystem::path& home, const std::vector<std::string>& environment,
        const std::filesystem::path& errorLog)
        : m_shell(home, { "--electron-helper" }, BundledProgram::bundle(), environment)
        , m_errorLog(errorLog)
    {
        m_reader = std::thread([this] { read(); });
        m_errorReader = std::thread([this] { readErrors(); });
    }
    ~EndToEndBackend()
    {
        {
            std::lock_guard lock(m_mutex);
            m_closing = true;
        }
        // Ends the program (an orderly shutdown when it still runs), and with it the reader; a
        // program that does not end is killed.
        m_shell.program().closeInput();
        if (!waitForEnd(std::chrono::seconds(120)) && m_shell.program().pid() > 0) {
            ADD_FAILURE() << "the back end did not end after its input closed";
            m_shell.program().signal(SIGKILL);
        }
        m_reader.join();
        m_errorReader.join();
        if (m_shell.program().pid() > 0)
            m_shell.program().wait();
    }
    EndToEndBackend(const EndToEndBackend&) = delete;
    EndToEndBackend& operator=(const EndToEndBackend&) = delete;

    pid_t pid() { return m_shell.program().pid(); }

    // Sends a request and waits for its reply: the reply's "result", or nothing (with a test
    // failure) for an error reply or none within `limit`.
    std::optional<Json> call(const std::string& method, std::optional<Json> value = std::nullopt,
        std::chrono::seconds limit = std::chrono::seconds(120))
    {
        std::int64_t id = 0;
        {
            std::lock_guard lock(m_mutex);
            id = ++m_lastID;
        }
        send(id, method, std::move(value));
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, limit, [&] { return m_replies.contains(id) || m_ended; })
            || !m_replies.contains(id)) {
            ADD_FAILURE() << "no reply to " << method;
            return std::nullopt;
        }
        auto reply = m_replies[id];
        if (!reply.contains("result")) {
            ADD_FAILURE() << method << " failed: " << reply.dump();
            return std::nullopt;
        }
        return reply["result"];
    }

    // Waits until the newest snapshot satisfies `condition`; whether it did within `limit`. The
    // condition is asked again at every line and twice a second, so it may also look at files.
    bool waitForSnapshot(const std::function<bool(const Json&)>& condition, std::chrono::seconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::unique_lock lock(m_mutex);
        while (!m_ended && !condition(m_snapshot)) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            m_changed.wait_for(lock, std::chrono::milliseconds(500));
        }
        return !m_ended;
    }

    Json snapshot()
    {
        std::lock_guard lock(m_mutex);
        return m_snapshot;
    }

    // Waits for the end of the program's output (after closing its input, or a kill).
    bool waitForEnd(std::chrono::seconds limit)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_ended; });
    }

    BundledProgram& program() { return m_shell.program(); }

    // The events other than the state streams (snapshot, meter, playback) so far: diagnostics,
    // analytics and the like.
    std::vector<Json> events()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

    // What the program wrote on its standard error so far.
    std::string errors() const
    {
        std::ifstream file(m_errorLog);
        return { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
    }

private:
    void readErrors()
    {
        std::ofstream log(m_errorLog, std::ios::app);
        for (;;) {
            try {
                auto line = m_shell.program().readErrorLine();
                if (!line)
                    break;
                log << *line << std::endl;
            } catch (const std::runtime_error&) {
                // Quiet for a while; the program still runs.
                std::lock_guard lock(m_mutex);
                if (m_closing && m_ended)
                    break;
            }
        }
    }

    void send(std::int64_t id, const std::string& method, std::optional<Json> value)
    {
        std::lock_guard lock(m_writeMutex);
        m_shell.request(id, method, std::move(value));
    }

    void read()
    {
        // Every protocol line but the meter's, beside the error log, for a look after a failure.
        std::ofstream protocol(m_errorLog.string() + ".protocol");
        for (;;) {
            std::optional<Json> line;
            try {
                line = m_shell.next();
            } catch (const std::runtime_error&) {
                // A quiet stretch longer than the shell's patience: the program may still be
                // working (processing writes no line while nothing changes). Go on reading.
                std::lock_guard lock(m_mutex);
                if (m_closing)
                    break;
                continue;
            }
            if (!line)
                break;
            if (line->value("event", "") != "meter")
                protocol << line->dump() << std::endl;
            std::optional<std::string> presentation;
            {
                std::lock_guard lock(m_mutex);
                if (line->contains("id") && (*line)["id"].is_number_integer()) {
                    m_replies[(*line)["id"].get<std::int64_t>()] = *line;
                } else if (auto event = line->value("event", ""); event != "snapshot" && event != "meter"
                           && event != "playback") {
                    m_events.push_back(*line);
                } else if (event == "snapshot") {
                    m_snapshot = (*line)["value"];
                    auto id = m_snapshot.value("recordingPresentationID", "");
                    if (!id.empty() && m_presented.insert(id).second)
                        presentation = id;
                }
            }
            if (presentation) {
                // The shell shows its recording surfaces and says so; the replies are not awaited.
                for (const char* surface : { "hud", "glow" }) {
                    std::int64_t id = 0;
                    {
                        std::lock_guard lock(m_mutex);
                        id = ++m_lastID;
                    }
                    send(id, "recordingSurfacePresented", Json { { "id", *presentation }, { "surface", surface } });
                }
            }
            m_changed.notify_all();
        }
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_changed.notify_all();
    }

    ElectronTestShell m_shell;
    std::filesystem::path m_errorLog;
    std::mutex m_writeMutex;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    Json m_snapshot = Json::object();
    std::map<std::int64_t, Json> m_replies;
    std::vector<Json> m_events;
    std::set<std::string> m_presented;
    std::int64_t m_lastID = 0;
    bool m_ended = false;
    bool m_closing = false;
    std::thread m_reader;
    std::thread m_errorReader;
};

} // namespace orvek::testing

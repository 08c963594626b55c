#pragma once

// An application bundle for tests that start applications: "<folder>/<name>" with an Info.plist
// naming the executable "Stub" (or whatever a test writes instead), a shell script that reports
// once that it ran. Its report goes through a FIFO beside the bundle, which the test opens before
// the start, so the test waits for the report itself instead of sleeping: one line of its process
// identifier, its session identifier and the targets of its standard input, output and error.

#include "Platform/Files/FileSystem.h"
#include "Platform/Json/Json.h"
#include "Platform/PropertyList/PropertyList.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

namespace orvek::testing {

class StubApplication {
public:
    struct Report {
        long processIdentifier = 0;
        long sessionIdentifier = 0;
        std::string input;
        std::string output;
        std::string error;
    };

    StubApplication(const std::filesystem::path& folder, const std::string& name = "Stub.app")
        : bundle(folder / name)
        , m_fifo(folder / (name + ".report"))
    {
        namespace files = platform::files;
        files::createDirectory(bundle / "Contents" / "MacOS", files::IntermediateDirectories::create);
        writeInfo(platform::Json { { "CFBundleExecutable", "Stub" } });
        auto script = bundle / "Contents" / "MacOS" / "Stub";
        files::writeFile(script,
            "#!/bin/sh\n"
            "session=$(cut -d' ' -f6 /proc/$$/stat)\n"
            "input=$(readlink /proc/$$/fd/0)\n"
            "output=$(readlink /proc/$$/fd/1)\n"
            "error=$(readlink /proc/$$/fd/2)\n"
            "printf '%s %s %s %s %s\\n' \"$$\" \"$session\" \"$input\" \"$output\" \"$error\" > '"
                + m_fifo.string() + "'\n",
            files::WriteOption::atomic);
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        ::mkfifo(m_fifo.c_str(), 0600);
        // Open before any start: the script's open for writing then never waits for a reader.
        m_reader = ::open(m_fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ~StubApplication()
    {
        if (m_reader >= 0)
            ::close(m_reader);
    }
    StubApplication(const StubApplication&) = delete;
    StubApplication& operator=(const StubApplication&) = delete;

    void writeInfo(const platform::Json& info) const
    {
        platform::files::writeFile(bundle / "Contents" / "Info.plist", platform::writeBinaryPropertyList(info),
            platform::files::WriteOption::atomic);
    }

    // The report, once the script has written it; nothing when none came within `limit` (a bound
    // against a hang, not a measurement).
    std::optional<Report> awaitReport(std::chrono::milliseconds limit = std::chrono::seconds(60)) const
    {
        std::string text;
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (text.find('\n') == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd descriptor { m_reader, POLLIN, 0 };
            if (left.count() <= 0 || ::poll(&descriptor, 1, int(left.count())) <= 0)
                return std::nullopt;
            char buffer[512];
            auto count = ::read(m_reader, buffer, sizeof buffer);
            if (count > 0)
                text.append(buffer, std::size_t(count));
            else if (count == 0 && text.empty() && !(descriptor.revents & POLLIN))
                return std::nullopt;
        }
        Report report;
        std::istringstream stream(text);
        stream >> report.processIdentifier >> report.sessionIdentifier >> report.input >> report.output >> report.error;
        return report;
    }
    // Whether a report waits unread (the script ran) without waiting for one.
    bool hasReport() const
    {
        pollfd descriptor { m_reader, POLLIN, 0 };
        return ::poll(&descriptor, 1, 0) > 0 && (descriptor.revents & POLLIN);
    }

    const std::filesystem::path bundle;

private:
    std::filesystem::path m_fifo;
    int m_reader = -1;
};

} // namespace orvek::testing

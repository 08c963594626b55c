#pragma once

// A private D-Bus message bus for one test: started on a socket in its own temporary folder with
// a configuration that activates no services, stopped by its pid.
//
//   DBusDaemon bus;
//   WorkspaceDesktop workspace(spawner, bus.address());
//
// The constructor returns once the daemon accepts connections (it prints its address only then).

#include "TestSupport/PrivateServer.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unistd.h>

namespace orvek::testing {

class DBusDaemon {
public:
    DBusDaemon()
        : m_folder(makeFolder())
    {
        auto configuration = m_folder / "bus.conf";
        std::ofstream(configuration) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
                                        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                        "<busconfig><type>session</type><listen>unix:path="
            + (m_folder / "bus").string()
            + "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
              "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n";
        m_server = std::make_unique<PrivateServer>(std::vector<std::string> {
            "dbus-daemon", "--config-file=" + configuration.string(), "--nofork", "--nopidfile", "--print-address=3" });
    }
    ~DBusDaemon()
    {
        m_server.reset();
        std::error_code error;
        std::filesystem::remove_all(m_folder, error);
    }
    DBusDaemon(const DBusDaemon&) = delete;
    DBusDaemon& operator=(const DBusDaemon&) = delete;

    const std::string& address() const { return m_server->readyLine(); }

private:
    static std::filesystem::path makeFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvek-dbus-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            throw std::runtime_error("mkdtemp failed");
        }
        return pattern;
    }

    std::filesystem::path m_folder;
    std::unique_ptr<PrivateServer> m_server;
};

} // namespace orvek::testing

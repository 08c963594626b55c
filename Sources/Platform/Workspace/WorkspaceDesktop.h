#pragma once

// The workspace of the desktop session: URLs and folders open through xdg-open, files are shown in
// the file manager over D-Bus.
//
// Opening: xdg-open is started with an argument vector (never through a shell) by the spawner,
// and not waited for; its success is that it started. Only https URLs with a host, mailto URLs
// and file URLs of existing paths are passed on; anything else (javascript:, data:, a file that
// does not exist, a URL with spaces or control characters) is refused and logged. openFolder()
// passes an absolute path that is an existing folder.
//
// Showing: reveal() calls org.freedesktop.FileManager1.ShowItems on the session bus (GIO's GDBus,
// 3 s at most); where no bus or no such service answers, it opens the parent folder instead.
//
// Starting applications: openApplication() reads the bundle's Info.plist (Bundle) and starts its
// executable directly with posix_spawn (SpawnedProcess) in a new session, its standard streams on
// the null device, so that it lives on when this process ends. Only a plain file name counts as
// the executable's name, so the Info.plist cannot point outside "Contents/MacOS". The children
// are not waited for; each one that has ended is reaped at the next start.
//
// Applications: this process's identifier is getpid(). With an X11 window watcher
// (ActiveWindowX11.h) the frontmost application is that of the active window, and the known
// applications are those of the window manager's client list (each running: an ended one has no
// window left); without one (no display) there is no frontmost application and none is known. No
// application can be activated yet.
//
// Executors: any thread; each call blocks until xdg-open has started or the bus has answered.

#include "Platform/Process/SpawnedProcess.h"
#include "Platform/Workspace/Workspace.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvek::platform {

class ActiveWindowX11;

class WorkspaceDesktop final : public Workspace {
public:
    // Starts helper programs. arguments[0] is the program's name, searched in PATH.
    class Spawner {
    public:
        virtual ~Spawner() = default;
        // False when the program could not be started.
        virtual bool spawn(const std::vector<std::string>& arguments) = 0;
    };

    // `spawner`: nothing starts real processes (SpawnedProcess). `sessionBusAddress`: the bus that
    // reveal() asks (nothing: the session bus of the environment).
    // `windows`: the X11 window watcher (nothing: no window facts).
    explicit WorkspaceDesktop(std::shared_ptr<Spawner> spawner = nullptr,
        std::optional<std::string> sessionBusAddress = std::nullopt, std::shared_ptr<ActiveWindowX11> windows = nullptr);
    ~WorkspaceDesktop() override;

    [[nodiscard]] std::int32_t currentProcessIdentifier() const override;
    [[nodiscard]] std::optional<RunningApplication> frontmostApplication() const override;
    [[nodiscard]] std::optional<RunningApplication> runningApplication(std::int32_t processIdentifier) const override;
    [[nodiscard]] std::vector<RunningApplication> runningApplications() const override;
    bool activate(std::int32_t processIdentifier) override;
    bool openURL(const std::string& url) override;
    bool openFolder(const std::filesystem::path& folder) override;
    bool reveal(const std::filesystem::path& path) override;
    bool openApplication(const std::filesystem::path& application) override;

    // Whether `url` is one that openURL() passes on.
    [[nodiscard]] static bool isOpenable(const std::string& url);

private:
    bool showInFileManager(const std::filesystem::path& path);

    std::shared_ptr<Spawner> m_spawner;
    std::optional<std::string> m_sessionBusAddress;
    std::mutex m_applicationsMutex;
    std::vector<std::unique_ptr<SpawnedProcess>> m_applications;
    std::shared_ptr<ActiveWindowX11> m_windows;
};

} // namespace orvek::platform

#pragma once

// The desktop session's applications, as the copy and paste services and the permission bridge see
// them: which application is in front, which are running (by process identifier, with their bundle
// identifier and whether they have ended), this process's own identifier, bringing an application
// to the front; and the opening of URLs and folders with their handlers and the showing of a file
// in the file manager, for the session actions; and the starting of an application bundle as a new
// instance, for the relaunch after a permission grant.
//
// Back ends: the desktop session (WorkspaceDesktop.h), which sharedWorkspace() returns (reading
// the X11 windows when a display opens), and the in-process model (WorkspaceModel.h) that tests
// drive.
//
// Executors: any thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvek::platform {

struct RunningApplication {
    // The name last, with a default, so records made before it existed read as they did.
    RunningApplication(std::int32_t processIdentifier = 0, std::optional<std::string> bundleIdentifier = std::nullopt,
        bool isTerminated = false, std::optional<std::string> localizedName = std::nullopt)
        : processIdentifier(processIdentifier)
        , bundleIdentifier(std::move(bundleIdentifier))
        , isTerminated(isTerminated)
        , localizedName(std::move(localizedName))
    {
    }

    std::int32_t processIdentifier = 0;
    std::optional<std::string> bundleIdentifier;
    bool isTerminated = false;
    // The name the session shows for the application, if it has one.
    std::optional<std::string> localizedName;

    bool operator==(const RunningApplication&) const = default;
};

class Workspace {
public:
    virtual ~Workspace() = default;

    [[nodiscard]] virtual std::int32_t currentProcessIdentifier() const = 0;
    // The application that receives keyboard input, if any.
    [[nodiscard]] virtual std::optional<RunningApplication> frontmostApplication() const = 0;
    // The application with `processIdentifier`, if the session knows it (it may have ended).
    [[nodiscard]] virtual std::optional<RunningApplication> runningApplication(std::int32_t processIdentifier) const = 0;
    // Every application the session knows, in the order the session lists them (ended ones too,
    // marked so, for the moment the session still knows them).
    [[nodiscard]] virtual std::vector<RunningApplication> runningApplications() const = 0;
    // Brings the application with `processIdentifier` to the front with all its windows, this
    // process yielding the activation to it. False when it is unknown, has ended or refused.
    virtual bool activate(std::int32_t processIdentifier) = 0;
    // Opens `url` with the application that handles it. False when nothing could open it.
    virtual bool openURL(const std::string& url) = 0;
    // Opens the folder at `folder` (an absolute path) in the file manager. False when it is no
    // folder or nothing could open it.
    virtual bool openFolder(const std::filesystem::path& folder) = 0;
    // Shows the file or folder at `path` (an absolute path) selected in the file manager; where no
    // file manager can select it, its parent folder is opened. False when it does not exist or
    // nothing could show it.
    virtual bool reveal(const std::filesystem::path& path) = 0;
    // Starts the application bundle at `application` as a new instance, even when one from the same
    // bundle runs already; a relative path is taken from the current folder. The executable is the
    // bundle's "Contents/MacOS/<CFBundleExecutable>", started without arguments in a session of its
    // own. False when the bundle has no readable Info.plist naming an executable, or the executable
    // could not be started.
    virtual bool openApplication(const std::filesystem::path& application) = 0;
};

// The process's session.
[[nodiscard]] std::shared_ptr<Workspace> sharedWorkspace();

} // namespace orvek::platform

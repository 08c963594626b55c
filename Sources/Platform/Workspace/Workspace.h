#pragma once

// The desktop session's applications, as the copy and paste services and the permission bridge see
// them: which application is in front, which are running (by process identifier, with their bundle
// identifier and whether they have ended), this process's own identifier, bringing an application
// to the front, and the opening of a URL with its handler.
//
// There is no session back end on this system yet: the process uses the in-process model
// (WorkspaceModel.h) that sharedWorkspace() returns.
//
// Executors: any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvek::platform {

struct RunningApplication {
    std::int32_t processIdentifier = 0;
    std::optional<std::string> bundleIdentifier;
    bool isTerminated = false;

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
};

// The process's session.
[[nodiscard]] std::shared_ptr<Workspace> sharedWorkspace();

} // namespace orvek::platform

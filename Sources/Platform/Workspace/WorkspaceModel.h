#pragma once

// The in-process session: the running applications, the one in front and the URLs opened, which
// tests set and read. launch() adds (or replaces) an application; terminate() marks it ended but
// keeps it known, as the session does for a moment after an application quits; a frontmost
// application that ended is no longer in front. Applications are listed in the order they were
// first launched. Activation brings a known, running application to the front unless a test makes
// it refuse; every activation asked for is recorded. This process's identifier is getpid() unless a
// test sets another. Every URL and folder opens and every path is revealed (each call recorded,
// nothing checked on disk) unless a test makes opening fail; so does every application opened
// (recorded with its path made absolute, as the desktop resolves it).
//
// Activation notices: made with a notification centre, the model posts there, whenever another
// running application comes to the front (setFrontmost() or an accepted activate()), the
// workspace's did-activate-application notice, and before it the application's did-become-active
// notice when that application is this process (ApplicationNotifications.h). Posted on the
// calling thread, outside the model's lock.
//
// Executors: any thread (one mutex).

#include "Platform/Workspace/Workspace.h"

#include <map>
#include <mutex>
#include <set>

namespace orvek::platform {

class NotificationCenter;

class WorkspaceModel final : public Workspace {
public:
    // `notifications`: where activation notices go (none: nowhere); it must outlive the model.
    explicit WorkspaceModel(NotificationCenter* notifications = nullptr);

    [[nodiscard]] std::int32_t currentProcessIdentifier() const override;
    [[nodiscard]] std::optional<RunningApplication> frontmostApplication() const override;
    [[nodiscard]] std::optional<RunningApplication> runningApplication(std::int32_t processIdentifier) const override;
    [[nodiscard]] std::vector<RunningApplication> runningApplications() const override;
    bool activate(std::int32_t processIdentifier) override;
    bool openURL(const std::string& url) override;
    bool openFolder(const std::filesystem::path& folder) override;
    bool reveal(const std::filesystem::path& path) override;
    bool openApplication(const std::filesystem::path& application) override;

    void launch(RunningApplication application);
    void terminate(std::int32_t processIdentifier);
    // Brings the known application with `processIdentifier` to the front (nothing: none in front).
    void setFrontmost(std::optional<std::int32_t> processIdentifier);
    void setCurrentProcessIdentifier(std::int32_t processIdentifier);
    void setOpeningFails(bool fails);
    void setRefusesActivation(std::int32_t processIdentifier, bool refuses);
    // The process identifiers activation was asked for, in order.
    [[nodiscard]] std::vector<std::int32_t> activationRequests() const;
    [[nodiscard]] std::vector<std::string> openedURLs() const;
    [[nodiscard]] std::vector<std::filesystem::path> openedFolders() const;
    [[nodiscard]] std::vector<std::filesystem::path> revealedPaths() const;
    [[nodiscard]] std::vector<std::filesystem::path> openedApplications() const;

private:
    bool recordOpening(std::vector<std::filesystem::path>& record, const std::filesystem::path& path);
    // Brings the application to the front; under the lock. Whether it came to the front anew.
    bool bringToFront(std::int32_t processIdentifier);
    void postActivation(std::int32_t processIdentifier);

    mutable std::mutex m_mutex;
    std::int32_t m_currentProcessIdentifier;
    std::map<std::int32_t, RunningApplication> m_applications;
    std::vector<std::int32_t> m_launchOrder;
    std::set<std::int32_t> m_refusingActivation;
    std::vector<std::int32_t> m_activationRequests;
    std::optional<std::int32_t> m_frontmost;
    bool m_openingFails = false;
    std::vector<std::string> m_openedURLs;
    std::vector<std::filesystem::path> m_openedFolders;
    std::vector<std::filesystem::path> m_revealedPaths;
    std::vector<std::filesystem::path> m_openedApplications;
    NotificationCenter* const m_notifications;
};

} // namespace orvek::platform

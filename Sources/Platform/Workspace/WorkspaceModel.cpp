#include "Platform/Workspace/WorkspaceModel.h"

#include "Platform/Notifications/ApplicationNotifications.h"
#include "Platform/Notifications/NotificationCenter.h"

#include <unistd.h>

#include <utility>

namespace orvek::platform {

WorkspaceModel::WorkspaceModel(NotificationCenter* notifications)
    : m_currentProcessIdentifier(static_cast<std::int32_t>(::getpid()))
    , m_notifications(notifications)
{
}

bool WorkspaceModel::bringToFront(std::int32_t processIdentifier)
{
    auto found = m_applications.find(processIdentifier);
    bool activates = found != m_applications.end() && !found->second.isTerminated && m_frontmost != processIdentifier;
    m_frontmost = processIdentifier;
    return activates;
}

void WorkspaceModel::postActivation(std::int32_t processIdentifier)
{
    if (!m_notifications)
        return;
    if (processIdentifier == currentProcessIdentifier())
        m_notifications->post(applicationDidBecomeActiveNotification);
    m_notifications->post(workspaceDidActivateApplicationNotification);
}

std::int32_t WorkspaceModel::currentProcessIdentifier() const
{
    std::lock_guard lock(m_mutex);
    return m_currentProcessIdentifier;
}

std::optional<RunningApplication> WorkspaceModel::frontmostApplication() const
{
    std::lock_guard lock(m_mutex);
    if (!m_frontmost)
        return std::nullopt;
    auto found = m_applications.find(*m_frontmost);
    if (found == m_applications.end() || found->second.isTerminated)
        return std::nullopt;
    return found->second;
}

std::optional<RunningApplication> WorkspaceModel::runningApplication(std::int32_t processIdentifier) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_applications.find(processIdentifier);
    return found == m_applications.end() ? std::nullopt : std::optional(found->second);
}

std::vector<RunningApplication> WorkspaceModel::runningApplications() const
{
    std::lock_guard lock(m_mutex);
    std::vector<RunningApplication> applications;
    for (auto pid : m_launchOrder)
        applications.push_back(m_applications.at(pid));
    return applications;
}

bool WorkspaceModel::activate(std::int32_t processIdentifier)
{
    bool activated = false;
    {
        std::lock_guard lock(m_mutex);
        m_activationRequests.push_back(processIdentifier);
        auto found = m_applications.find(processIdentifier);
        if (found == m_applications.end() || found->second.isTerminated || m_refusingActivation.contains(processIdentifier))
            return false;
        activated = bringToFront(processIdentifier);
    }
    if (activated)
        postActivation(processIdentifier);
    return true;
}

bool WorkspaceModel::openURL(const std::string& url)
{
    std::lock_guard lock(m_mutex);
    if (m_openingFails)
        return false;
    m_openedURLs.push_back(url);
    return true;
}

bool WorkspaceModel::openFolder(const std::filesystem::path& folder)
{
    return recordOpening(m_openedFolders, folder);
}

bool WorkspaceModel::reveal(const std::filesystem::path& path)
{
    return recordOpening(m_revealedPaths, path);
}

bool WorkspaceModel::openApplication(const std::filesystem::path& application)
{
    std::error_code error;
    auto absolute = std::filesystem::absolute(application, error);
    return recordOpening(m_openedApplications, error ? application : absolute);
}

bool WorkspaceModel::recordOpening(std::vector<std::filesystem::path>& record, const std::filesystem::path& path)
{
    std::lock_guard lock(m_mutex);
    if (m_openingFails)
        return false;
    record.push_back(path);
    return true;
}

void WorkspaceModel::launch(RunningApplication application)
{
    std::lock_guard lock(m_mutex);
    auto pid = application.processIdentifier;
    if (!m_applications.contains(pid))
        m_launchOrder.push_back(pid);
    m_applications[pid] = std::move(application);
}

void WorkspaceModel::terminate(std::int32_t processIdentifier)
{
    std::lock_guard lock(m_mutex);
    if (auto found = m_applications.find(processIdentifier); found != m_applications.end())
        found->second.isTerminated = true;
}

void WorkspaceModel::setFrontmost(std::optional<std::int32_t> processIdentifier)
{
    bool activated = false;
    {
        std::lock_guard lock(m_mutex);
        if (!processIdentifier) {
            m_frontmost = std::nullopt;
            return;
        }
        activated = bringToFront(*processIdentifier);
    }
    if (activated)
        postActivation(*processIdentifier);
}

void WorkspaceModel::setCurrentProcessIdentifier(std::int32_t processIdentifier)
{
    std::lock_guard lock(m_mutex);
    m_currentProcessIdentifier = processIdentifier;
}

void WorkspaceModel::setOpeningFails(bool fails)
{
    std::lock_guard lock(m_mutex);
    m_openingFails = fails;
}

void WorkspaceModel::setRefusesActivation(std::int32_t processIdentifier, bool refuses)
{
    std::lock_guard lock(m_mutex);
    if (refuses)
        m_refusingActivation.insert(processIdentifier);
    else
        m_refusingActivation.erase(processIdentifier);
}

std::vector<std::int32_t> WorkspaceModel::activationRequests() const
{
    std::lock_guard lock(m_mutex);
    return m_activationRequests;
}

std::vector<std::string> WorkspaceModel::openedURLs() const
{
    std::lock_guard lock(m_mutex);
    return m_openedURLs;
}

std::vector<std::filesystem::path> WorkspaceModel::openedFolders() const
{
    std::lock_guard lock(m_mutex);
    return m_openedFolders;
}

std::vector<std::filesystem::path> WorkspaceModel::revealedPaths() const
{
    std::lock_guard lock(m_mutex);
    return m_revealedPaths;
}

std::vector<std::filesystem::path> WorkspaceModel::openedApplications() const
{
    std::lock_guard lock(m_mutex);
    return m_openedApplications;
}

} // namespace orvek::platform

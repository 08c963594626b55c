#include "Platform/Workspace/WorkspaceModel.h"

#include <unistd.h>

#include <utility>

namespace orvek::platform {

WorkspaceModel::WorkspaceModel()
    : m_currentProcessIdentifier(static_cast<std::int32_t>(::getpid()))
{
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

bool WorkspaceModel::openURL(const std::string& url)
{
    std::lock_guard lock(m_mutex);
    if (m_openingFails)
        return false;
    m_openedURLs.push_back(url);
    return true;
}

void WorkspaceModel::launch(RunningApplication application)
{
    std::lock_guard lock(m_mutex);
    auto pid = application.processIdentifier;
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
    std::lock_guard lock(m_mutex);
    m_frontmost = processIdentifier;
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

std::vector<std::string> WorkspaceModel::openedURLs() const
{
    std::lock_guard lock(m_mutex);
    return m_openedURLs;
}

std::shared_ptr<Workspace> sharedWorkspace()
{
    static const auto workspace = std::make_shared<WorkspaceModel>();
    return workspace;
}

} // namespace orvek::platform

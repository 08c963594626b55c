#include "Platform/Permissions/AccessibilityTrust.h"

namespace orvek::platform {

bool AccessibilityTrustModel::isProcessTrusted() const
{
    std::lock_guard lock(m_mutex);
    return m_trusted;
}

bool AccessibilityTrustModel::isProcessTrustedPrompting()
{
    std::lock_guard lock(m_mutex);
    ++m_promptCount;
    return m_trusted;
}

void AccessibilityTrustModel::setTrusted(bool trusted)
{
    std::lock_guard lock(m_mutex);
    m_trusted = trusted;
}

std::size_t AccessibilityTrustModel::promptCount() const
{
    std::lock_guard lock(m_mutex);
    return m_promptCount;
}

std::shared_ptr<AccessibilityTrust> processAccessibilityTrust()
{
    static const auto trust = std::make_shared<AccessibilityTrustModel>();
    return trust;
}

} // namespace orvek::platform

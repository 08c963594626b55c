/*
 * Views the accessibility kind of a permission store and keeps no state of its own, so models over
 * the same store object share one trust and one prompt count.
 */
#include "Platform/Permissions/AccessibilityTrust.h"

#include <utility>

namespace orvek::platform {

namespace {

PermissionStoreContents untrustedContents()
{
    auto contents = PermissionStoreContents::grantedDefaults();
    // 1 is a decided denial, not an undecided answer, so a prompting request leaves this store
    // untrusted instead of taking the scripted grant.
    contents.record(StoredPermission::accessibility).database = 1;
    return contents;
}

} // namespace

AccessibilityTrustModel::AccessibilityTrustModel()
    : AccessibilityTrustModel(PermissionStore::memory(untrustedContents()))
{
}

AccessibilityTrustModel::AccessibilityTrustModel(std::shared_ptr<PermissionStore> store)
    : m_store(std::move(store))
{
}

bool AccessibilityTrustModel::isProcessTrusted() const
{
    return m_store->isGranted(StoredPermission::accessibility);
}

bool AccessibilityTrustModel::isProcessTrustedPrompting()
{
    // Read before the request, which may record a scripted grant before it returns.
    bool trusted = isProcessTrusted();
    m_store->request(StoredPermission::accessibility, {});
    return trusted;
}

void AccessibilityTrustModel::setTrusted(bool trusted)
{
    m_store->setGranted(StoredPermission::accessibility, trusted);
}

std::size_t AccessibilityTrustModel::promptCount() const
{
    return m_store->requestCount(StoredPermission::accessibility);
}

std::shared_ptr<AccessibilityTrust> processAccessibilityTrust()
{
    static const auto trust = std::make_shared<AccessibilityTrustModel>(PermissionStore::process());
    return trust;
}

} // namespace orvek::platform

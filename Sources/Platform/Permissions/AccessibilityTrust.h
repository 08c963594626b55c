#pragma once

// Whether this process is trusted for accessibility: allowed to post synthetic keyboard events to
// other applications, to watch the session's keyboard through an event tap and to read other
// applications' accessibility trees.
//
// Linux has no such per-application grant: the trust is the accessibility kind of the permission
// store (PermissionStore.h), trusted when its database answer is 0. The process-wide view
// (processAccessibilityTrust(), over PermissionStore::process()) is trusted unless the store's file
// says otherwise, since nothing on X11 gates what the trust stands for. Tests make their own view
// and script it.
//
// isProcessTrustedPrompting() asks the same question but lets the system show its prompt that
// leads the user to the setting: it is a request of the kind, so a scripted answer for an
// undecided kind lands later; the answer is still the current trust (the user decides later).
//
// Executors: any thread.

#include "Platform/Permissions/PermissionStore.h"

#include <cstddef>
#include <memory>

namespace orvek::platform {

class AccessibilityTrust {
public:
    virtual ~AccessibilityTrust() = default;

    [[nodiscard]] virtual bool isProcessTrusted() const = 0;
    virtual bool isProcessTrustedPrompting() = 0;
};

// The accessibility kind of a permission store: the trust (a view of a memory store of its own is
// not trusted until scripted) and the number of prompting requests.
class AccessibilityTrustModel final : public AccessibilityTrust {
public:
    AccessibilityTrustModel();
    explicit AccessibilityTrustModel(std::shared_ptr<PermissionStore> store);

    [[nodiscard]] bool isProcessTrusted() const override;
    bool isProcessTrustedPrompting() override;

    void setTrusted(bool trusted);
    [[nodiscard]] std::size_t promptCount() const;

    [[nodiscard]] const std::shared_ptr<PermissionStore>& store() const { return m_store; }

private:
    std::shared_ptr<PermissionStore> m_store;
};

// The trust of this process: the view of the process's permission store.
[[nodiscard]] std::shared_ptr<AccessibilityTrust> processAccessibilityTrust();

} // namespace orvek::platform

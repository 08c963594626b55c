#pragma once

// Whether this process is trusted for accessibility: allowed to post synthetic keyboard events to
// other applications, to watch the session's keyboard through an event tap and to read other
// applications' accessibility trees.
//
// Linux has no such per-application grant, so, like the microphone authorisation beside it, the
// trust is a small in-process model (AccessibilityTrustModel). The process-wide instance
// (processAccessibilityTrust()) is not trusted: nothing on this system can yet post or watch keys
// for the process. Tests make their own and script it.
//
// isProcessTrustedPrompting() asks the same question but lets the system show its prompt that
// leads the user to the setting; the answer is still the current trust (the user decides later).
//
// Executors: any thread.

#include <cstddef>
#include <memory>
#include <mutex>

namespace orvek::platform {

class AccessibilityTrust {
public:
    virtual ~AccessibilityTrust() = default;

    [[nodiscard]] virtual bool isProcessTrusted() const = 0;
    virtual bool isProcessTrustedPrompting() = 0;
};

// The scriptable trust: the flag (default not trusted) and the number of prompting requests.
class AccessibilityTrustModel final : public AccessibilityTrust {
public:
    [[nodiscard]] bool isProcessTrusted() const override;
    bool isProcessTrustedPrompting() override;

    void setTrusted(bool trusted);
    [[nodiscard]] std::size_t promptCount() const;

private:
    mutable std::mutex m_mutex;
    bool m_trusted = false;
    std::size_t m_promptCount = 0;
};

// The trust of this process: one model, not trusted unless something scripts it.
[[nodiscard]] std::shared_ptr<AccessibilityTrust> processAccessibilityTrust();

} // namespace orvek::platform

#pragma once

// What the AI service refused during one AI run in Electron mode: the key (HTTP 401) or the usage
// limit (HTTP 429). One instance is shared by the relay transport (any thread) and the app model
// (main loop) for one run; every access holds the lock. `key` is never replaced by `quota`.

#include <mutex>
#include <optional>

namespace orvek {

class AIProviderRefusal {
public:
    enum class Kind { key, quota };

    // Records what a relayed status means: 401 -> key, 429 -> quota, anything else nothing.
    void record(int status);

    [[nodiscard]] std::optional<Kind> recorded() const;

private:
    mutable std::mutex m_lock;
    std::optional<Kind> m_recorded;
};

} // namespace orvek

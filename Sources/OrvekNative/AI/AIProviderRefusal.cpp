/*
 * Keeps the most important refusal of a run under a lock, so that concurrent requests can report
 * in whatever order they finish.
 */
#include "OrvekNative/AI/AIProviderRefusal.h"

namespace orvek {

void AIProviderRefusal::record(int status)
{
    std::optional<Kind> selected;
    if (status == 401) {
        selected = Kind::key;
    } else if (status == 429) {
        selected = Kind::quota;
    }
    if (!selected) {
        return;
    }
    std::lock_guard lock(m_lock);
    // Statuses 429, 401, 429 give quota, then key, and key stays.
    if (m_recorded != Kind::key) {
        m_recorded = selected;
    }
}

std::optional<AIProviderRefusal::Kind> AIProviderRefusal::recorded() const
{
    std::lock_guard lock(m_lock);
    return m_recorded;
}

} // namespace orvek

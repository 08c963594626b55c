/*
 * Keeps posted key events in memory instead of delivering them. One mutex guards the failing key
 * codes, the record and the reaction, and a post is recorded before the reaction hears of it.
 */
#include "Platform/Events/KeyEventPosterModel.h"

#include <utility>

namespace orvek::platform {

std::optional<SyntheticKeyEvent> KeyEventPosterModel::makeKeyEvent(std::uint16_t keyCode, bool keyDown)
{
    std::lock_guard lock(m_mutex);
    if (m_failingKeyCodes.contains(keyCode))
        return std::nullopt;
    return SyntheticKeyEvent { keyCode, keyDown, 0 };
}

void KeyEventPosterModel::post(const SyntheticKeyEvent& event, std::optional<std::int32_t> processIdentifier)
{
    Posted posted { event, processIdentifier };
    Reaction reaction;
    {
        std::lock_guard lock(m_mutex);
        m_posted.push_back(posted);
        // Copied so that the call below needs no lock: setReaction() may replace the member on
        // another thread while this copy runs, and a reaction that posts again does not deadlock.
        reaction = m_reaction;
    }
    if (reaction)
        reaction(posted);
}

void KeyEventPosterModel::failCreation(std::uint16_t keyCode)
{
    std::lock_guard lock(m_mutex);
    m_failingKeyCodes.insert(keyCode);
}

void KeyEventPosterModel::setReaction(Reaction reaction)
{
    std::lock_guard lock(m_mutex);
    m_reaction = std::move(reaction);
}

std::vector<KeyEventPosterModel::Posted> KeyEventPosterModel::posted() const
{
    std::lock_guard lock(m_mutex);
    return m_posted;
}

std::shared_ptr<KeyEventPoster> systemKeyEventPoster()
{
    static const auto poster = std::make_shared<KeyEventPosterModel>();
    return poster;
}

} // namespace orvek::platform

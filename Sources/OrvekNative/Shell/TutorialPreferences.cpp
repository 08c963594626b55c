/*
 * Keeps the tutorial's state in two stored flags, of which the completed one wins over the pending
 * one.
 */
#include "OrvekNative/Shell/TutorialPreferences.h"

namespace orvek {

TutorialPreferences::TutorialPreferences(std::shared_ptr<platform::PreferencesStore> defaults)
    : m_defaults(std::move(defaults))
{
}

bool TutorialPreferences::prepare(bool themeSetupRequired)
{
    if (m_defaults->boolean(completedKey).value_or(false)) {
        return false;
    }
    if (themeSetupRequired) {
        m_defaults->setBoolean(pendingKey, true);
    }
    return m_defaults->boolean(pendingKey).value_or(false);
}

void TutorialPreferences::complete()
{
    // Written first, so prepare() already answers false between the two writes.
    m_defaults->setBoolean(completedKey, true);
    m_defaults->removeObject(pendingKey);
}

} // namespace orvek

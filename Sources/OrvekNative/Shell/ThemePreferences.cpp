/*
 * Filters the appearance on its way into the preferences store and again on its way out, so a
 * stored word that is not an allowed one is never handed to a caller.
 */
#include "OrvekNative/Shell/ThemePreferences.h"

#include <algorithm>

namespace orvek {

namespace {

bool isAppearance(std::string_view value)
{
    return std::find(ThemePreferences::appearances.begin(), ThemePreferences::appearances.end(), value)
        != ThemePreferences::appearances.end();
}

} // namespace

ThemePreferences::ThemePreferences(std::shared_ptr<platform::PreferencesStore> defaults)
    : m_defaults(std::move(defaults))
{
}

bool ThemePreferences::save(std::string_view value, bool completeSetup)
{
    // Checked before either write, so a refused word cannot mark the setup completed.
    if (!isAppearance(value)) {
        return false;
    }
    m_defaults->setString(appearanceKey, std::string(value));
    if (completeSetup) {
        m_defaults->setBoolean(setupCompletedKey, true);
    }
    return true;
}

std::string ThemePreferences::appearance() const
{
    auto stored = m_defaults->string(appearanceKey);
    return stored && isAppearance(*stored) ? *stored : std::string("system");
}

} // namespace orvek

#pragma once

// The chosen appearance ("appearance": "dark", "light" or "system") and whether the first-run
// appearance choice was made ("orvek.themeSetupCompleted", only ever set to true), kept in a
// preferences store. Words compare exactly: "Dark" is not an appearance.
//
// A value over a shared store; it keeps no other state. Main loop (the app model and the Electron
// host); the store itself is safe from any thread.

#include "Platform/Preferences/Preferences.h"

#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace orvek {

class ThemePreferences {
public:
    static constexpr const char* appearanceKey = "appearance";
    static constexpr const char* setupCompletedKey = "orvek.themeSetupCompleted";
    // The allowed appearances, in this order.
    static constexpr std::array<std::string_view, 3> appearances { "dark", "light", "system" };

    explicit ThemePreferences(std::shared_ptr<platform::PreferencesStore> defaults);

    // Stores an allowed appearance, and with `completeSetup` marks the first-run choice made.
    // False, with nothing written, for any other value.
    [[nodiscard]] bool save(std::string_view value, bool completeSetup);

    // The stored appearance when it is an allowed one, otherwise "system".
    [[nodiscard]] std::string appearance() const;

private:
    std::shared_ptr<platform::PreferencesStore> m_defaults;
};

} // namespace orvek

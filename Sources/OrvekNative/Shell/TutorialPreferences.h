#pragma once

// Whether the guided first recording (the tutorial) is still to be shown, kept in a preferences
// store: "orvek.tutorialPending" is set while a first run still has to choose its theme, and
// "orvek.tutorialCompleted" ends the tutorial for good (complete() also removes the pending flag).
//
// A value over a shared store; it keeps no other state. Main loop (the Electron host); the store
// itself is safe from any thread.

#include "Platform/Preferences/Preferences.h"

#include <memory>

namespace orvek {

class TutorialPreferences {
public:
    static constexpr const char* pendingKey = "orvek.tutorialPending";
    static constexpr const char* completedKey = "orvek.tutorialCompleted";

    explicit TutorialPreferences(std::shared_ptr<platform::PreferencesStore> defaults);

    // Whether the tutorial is required now. Once completed: false, and nothing is written.
    // Otherwise a required theme setup marks the tutorial pending; the answer is the pending flag.
    [[nodiscard]] bool prepare(bool themeSetupRequired);

    // Marks the tutorial done (finished or skipped).
    void complete();

private:
    std::shared_ptr<platform::PreferencesStore> m_defaults;
};

} // namespace orvek

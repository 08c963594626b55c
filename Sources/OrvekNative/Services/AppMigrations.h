#pragma once

// The one-time moves from the product's earlier name, keyed by the running bundle identifier:
//
//   "com.mivoscorp.orvek"      earlier storage folder "Quenby"     earlier preferences "local.quenby.preview"
//   "com.mivoscorp.orvek.dev"  earlier storage folder "QuenbyDev"  earlier preferences "local.quenby.dev"
//
// AppStorageMigration::prepare moves the earlier storage folder to the destination once (the move
// never replaces anything and copies across file systems) and tells whether this is a fresh
// installation; its errors are the file operations' CocoaError. AppPreferencesMigration::run
// copies eight settings from the earlier preference domain once, guarded by the marker
// "orvek.preferencesMigratedV1"; it never fails (an unreadable domain counts as empty) and does
// nothing for runs whose arguments name a fixture, a snapshot or a verification.
// Static; run at start-up on the main thread.

#include "Platform/Preferences/Preferences.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek {

struct EarlierName {
    std::string_view storageFolder;
    std::string_view preferenceDomain;

    // The earlier names of a product bundle identifier, or nothing for any other identifier.
    [[nodiscard]] static std::optional<EarlierName> of(std::string_view bundleID);
};

class AppStorageMigration {
public:
    AppStorageMigration() = delete;

    // True for a fresh installation (nothing at the destination and nothing to move).
    static bool prepare(
        const std::filesystem::path& root, const std::filesystem::path& destination, std::string_view bundleID);
};

class AppPreferencesMigration {
public:
    AppPreferencesMigration() = delete;

    static constexpr const char* marker = "orvek.preferencesMigratedV1";
    static constexpr std::array<const char*, 8> keys { "appearance", "editableShortcuts", "captureOptions",
        "aiOptions", "showStrokeNumbers", "retentionDays", "saveFolderPath", "quenby.legalAcceptance" };

    // Whether the command line (executable path included) asks for a run that must not migrate.
    [[nodiscard]] static bool isExcludedRun(const std::vector<std::string>& arguments);

    // `preferencesFolder`: where the preference domains are kept (FilePreferences).
    static void run(const std::optional<std::string>& bundleID, platform::PreferencesStore& defaults,
        const std::filesystem::path& preferencesFolder, const std::vector<std::string>& arguments);
};

} // namespace orvek

/*
 * Carries storage and settings over from the names that EarlierName::of lists for a bundle
 * identifier. Both migrations start with that lookup and leave files and settings alone for an
 * unlisted identifier. Existing data takes precedence in both: a present destination stops the
 * folder move, and a setting that already has a value is not overwritten.
 */
#include "OrvekNative/Services/AppMigrations.h"

#include "Platform/Files/FileSystem.h"

namespace orvek {

std::optional<EarlierName> EarlierName::of(std::string_view bundleID)
{
    if (bundleID == "com.mivoscorp.orvek") {
        return EarlierName { "Quenby", "local.quenby.preview" };
    }
    if (bundleID == "com.mivoscorp.orvek.dev") {
        return EarlierName { "QuenbyDev", "local.quenby.dev" };
    }
    return std::nullopt;
}

bool AppStorageMigration::prepare(
    const std::filesystem::path& root, const std::filesystem::path& destination, std::string_view bundleID)
{
    namespace files = platform::files;
    auto earlier = EarlierName::of(bundleID);
    if (!earlier) {
        return !files::fileExists(destination);
    }
    auto legacy = root / std::string(earlier->storageFolder);
    bool destinationExists = files::fileExists(destination);
    bool legacyExists = files::fileExists(legacy);
    if (destinationExists) {
        return false;
    }
    if (!legacyExists) {
        return true;
    }
    // The move needs the destination's parent folder to exist. The result is false afterwards
    // because moved data means an existing installation.
    files::createDirectory(destination.parent_path(), files::IntermediateDirectories::create);
    files::moveItem(legacy, destination);
    return false;
}

bool AppPreferencesMigration::isExcludedRun(const std::vector<std::string>& arguments)
{
    for (const auto& argument : arguments) {
        // "fixture" counts anywhere in an argument, so an executable path containing it excludes
        // the run too. The other two match as prefixes: "--verify-all" is excluded as well.
        if (argument.find("fixture") != std::string::npos || argument.starts_with("--snapshot")
            || argument.starts_with("--verify")) {
            return true;
        }
    }
    return false;
}

void AppPreferencesMigration::run(const std::optional<std::string>& bundleID, platform::PreferencesStore& defaults,
    const std::filesystem::path& preferencesFolder, const std::vector<std::string>& arguments)
{
    if (isExcludedRun(arguments) || !bundleID) {
        return;
    }
    auto earlier = EarlierName::of(*bundleID);
    if (!earlier) {
        return;
    }
    platform::Json earlierValues = platform::Json::object();
    try {
        earlierValues = platform::FilePreferences::readDomain(preferencesFolder, earlier->preferenceDomain);
    } catch (const std::exception&) {
        // An unreadable domain counts as empty.
    }
    if (defaults.boolean(marker) == true) {
        return;
    }
    for (const char* key : keys) {
        if (defaults.object(key)) {
            continue;
        }
        auto value = earlierValues.find(key);
        if (value != earlierValues.end()) {
            defaults.set(key, *value);
        }
    }
    // Set last, so an exception while copying leaves the migration to be tried again, with the
    // keys already copied skipped. It is also set when there was nothing to copy.
    defaults.setBoolean(marker, true);
}

} // namespace orvek

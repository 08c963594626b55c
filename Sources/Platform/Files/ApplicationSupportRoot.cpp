/*
 * Builds the support folder by path arithmetic: a non-empty override wins outright, otherwise a
 * base folder is joined with a name chosen by the main bundle identifier.
 */
#include "Platform/Files/ApplicationSupportRoot.h"

#include "Platform/Bundle/BundleIdentifier.h"
#include "Platform/Files/FileSystem.h"

namespace orvek::platform {

std::filesystem::path applicationSupportRoot(const UserDirectories& fileManager, const Environment& environment)
{
    if (auto override = environment.find("ORVEK_APP_SUPPORT_PATH");
        override != environment.end() && !override->second.empty()) {
        // The override is the root itself, so no application name is appended: "/tmp/x/" gives
        // "/tmp/x".
        return files::standardizedPath(override->second);
    }

    std::filesystem::path base;
    if (auto applicationSupport = fileManager.applicationSupportDirectory()) {
        base = *applicationSupport;
    } else {
        base = fileManager.homeDirectory() / "Library" / "Application Support";
    }
    bool development = mainBundleIdentifier() == "com.mivoscorp.orvek.dev";
    std::filesystem::path name = development ? "Orvek Dev/Native" : "Orvek/Native";
    return files::standardizedPath(base / name);
}

} // namespace orvek::platform

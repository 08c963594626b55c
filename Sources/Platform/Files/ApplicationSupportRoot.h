#pragma once

// The application's support folder (the root under which every process of the user keeps the
// application's files), as a path only: nothing is created or checked.
//
// $ORVEK_APP_SUPPORT_PATH when set and not empty (made absolute against the current folder, "."
// and ".." resolved); otherwise the user's Application Support folder (home + "Library/Application
// Support" when the system reports none) followed by "Orvek Dev/Native" when the main bundle
// identifier is "com.mivoscorp.orvek.dev", or "Orvek/Native" for any other identifier or none.
// Standardized, without a trailing separator. Pure apart from the current folder; any thread.
//
// It lives here, below the support library, because the platform's own shared files (the
// permission store) sit under the same root in every process.

#include "Platform/Files/UserDirectories.h"
#include "Platform/Process/Environment.h"

#include <filesystem>

namespace orvek::platform {

[[nodiscard]] std::filesystem::path applicationSupportRoot(
    const UserDirectories& fileManager, const Environment& environment);

} // namespace orvek::platform

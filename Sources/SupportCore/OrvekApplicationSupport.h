#pragma once

// Where the application's support folder (the root) and the speech-model folder lie.
//
// Paths only: nothing here creates, checks or removes a folder; callers create what they need.
//   - rootURL: $ORVEK_APP_SUPPORT_PATH when set and not empty (made absolute against the current
//     folder, "." and ".." resolved); otherwise the user's Application Support folder (on Linux
//     $XDG_DATA_HOME or ~/.local/share; home + "Library/Application Support" when the system
//     reports none) followed by "Orvek Dev/Native" when the main bundle identifier is
//     "com.mivoscorp.orvek.dev", or "Orvek/Native" for any other identifier or none.
//   - modelsURL: the folder given to configureModels() once one was given; until then the root
//     (system user folders, current process environment) followed by "Models", computed anew on
//     every read.
// Paths are standardized and carry no trailing separator.
//
// All functions may be called from any thread; one process-wide lock makes each read and write
// of the configured models folder atomic.

#include "Platform/Files/UserDirectories.h"
#include "Platform/Process/Environment.h"

#include <filesystem>

namespace orvek {

class OrvekApplicationSupport {
public:
    OrvekApplicationSupport() = delete;

    [[nodiscard]] static std::filesystem::path rootURL(
        const platform::UserDirectories& fileManager, const platform::Environment& environment);

    [[nodiscard]] static std::filesystem::path modelsURL();

    static void configureModels(std::filesystem::path url);
};

} // namespace orvek

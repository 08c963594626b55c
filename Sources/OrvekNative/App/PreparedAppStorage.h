#pragma once

// The application's storage, prepared before the application model exists: the earlier product's
// folder moved into place when needed and the session store opened.
//
// The storage root is the user's Application Support folder followed by the identity's data folder
// ("<Application Support>/Orvek/Native"); the session store lives in its "Sessions" folder.
// prepare() throws the migration's file errors and the store's errors, and
// PreparedAppStorageError when the system names no Application Support folder for the user.
// Main thread (it touches the file system synchronously).

#include "CaptureCore/Session/SessionStore.h"
#include "OrvekNative/Shell/AppIdentity.h"
#include "Platform/Core/Error.h"
#include "Platform/Files/UserDirectories.h"

#include <filesystem>
#include <memory>

namespace orvek {

class PreparedAppStorageError : public platform::Error {
public:
    PreparedAppStorageError()
        : platform::Error("No Application Support folder is known for this user.")
    {
    }
};

struct PreparedAppStorage {
    std::shared_ptr<SessionStore> store;
    // Neither the earlier product's folder nor the storage folder existed: a first launch.
    bool freshInstall = false;

    // "<Application Support>/<identity.applicationSupportName>".
    [[nodiscard]] static std::filesystem::path root(
        const platform::UserDirectories& directories, const AppIdentity& identity);

    [[nodiscard]] static PreparedAppStorage prepare(
        const platform::UserDirectories& directories, const AppIdentity& identity);
};

} // namespace orvek

/*
 * Resolves the storage root, runs the migration against it and only then opens the session store
 * beneath it.
 */
#include "OrvekNative/App/PreparedAppStorage.h"

#include "OrvekNative/Services/AppMigrations.h"

namespace orvek {

std::filesystem::path PreparedAppStorage::root(
    const platform::UserDirectories& directories, const AppIdentity& identity)
{
    auto applicationSupport = directories.applicationSupportDirectory();
    if (!applicationSupport) {
        throw PreparedAppStorageError();
    }
    return *applicationSupport / identity.applicationSupportName;
}

PreparedAppStorage PreparedAppStorage::prepare(
    const platform::UserDirectories& directories, const AppIdentity& identity)
{
    auto destination = root(directories, identity);
    PreparedAppStorage storage;
    // root() has already thrown if the folder is unknown, so this second lookup is dereferenced
    // unchecked. The migration must come before the store, which opens inside the folder it
    // prepares.
    storage.freshInstall
        = AppStorageMigration::prepare(*directories.applicationSupportDirectory(), destination, identity.bundleIdentifier);
    storage.store = std::make_shared<SessionStore>(destination / "Sessions");
    return storage;
}

} // namespace orvek

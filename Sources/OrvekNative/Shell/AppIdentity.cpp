/*
 * Works out which bundle owns the running program and which executable answers its permission
 * probes. from() asks ownerBundle() for the owner, resolves its folder into bundleURL and takes
 * the texts from the running bundle. The executable methods then build their paths on bundleURL,
 * so they depend on the owner having been chosen correctly.
 */
#include "OrvekNative/Shell/AppIdentity.h"

#include <system_error>

namespace orvek {

namespace fs = std::filesystem;

namespace {

constexpr const char* kestrinPath = "Contents/MacOS/Kestrin";
constexpr const char* nestedExecutablePath = "Contents/Helpers/Orvek.app/Contents/MacOS/OrvekNative";
constexpr const char* ownExecutablePath = "Contents/MacOS/OrvekNative";

bool entryExists(const fs::path& path)
{
    // The error_code overload keeps a failed lookup from throwing; such a path counts as not
    // existing.
    std::error_code error;
    return fs::exists(path, error);
}

// The folder with a trailing separator or "." components taken off, so that its last component
// and its parents are the folder's own.
fs::path normalFolder(const fs::path& folder)
{
    auto normal = folder.lexically_normal();
    // Normalising "/a/Orvek.app/." leaves "/a/Orvek.app/", whose file name is empty; taking the
    // parent gives "/a/Orvek.app". A bare root is kept as it is.
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) {
        normal = normal.parent_path();
    }
    return normal;
}

} // namespace

platform::Bundle AppIdentity::ownerBundle(const platform::Bundle& bundle)
{
    auto folder = normalFolder(bundle.bundleURL());
    if (folder.filename() != "Orvek.app") {
        return bundle;
    }
    // "<outer>/Contents/Helpers/Orvek.app" -> "<outer>".
    auto outer = folder.parent_path().parent_path().parent_path();
    std::optional<platform::Bundle> candidate;
    try {
        candidate = platform::Bundle::open(outer);
    } catch (const platform::BundleError&) {
        return bundle;
    }
    auto candidateIdentifier = candidate->bundleIdentifier();
    auto identifier = bundle.bundleIdentifier();
    // Two missing identifiers count as a match, while just one missing means no match and the
    // running bundle stays the owner.
    if (!candidateIdentifier && !identifier) {
        return *candidate;
    }
    if (!candidateIdentifier || !identifier) {
        return bundle;
    }
    return *candidateIdentifier == *identifier ? *candidate : bundle;
}

AppIdentity AppIdentity::from(const platform::Bundle& bundle)
{
    AppIdentity identity;
    auto owner = ownerBundle(bundle).bundleURL();
    std::error_code error;
    auto resolved = fs::weakly_canonical(fs::absolute(owner, error), error);
    // If resolving fails, the owner's folder is used as the bundle gave it.
    identity.bundleURL = error ? owner : normalFolder(resolved);
    identity.bundleIdentifier = bundle.bundleIdentifier().value_or("unknown");
    identity.displayName = bundle.string("CFBundleDisplayName").value_or("Orvek");
    identity.profile = bundle.string("OrvekProfile").value_or("packaged");
    identity.applicationSupportName = bundle.string("OrvekDataDirectory").value_or("Orvek/Native");
    return identity;
}

fs::path AppIdentity::permissionExecutable() const
{
    if (auto kestrin = bundleURL / kestrinPath; entryExists(kestrin)) {
        return kestrin;
    }
    if (auto nested = bundleURL / nestedExecutablePath; entryExists(nested)) {
        return nested;
    }
    return bundleURL / ownExecutablePath;
}

fs::path AppIdentity::microphonePermissionExecutable() const
{
    // The nested application is tried before Kestrin here, the reverse of permissionExecutable():
    // with both installed, that method returns Kestrin and this one the nested executable.
    if (auto nested = bundleURL / nestedExecutablePath; entryExists(nested)) {
        return nested;
    }
    return permissionExecutable();
}

platform::Json AppIdentity::diagnostics() const
{
    // Building the report touches the disk, since permissionExecutable() tests for its helpers
    // again.
    return platform::Json {
        { "bundleIdentifier", bundleIdentifier },
        { "bundlePath", bundleURL.string() },
        { "displayName", displayName },
        { "profile", profile },
        { "permissionExecutable", permissionExecutable().string() },
        { "permissionDragBundle", bundleURL.string() },
        { "applicationSupportName", applicationSupportName },
    };
}

} // namespace orvek

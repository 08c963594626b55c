#pragma once

// The identity of the running application bundle and of the bundle that owns it.
//
// The executable runs either from an application bundle of its own or from a bundle named
// "Orvek.app" nested at "<outer>/Contents/Helpers/Orvek.app" inside an outer bundle with the same
// identifier. The outer bundle is then the owner: it holds the shipped files (models, fonts, web
// pages, images, the Kestrin probe helper) and is the bundle the permission guide shows, while the
// names and settings below still come from the running bundle's Info.plist.
//
// from() never fails: a key that is missing or not text takes its default, an outer bundle that
// cannot be opened leaves the running bundle as the owner. Nothing is cached: callers build an
// identity from the main bundle whenever they need one, and the helper paths test the file system
// on every read, so a helper installed or removed while the process runs is seen at the next read.
// A value; safe to copy and read from any thread.

#include "Platform/Bundle/Bundle.h"
#include "Platform/Json/Json.h"

#include <filesystem>
#include <string>

namespace orvek {

struct AppIdentity {
    // The owner bundle's folder, symbolic links resolved.
    std::filesystem::path bundleURL;
    // The running bundle's identifier, "unknown" when it has none.
    std::string bundleIdentifier = "unknown";
    // Info key "CFBundleDisplayName".
    std::string displayName = "Orvek";
    // Info key "OrvekProfile": "packaged" or "development".
    std::string profile = "packaged";
    // Info key "OrvekDataDirectory": the application's folder under the user's Application Support
    // folder, as a relative path.
    std::string applicationSupportName = "Orvek/Native";

    [[nodiscard]] static AppIdentity from(const platform::Bundle& bundle);

    // The bundle that owns identity and resources: the outer bundle when `bundle` is a nested
    // "Orvek.app" whose outer bundle has the same identifier (or neither has one), else `bundle`.
    [[nodiscard]] static platform::Bundle ownerBundle(const platform::Bundle& bundle);

    // The executable that answers permission probes: Kestrin in the owner bundle, else the nested
    // application's executable, else this executable in the owner bundle (unchecked).
    [[nodiscard]] std::filesystem::path permissionExecutable() const;
    // The nested application's executable when it exists, else permissionExecutable().
    [[nodiscard]] std::filesystem::path microphonePermissionExecutable() const;

    // The identity for reports: exactly the seven text entries "bundleIdentifier", "bundlePath",
    // "displayName", "profile", "permissionExecutable", "permissionDragBundle" and
    // "applicationSupportName".
    [[nodiscard]] platform::Json diagnostics() const;

    // Whether this is a development build, whose screenshots leave out the application's windows
    // one by one instead of the whole application.
    [[nodiscard]] bool isDevelopment() const { return profile == "development"; }

    bool operator==(const AppIdentity&) const = default;
};

} // namespace orvek

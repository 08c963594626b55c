#pragma once

// The front end's page folder and the rule every web surface of ours confines itself to.
//
// rendererFolder(): the canonical folder "Renderer" of the owner bundle's resources
// (AppIdentity::ownerBundle() of the main bundle); nothing when the bundle has no resource folder
// or the folder is missing.
//
// isRendererDocument(): whether a URL is a file URL (a query or fragment ignored) naming a regular
// file whose canonical path lies inside the canonical folder. WebKitGTK grants no folder-scoped
// read access, so this one rule decides both which navigations are allowed and which documents
// may talk to the native side; "../x.html" out of the folder, a missing file, another scheme or
// host are refused.
//
// Reads the file system; main loop (where the web views live).

#include <filesystem>
#include <optional>
#include <string_view>

namespace orvek {

[[nodiscard]] std::optional<std::filesystem::path> rendererFolder();
[[nodiscard]] bool isRendererDocument(const std::optional<std::filesystem::path>& folder, std::string_view url);

} // namespace orvek

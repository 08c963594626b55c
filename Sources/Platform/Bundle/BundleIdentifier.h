#pragma once

// The identifier of the running application bundle (for example "com.mivoscorp.orvek").
//
// It is fixed when the program is built (CMake cache variable ORVEK_BUNDLE_IDENTIFIER; an empty
// value builds a program without one). Tests replace it with setMainBundleIdentifier() and put
// the built-in value back with resetMainBundleIdentifier(). All functions are thread-safe.

#include <optional>
#include <string>

namespace orvek::platform {

// The identifier of the main bundle, or nothing when the program has none.
[[nodiscard]] std::optional<std::string> mainBundleIdentifier();

// The value fixed at build time, whatever a test set.
[[nodiscard]] std::optional<std::string> builtInBundleIdentifier();

// Replaces the identifier for the rest of the process (nothing = no identifier). For tests.
void setMainBundleIdentifier(std::optional<std::string> identifier);

// Returns to the value fixed at build time.
void resetMainBundleIdentifier();

} // namespace orvek::platform

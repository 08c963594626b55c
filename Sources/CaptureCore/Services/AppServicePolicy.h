#pragma once

// The product's service policy: the minimum version that may record, the latest version, the
// recording and automatic-update switches and a message for the user; with its decisions.
//
// The published document (read by parse) is a JSON object of at most 8192 bytes: "min" or
// "minimumVersion" and "latest" or "latestVersion" (texts; the short name wins when present; a
// version named twice with different texts, or not at all, does not decode), "recordingEnabled"
// and "automaticUpdatesEnabled" (Booleans, true when absent or null) and "message" (text, empty
// when absent or null; at most 500 characters). Both versions must be AppVersions. The stored
// form (toJSON) uses the long names and always writes all five members.
//
// A value; any thread.

#include "Platform/Json/Json.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvek {

struct AppServicePolicy {
    static constexpr std::size_t maximumDocumentBytes = 8192;
    static constexpr std::size_t maximumMessageCharacters = 500;

    std::string latestVersion = "0.0.0";
    std::string minimumVersion = "0.0.0";
    bool recordingEnabled = true;
    bool automaticUpdatesEnabled = true;
    std::string message;

    bool operator==(const AppServicePolicy&) const = default;

    // The default policy, in force until a valid one is loaded or accepted.
    [[nodiscard]] static AppServicePolicy defaultPolicy() { return {}; }

    // The policy of a document, or nothing (size, decoding, versions, message length).
    [[nodiscard]] static std::optional<AppServicePolicy> parse(std::span<const std::uint8_t> bytes);
    [[nodiscard]] static std::optional<AppServicePolicy> parse(std::string_view bytes);

    [[nodiscard]] bool requiresUpdate(std::string_view current) const;
    [[nodiscard]] bool updateAvailable(std::string_view current) const;
    [[nodiscard]] bool blocksRecording(std::string_view current) const;
};

// The stored form: the five long-named members.
[[nodiscard]] platform::Json toJSON(const AppServicePolicy& policy);
// Decodes the document form; throws platform::JsonError ("Missing or conflicting min/latest
// versions" as the detail of a version rule failure, typeMismatch for a member of another type).
void fromJSON(const platform::Json& json, AppServicePolicy& policy);

} // namespace orvek

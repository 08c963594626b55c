#pragma once

// The developer credential file "PrivateAI.json": {"endpoint": the AI endpoint exactly as
// configured, "accessToken": a bearer token of at least 32 bytes without white space}. Read only
// in the development profile, and only when the file is safe to trust: a regular file (never
// through a symbolic link) owned by the real user, without permission bits for group or others,
// of 1 to 8192 bytes, read with one read of exactly its size.
//
// Its place on Linux is the user's data folder (UserDirectories: $XDG_DATA_HOME or
// ~/.local/share) + "Orvek/PrivateAI.json"; it never follows the application-support root's
// environment override. Static; any thread.

#include "Platform/Files/UserDirectories.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvek {

class AIPrivateCredential {
public:
    AIPrivateCredential() = delete;

    static constexpr std::size_t maximumFileBytes = 8192;
    static constexpr std::size_t minimumTokenBytes = 32;

    // The fixed location of the file, or nothing when the system knows no data folder.
    [[nodiscard]] static std::optional<std::filesystem::path> defaultURL(const platform::UserDirectories& directories);

    // The token of the file at `at` when it belongs to `endpoint` and passes every check; never
    // throws and never says why it gave nothing.
    [[nodiscard]] static std::optional<std::string> token(std::string_view endpoint, const std::filesystem::path& at);
};

} // namespace orvek

#pragma once

// Reads a small file that comes from outside the process with bounded memory: the whole file when
// it is a regular file of at most `limit` bytes, otherwise nothing (missing, unreadable, a
// folder, too large, or a read error). Links are followed. Any thread.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace orvek::platform::files {

[[nodiscard]] std::optional<std::string> readBoundedFile(const std::filesystem::path& path, std::size_t limit);

} // namespace orvek::platform::files

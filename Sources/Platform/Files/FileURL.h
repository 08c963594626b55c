#pragma once

// Local files as "file://" URLs and back.
//
// fileURL() writes an absolute path as "file://" followed by the path, every byte outside the
// unreserved characters and "/" percent-encoded, so the text holds no space, control character,
// "?" or "#". localPathOfFileURL() reads a "file:" URL (scheme in any letter case) with an empty
// or "localhost" authority and an absolute path, percent-decoded; it refuses another host, a bad
// escape and an escaped NUL. A query or fragment is refused or dropped, as the caller says: a
// file to open has none, while the document a web page shows may carry one ("index.html#/setup").
//
// Pure; any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvek::platform {

enum class FileURLSuffix { refuse, ignore };

// `path`: absolute.
[[nodiscard]] std::string fileURL(const std::filesystem::path& path);
[[nodiscard]] std::optional<std::filesystem::path> localPathOfFileURL(
    std::string_view url, FileURLSuffix suffix = FileURLSuffix::refuse);

} // namespace orvek::platform

#pragma once

// Small file helpers shared by tests that check what the code under test left on disk.

#include "Platform/Files/FileSystem.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::testing {

// The whole file as text; throws the file layer's error when it cannot be read.
inline std::string readText(const std::filesystem::path& path)
{
    auto bytes = platform::files::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Writes `content` to `path`, replacing what is there.
inline void writeText(const std::filesystem::path& path, std::string_view content)
{
    platform::files::writeFile(path, content, platform::files::WriteOption::plain);
}

// Names in a folder, sorted; empty for a missing folder.
inline std::vector<std::string> listing(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    if (!platform::files::fileExists(folder))
        return names;
    for (const auto& item : platform::files::contentsOfDirectory(folder))
        names.push_back(item.filename().string());
    return names;
}

} // namespace orvek::testing

#include "Platform/Files/UserDirectories.h"

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace orvek::platform {

namespace {

std::optional<std::string> nonEmptyVariable(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || !*value) {
        return std::nullopt;
    }
    return std::string(value);
}

} // namespace

std::optional<std::filesystem::path> SystemUserDirectories::knownHome() const
{
    if (auto home = nonEmptyVariable("HOME")) {
        return std::filesystem::path(*home);
    }
    passwd entry {};
    passwd* result = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result
        && result->pw_dir && *result->pw_dir) {
        return std::filesystem::path(result->pw_dir);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> SystemUserDirectories::applicationSupportDirectory() const
{
    if (auto data = nonEmptyVariable("XDG_DATA_HOME"); data && std::filesystem::path(*data).is_absolute()) {
        return std::filesystem::path(*data);
    }
    if (auto home = knownHome()) {
        return *home / ".local" / "share";
    }
    return std::nullopt;
}

std::filesystem::path SystemUserDirectories::homeDirectory() const
{
    return knownHome().value_or(std::filesystem::path("/"));
}

const SystemUserDirectories& SystemUserDirectories::shared()
{
    static const SystemUserDirectories directories;
    return directories;
}

} // namespace orvek::platform

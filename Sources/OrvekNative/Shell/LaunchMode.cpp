/*
 * Picks the start-up mode by testing the switches in a fixed order and returning at the first that
 * applies.
 */
#include "OrvekNative/Shell/LaunchMode.h"

#include <algorithm>

namespace orvek {

namespace {

// The argument after the first occurrence of `name`; nothing when the switch is absent or last.
std::optional<std::string> switchValue(const std::vector<std::string>& arguments, const char* name)
{
    auto found = std::ranges::find(arguments, name);
    if (found == arguments.end() || std::next(found) == arguments.end()) {
        return std::nullopt;
    }
    // The value is taken as it is, even when it looks like a switch: "--permission-snapshot
    // --electron-helper" selects the permission snapshot with "--electron-helper" as its word.
    return *std::next(found);
}

} // namespace

LaunchMode LaunchMode::choose(const std::vector<std::string>& arguments)
{
    if (auto word = switchValue(arguments, "--permission-snapshot")) {
        return { Kind::permissionSnapshot, std::nullopt, word };
    }
    if (auto path = switchValue(arguments, "--verify-permissions")) {
        return { Kind::permissionVerification, std::nullopt, path };
    }
    if (std::ranges::find(arguments, "--electron-helper") != arguments.end()) {
        return { Kind::electronBackEnd, std::nullopt, std::nullopt };
    }
    // The default kind is already windowApplication, so only the path needs filling in.
    LaunchMode mode;
    mode.snapshotPath = switchValue(arguments, "--snapshot");
    return mode;
}

} // namespace orvek

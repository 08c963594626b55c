#include "OrvekNative/Shell/LaunchMode.h"

#include <algorithm>

namespace orvek {

LaunchMode LaunchMode::choose(const std::vector<std::string>& arguments)
{
    if (std::ranges::find(arguments, "--electron-helper") != arguments.end()) {
        return { Kind::electronBackEnd, std::nullopt };
    }
    LaunchMode mode;
    if (auto snapshot = std::ranges::find(arguments, "--snapshot");
        snapshot != arguments.end() && std::next(snapshot) != arguments.end()) {
        mode.snapshotPath = *std::next(snapshot);
    }
    return mode;
}

} // namespace orvek

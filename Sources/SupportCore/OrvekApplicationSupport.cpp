#include "SupportCore/OrvekApplicationSupport.h"

#include "Platform/Bundle/BundleIdentifier.h"
#include "Platform/Files/FileSystem.h"

#include <mutex>
#include <optional>

namespace orvek {

namespace {

struct ModelsState {
    std::mutex modelLock;
    std::optional<std::filesystem::path> configuredModels;
};

ModelsState& modelsState()
{
    static ModelsState state;
    return state;
}

} // namespace

std::filesystem::path OrvekApplicationSupport::rootURL(
    const platform::UserDirectories& fileManager, const platform::Environment& environment)
{
    if (auto override = environment.find("ORVEK_APP_SUPPORT_PATH");
        override != environment.end() && !override->second.empty()) {
        return platform::files::standardizedPath(override->second);
    }

    std::filesystem::path base;
    if (auto applicationSupport = fileManager.applicationSupportDirectory()) {
        base = *applicationSupport;
    } else {
        base = fileManager.homeDirectory() / "Library" / "Application Support";
    }
    bool development = platform::mainBundleIdentifier() == "com.mivoscorp.orvek.dev";
    std::filesystem::path name = development ? "Orvek Dev/Native" : "Orvek/Native";
    return platform::files::standardizedPath(base / name);
}

std::filesystem::path OrvekApplicationSupport::modelsURL()
{
    auto& state = modelsState();
    std::lock_guard lock(state.modelLock);
    if (state.configuredModels) {
        return *state.configuredModels;
    }
    return rootURL(platform::SystemUserDirectories::shared(), platform::processEnvironment()) / "Models";
}

void OrvekApplicationSupport::configureModels(std::filesystem::path url)
{
    auto& state = modelsState();
    std::lock_guard lock(state.modelLock);
    state.configuredModels = std::move(url);
}

} // namespace orvek

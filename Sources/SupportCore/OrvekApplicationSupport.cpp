/*
 * Resolves the support root on each call and keeps one process-wide override for the models
 * folder, which takes precedence over the path derived from the root.
 */
#include "SupportCore/OrvekApplicationSupport.h"

#include "Platform/Files/ApplicationSupportRoot.h"

#include <mutex>
#include <optional>

namespace orvek {

namespace {

struct ModelsState {
    std::mutex modelLock;
    std::optional<std::filesystem::path> configuredModels;
};

// Built on first use, so calls made during static initialization elsewhere find it ready.
ModelsState& modelsState()
{
    static ModelsState state;
    return state;
}

} // namespace

std::filesystem::path OrvekApplicationSupport::rootURL(
    const platform::UserDirectories& fileManager, const platform::Environment& environment)
{
    return platform::applicationSupportRoot(fileManager, environment);
}

std::filesystem::path OrvekApplicationSupport::modelsURL()
{
    auto& state = modelsState();
    // Held while the path is copied out, so a concurrent configureModels() cannot change it
    // halfway.
    std::lock_guard lock(state.modelLock);
    // Tests whether a path was given, not its content: an empty configured path is returned as it
    // is.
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

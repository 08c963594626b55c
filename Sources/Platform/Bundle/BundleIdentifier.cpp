#include "Platform/Bundle/BundleIdentifier.h"

#include <mutex>

#ifndef ORVEK_BUNDLE_IDENTIFIER
#error "ORVEK_BUNDLE_IDENTIFIER must be defined by the build"
#endif

namespace orvek::platform {

namespace {

struct Replacement {
    std::mutex mutex;
    bool replaced = false;
    std::optional<std::string> identifier;
};

Replacement& identifierReplacement()
{
    static Replacement state;
    return state;
}

} // namespace

std::optional<std::string> builtInBundleIdentifier()
{
    std::string identifier = ORVEK_BUNDLE_IDENTIFIER;
    if (identifier.empty()) {
        return std::nullopt;
    }
    return identifier;
}

std::optional<std::string> mainBundleIdentifier()
{
    auto& state = identifierReplacement();
    std::lock_guard lock(state.mutex);
    return state.replaced ? state.identifier : builtInBundleIdentifier();
}

void setMainBundleIdentifier(std::optional<std::string> identifier)
{
    auto& state = identifierReplacement();
    std::lock_guard lock(state.mutex);
    state.replaced = true;
    state.identifier = std::move(identifier);
}

void resetMainBundleIdentifier()
{
    auto& state = identifierReplacement();
    std::lock_guard lock(state.mutex);
    state.replaced = false;
    state.identifier.reset();
}

} // namespace orvek::platform

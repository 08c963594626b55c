#pragma once

// The app model's dependencies for a test of its real windows: a session store and a bundle in a
// test folder, preferences in memory, an empty environment, and "--snapshot-home" (the main view
// at once, without the splash's web surface), over the test's application windows.

#include "OrvekNative/App/AppModel.h"
#include "CaptureCore/Session/SessionStore.h"
#include "Platform/Bundle/Bundle.h"
#include "Platform/Preferences/Preferences.h"
#include "Platform/UI/Panel.h"

#include <filesystem>
#include <memory>

namespace orvek::testing {

inline AppModel::Dependencies snapshotHomeDependencies(
    const std::filesystem::path& folder, std::shared_ptr<platform::ApplicationWindows> windows)
{
    AppModel::Dependencies dependencies;
    dependencies.store = std::make_shared<SessionStore>(folder / "Sessions");
    dependencies.preferences = std::make_shared<platform::MemoryPreferences>();
    dependencies.bundle = platform::Bundle(folder / "Orvek.app", platform::Json::object());
    dependencies.environment = platform::Environment {};
    dependencies.arguments = { "/opt/Orvek/OrvekNative", "--snapshot-home" };
    dependencies.windows = std::move(windows);
    return dependencies;
}

} // namespace orvek::testing

#pragma once

// What the permission bridge's C functions ask (NativePermissionBridge.h): the permission store,
// the workspace and the screen whose window list the window functions read.
//
// The process starts with NativePermissionHost::process(): the process's permission store, the
// shared workspace and no screen (the window functions then find no window list). The application
// installs its screen capture once it has one; tests install models. Installing a host forgets
// the bridge's change tokens, so the next QZConsumePermissionChange registers with the new store.
//
// Executors: any thread (one mutex); install before the bridge's functions run on other threads.

#include "Platform/Permissions/PermissionStore.h"
#include "Platform/Screen/ScreenCapture.h"
#include "Platform/Workspace/Workspace.h"

#include <memory>

namespace orvek {

struct NativePermissionHost {
    std::shared_ptr<platform::PermissionStore> store; // never null
    std::shared_ptr<platform::Workspace> workspace; // never null
    std::shared_ptr<const platform::ScreenCapture> screen; // null: no window list

    [[nodiscard]] static NativePermissionHost process();
};

void installNativePermissionHost(NativePermissionHost host);
[[nodiscard]] NativePermissionHost nativePermissionHost();

} // namespace orvek

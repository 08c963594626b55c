#pragma once

// What the permission tests share: the permission bridge's host on a memory store the test
// scripts, the probe stub child, and running one coroutine to its end under the test scheduler.

#include "NativePermissionBridge/NativePermissionHost.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/Permissions/PermissionStore.h"
#include "Platform/Workspace/WorkspaceModel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace orvek::testing {

inline const std::filesystem::path permissionProbeStub = ORVEK_PROBE_STUB;

// Installs a host on a memory store for the life of the object.
struct PermissionHost {
    std::shared_ptr<platform::PermissionStore> store = platform::PermissionStore::memory();

    PermissionHost() { installNativePermissionHost({ store, std::make_shared<platform::WorkspaceModel>(), nullptr }); }
    ~PermissionHost() { installNativePermissionHost(NativePermissionHost::process()); }

    // The microphone as undecided: no database answer, the status "not-determined".
    void setMicrophoneUndecided()
    {
        store->setRecord(platform::StoredPermission::microphone, { 2, "not-determined", {} });
    }
};

// Runs `work` on the main loop until it ends (advancing virtual time as needed) and hands back
// the finished task.
template <typename T, typename Work>
platform::Task<T> runToEnd(platform::TestScheduler& scheduler, Work work)
{
    auto task = platform::Task<T>::spawn(platform::mainExecutor(), std::move(work));
    scheduler.runUntilIdle();
    for (int step = 0; step < 1000 && !task.isFinished(); ++step) {
        scheduler.advance(std::chrono::seconds(1));
    }
    EXPECT_TRUE(task.isFinished());
    return task;
}

} // namespace orvek::testing

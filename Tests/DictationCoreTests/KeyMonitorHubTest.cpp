/*
 * Checks that the hub gives out global key and mouse-down monitors by the listenEvent grant in the
 * permission store, while a local key monitor is made without it.
 */
#include "DictationCore/Shortcuts/KeyMonitorHub.h"

#include <gtest/gtest.h>

using namespace orvek;

TEST(KeyMonitorHubTest, ListenEventAccessIsTheStoresListenEventKind)
{
    auto store = platform::PermissionStore::memory();
    auto hub = std::make_shared<KeyMonitorHub>(store);
    auto keyMonitor = [&hub](KeyMonitorHub::Scope scope) { return hub->addKeyMonitor(scope, [](const auto&) {}); };
    EXPECT_TRUE(keyMonitor(KeyMonitorHub::Scope::global));

    store->setGranted(platform::StoredPermission::listenEvent, false);
    EXPECT_FALSE(keyMonitor(KeyMonitorHub::Scope::global));
    EXPECT_FALSE(hub->addMouseDownMonitor(KeyMonitorHub::Scope::global, [] {}));
    // Local monitors do not need it.
    EXPECT_TRUE(keyMonitor(KeyMonitorHub::Scope::local));

    // Setting access through the hub writes to the store it was built on, so the two cannot
    // disagree.
    hub->setListenEventAccess(true);
    EXPECT_TRUE(store->isGranted(platform::StoredPermission::listenEvent));
    EXPECT_TRUE(keyMonitor(KeyMonitorHub::Scope::global));
}

/*
 * Registers local and global event monitors with a model and delivers events to it by hand, either
 * as the application's own or as another application's. Own events go through the local monitors
 * as a chain, each receiving what the one before returned, and the delivery returns the final
 * event or nothing. Other applications' events go to the global monitors, as long as listen-event
 * access is granted. The callbacks write to a log, and its order is what the tests compare.
 */
#include "Platform/Events/EventMonitorsModel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace orvek::platform;

namespace {

// Mouse events leave out the characters, which then stay empty as an optional rather than as an
// empty string.
ApplicationEvent monitorsEvent(ApplicationEventType type, std::optional<std::string> characters = std::nullopt)
{
    ApplicationEvent event;
    event.type = type;
    event.charactersIgnoringModifiers = std::move(characters);
    return event;
}

const ApplicationEvent monitorsKeyDown = monitorsEvent(ApplicationEventType::keyDown, "a");
const ApplicationEvent monitorsMouseDown = monitorsEvent(ApplicationEventType::rightMouseDown);
const ApplicationEvent monitorsOtherMouseDown = monitorsEvent(ApplicationEventType::otherMouseDown);

} // namespace

TEST(EventMonitorsTest, MasksAndScopesChooseWhoSeesAnEventAndGlobalOnesNeedListenEventAccess)
{
    // Each mask sets the bit numbered by its event type: key down and up are bits 10 and 11, left
    // and right mouse down bits 1 and 3, flags changed bit 12. Any mouse down adds bit 25 for the
    // other buttons.
    EXPECT_EQ(EventMonitorMask::keys, 0xC00u);
    EXPECT_EQ(EventMonitorMask::leftAndRightMouseDown, 0xAu);
    EXPECT_EQ(EventMonitorMask::flagsChanged, 0x1000u);
    EXPECT_EQ(EventMonitorMask::anyMouseDown, 0x200000Au);

    EventMonitorsModel monitors;
    std::vector<std::string> seen;
    // The inner callback copies the name, since the parameter is gone once the factory returns.
    // The log is held by reference and must outlive the deliveries.
    auto global = [&seen](const char* name) {
        return [&seen, name](const ApplicationEvent&) { seen.push_back(name); };
    };
    // Local callbacks must also answer. Returning the event unchanged lets it travel on.
    auto local = [&seen](const char* name) {
        return [&seen, name](const ApplicationEvent& event) {
            seen.push_back(name);
            return std::optional<ApplicationEvent>(event);
        };
    };
    (void)monitors.addGlobalMonitor(EventMonitorMask::keys, global("global keys"));
    (void)monitors.addGlobalMonitor(EventMonitorMask::anyMouseDown, global("global clicks"));
    (void)monitors.addLocalMonitor(EventMonitorMask::keys, local("local keys"));
    (void)monitors.addLocalMonitor(EventMonitorMask::leftAndRightMouseDown, local("local clicks"));

    EXPECT_EQ(monitors.deliverToApplication(monitorsKeyDown), monitorsKeyDown);
    // The local click mask covers left and right buttons but not the others, and global monitors
    // do not see the application's own events, so this adds nothing to the log.
    monitors.deliverToApplication(monitorsOtherMouseDown);
    monitors.deliverToOtherApplication(monitorsKeyDown);
    monitors.deliverToOtherApplication(monitorsOtherMouseDown);
    // The first entry is from the application's own key down, the other two from the events of
    // another application.
    EXPECT_EQ(seen, (std::vector<std::string> { "local keys", "global keys", "global clicks" }));

    // Without listen-event access other applications' events reach no monitor; the application's
    // own still do.
    seen.clear();
    EXPECT_TRUE(monitors.preflightListenEventAccess());
    // Access is withdrawn after the monitors were added, so it has to be looked up at delivery and
    // not just at registration.
    monitors.permissions()->setGranted(StoredPermission::listenEvent, false);
    EXPECT_FALSE(monitors.preflightListenEventAccess());
    monitors.deliverToOtherApplication(monitorsMouseDown);
    monitors.deliverToApplication(monitorsMouseDown);
    EXPECT_EQ(seen, (std::vector<std::string> { "local clicks" }));
    // Losing access silences the global monitors but does not unregister them.
    EXPECT_EQ(monitors.monitorCount(), 4u);
    EXPECT_EQ(monitors.globalMonitorCount(), 2u);
}

TEST(EventMonitorsTest, LocalMonitorsPassChangeOrDropTheEventInTheOrderTheyWereAdded)
{
    EventMonitorsModel monitors;
    std::vector<std::string> seen;
    (void)monitors.addLocalMonitor(EventMonitorMask::keys, [&seen](const ApplicationEvent& event) {
        seen.push_back("first " + event.charactersIgnoringModifiers.value_or(""));
        // The event arrives as const, so a change is made on a copy and handed on through the
        // return value.
        auto changed = event;
        changed.charactersIgnoringModifiers = "b";
        return std::optional<ApplicationEvent>(changed);
    });
    auto dropping = monitors.addLocalMonitor(EventMonitorMask::keys, [&seen](const ApplicationEvent& event) {
        seen.push_back("second " + event.charactersIgnoringModifiers.value_or(""));
        // An empty optional drops the event: later monitors are not called and the application
        // does not receive it.
        return std::optional<ApplicationEvent>();
    });
    (void)monitors.addLocalMonitor(EventMonitorMask::keys, [&seen](const ApplicationEvent& event) {
        seen.push_back("third");
        return std::optional<ApplicationEvent>(event);
    });

    EXPECT_EQ(monitors.deliverToApplication(monitorsKeyDown), std::nullopt);
    // The second monitor already sees "b", written by the first. The third has no entry because
    // the second ended the chain.
    EXPECT_EQ(seen, (std::vector<std::string> { "first a", "second b" }));

    seen.clear();
    monitors.removeMonitor(dropping);
    monitors.removeMonitor(dropping); // a second removal does nothing
    auto received = monitors.deliverToApplication(monitorsKeyDown);
    ASSERT_TRUE(received);
    // With the dropping monitor gone, the change made by the first monitor reaches the
    // application.
    EXPECT_EQ(received->charactersIgnoringModifiers, "b");
    EXPECT_EQ(seen, (std::vector<std::string> { "first a", "third" }));
}

TEST(EventMonitorsTest, AMonitorRemovedDuringDeliveryIsNotCalledAndOneAddedWaitsForTheNextEvent)
{
    auto monitors = std::make_shared<EventMonitorsModel>();
    std::vector<std::string> seen;
    // Assigned only after the first monitor is registered. That callback captures it by reference,
    // so it reads the real token by the time an event is delivered.
    EventMonitorToken later;
    std::optional<EventMonitorToken> added;
    (void)monitors->addGlobalMonitor(EventMonitorMask::anyMouseDown, [&](const ApplicationEvent&) {
        seen.push_back("first");
        monitors->removeMonitor(later);
        // Adds a monitor on the first call only. Without the check every event would add another
        // and the second log would not end after one "added".
        if (!added)
            added = monitors->addGlobalMonitor(
                EventMonitorMask::anyMouseDown, [&seen](const ApplicationEvent&) { seen.push_back("added"); });
    });
    later = monitors->addGlobalMonitor(
        EventMonitorMask::anyMouseDown, [&seen](const ApplicationEvent&) { seen.push_back("later"); });

    monitors->deliverToOtherApplication(monitorsMouseDown);
    // "later" was registered when delivery began but is removed before its turn, and "added" did
    // not exist when delivery began. Neither is called.
    EXPECT_EQ(seen, (std::vector<std::string> { "first" }));
    monitors->deliverToOtherApplication(monitorsMouseDown);
    // The second event reaches the monitor added during the first one, after the older monitor.
    EXPECT_EQ(seen, (std::vector<std::string> { "first", "first", "added" }));
}

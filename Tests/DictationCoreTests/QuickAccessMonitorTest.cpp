/*
 * Checks how a quick-access monitor turns application events into key dictionaries and click
 * callbacks, and how its lifetime governs the monitors it registers. Tests create the monitor on a
 * shared event-monitor model, deliver events as coming from this application or another one, then
 * compare what the callbacks recorded. Permission has to be set before creation, because the set
 * of registered monitors is fixed at that point. Dropping the last reference to the monitor takes
 * its registrations off the model, even in the middle of a delivery.
 */
#include "DictationCore/Shortcuts/KeyMonitors.h"
#include "Platform/Events/EventMonitorsModel.h"
#include "Platform/Events/ModifierFlags.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace orvek;
using platform::ApplicationEvent;
using platform::ApplicationEventType;
using platform::Json;
using platform::ModifierFlags;

namespace {

ApplicationEvent quickAccessKey(ApplicationEventType type, std::uint16_t keyCode, std::uint64_t flags,
    std::optional<std::string> characters, bool isRepeat = false)
{
    ApplicationEvent event;
    event.type = type;
    event.keyCode = keyCode;
    event.flags = flags;
    event.charactersIgnoringModifiers = std::move(characters);
    event.isRepeat = isRepeat;
    return event;
}

// A quick-access monitor on an event-monitor model, with every key and click recorded.
struct QuickAccessHarness {
    // Both callbacks capture the harness by address, so it must stay in place and outlive the
    // monitor. Tests declare the harness first, which makes the monitor go away before it.
    std::shared_ptr<QuickAccessMonitor> make(bool forwardKeys)
    {
        return QuickAccessMonitor::create(
            monitors, [this](const Json& key) { keys.push_back(key); }, [this] { ++clicks; }, forwardKeys);
    }

    std::shared_ptr<platform::EventMonitorsModel> monitors = std::make_shared<platform::EventMonitorsModel>();
    std::vector<Json> keys;
    int clicks = 0;
};

} // namespace

TEST(QuickAccessMonitorTest, KeyEventsBecomeDictionariesWithReadableNamesAndOrderedModifiers)
{
    QuickAccessHarness harness;
    auto monitor = harness.make(true);
    const auto down = ApplicationEventType::keyDown;
    harness.monitors->deliverToApplication(quickAccessKey(down, 124, 0, "\uF703"));
    harness.monitors->deliverToApplication(quickAccessKey(down, 124, 0, "\uF703", true));
    // Caps lock is held here but must not appear among the modifiers, and the typed "A" must come
    // out as "a".
    harness.monitors->deliverToApplication(
        quickAccessKey(down, 0, ModifierFlags::shift | ModifierFlags::command | ModifierFlags::capsLock, "A"));
    // Flags are bits and carry no order, so the expected list fixes one: command, shift, option,
    // control.
    harness.monitors->deliverToApplication(quickAccessKey(ApplicationEventType::keyUp, 0,
        ModifierFlags::control | ModifierFlags::option | ModifierFlags::shift | ModifierFlags::command, "a"));
    Json right = { { "key", "right" }, { "keyCode", 124 }, { "phase", "holdStart" }, { "isRepeat", false },
        { "windowIdentifier", "quickAccess" }, { "modifiers", Json::array() } };
    auto repeated = right;
    repeated["isRepeat"] = true;
    Json shiftCommandA = { { "key", "a" }, { "keyCode", 0 }, { "phase", "holdStart" }, { "isRepeat", false },
        { "windowIdentifier", "quickAccess" }, { "modifiers", { "command", "shift" } } };
    auto release = shiftCommandA;
    // A key-up event differs from the key-down only in its phase and modifiers; isRepeat stays
    // present and false.
    release["phase"] = "holdEnd";
    release["modifiers"] = { "command", "shift", "option", "control" };
    EXPECT_EQ(harness.keys, (std::vector<Json> { right, repeated, shiftCommandA, release }));

    struct Case {
        std::uint16_t keyCode;
        std::optional<std::string> characters;
        const char* key;
    };
    // Named keys get their name from the key code: 36 gives "return" although its character is
    // "\r", and 117 needs no character. Other keys use the character in lower case, beyond ASCII
    // too, so É becomes é. A code with neither a name nor a character becomes "unknown".
    const Case cases[] = { { 36, "\r", "return" }, { 48, "\t", "tab" }, { 49, " ", "space" }, { 51, "\x7f", "delete" },
        { 53, "\x1b", "esc" }, { 117, std::nullopt, "forwardDelete" }, { 123, std::nullopt, "left" },
        { 125, std::nullopt, "down" }, { 126, std::nullopt, "up" }, { 8, "C", "c" }, { 18, "!", "!" },
        { 10, "\u00C9", "\u00E9" }, { 105, std::nullopt, "unknown" } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(QuickAccessMonitor::keyDictionary(quickAccessKey(down, c.keyCode, 0, c.characters)).at("key"), c.key);
    }
}

TEST(QuickAccessMonitorTest, WithoutListenEventAccessOnlyTheLocalMonitorsExist)
{
    struct Case {
        bool forwardKeys;
        bool listens;
        std::size_t monitors;
        int keys; // of one key typed here and one elsewhere
        int clicks; // of one click here and one elsewhere
    };
    // Keys and clicks each need a local monitor, plus a global one when listening is allowed: 2 x
    // 2 = 4 with both, 2 without access. Without key forwarding only the click monitors remain, 2
    // or 1.
    const Case cases[] = { { true, true, 4, 2, 2 }, { true, false, 2, 1, 1 }, { false, true, 2, 0, 2 },
        { false, false, 1, 0, 1 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "forwardKeys " << c.forwardKeys << ", listens " << c.listens);
        QuickAccessHarness harness;
        harness.monitors->permissions()->setGranted(platform::StoredPermission::listenEvent, c.listens);
        auto monitor = harness.make(c.forwardKeys);
        EXPECT_EQ(monitor->monitors().size(), c.monitors);
        EXPECT_EQ(harness.monitors->monitorCount(), c.monitors);

        auto key = quickAccessKey(ApplicationEventType::keyDown, 0, 0, "a");
        auto click = quickAccessKey(ApplicationEventType::leftMouseDown, 0, 0, std::nullopt);
        // Getting the same event back shows that the local monitor observes without consuming or
        // changing it.
        EXPECT_EQ(harness.monitors->deliverToApplication(key), key) << "the focused window still gets it";
        EXPECT_EQ(harness.monitors->deliverToApplication(click), click);
        // Access granted later does not add the global monitors.
        harness.monitors->permissions()->setGranted(platform::StoredPermission::listenEvent, true);
        harness.monitors->deliverToOtherApplication(key);
        harness.monitors->deliverToOtherApplication(click);
        EXPECT_EQ(harness.keys.size(), static_cast<std::size_t>(c.keys));
        EXPECT_EQ(harness.clicks, c.clicks);

        // This is the only reference, so the reset destroys the monitor, and the count shows that
        // it unregistered what it had added.
        monitor.reset();
        EXPECT_EQ(harness.monitors->monitorCount(), 0u);
    }
}

TEST(QuickAccessMonitorTest, TeardownDuringDeliveryLeavesTheHandlersSilent)
{
    QuickAccessHarness harness;
    std::shared_ptr<QuickAccessMonitor> monitor;
    // A monitor added before the quick-access one drops it in the middle of a delivery: its own
    // local monitors are not called for the rest of that event, nor for later ones.
    auto dropper = harness.monitors->addLocalMonitor(
        platform::EventMonitorMask::keys | platform::EventMonitorMask::leftAndRightMouseDown,
        [&monitor](const ApplicationEvent& event) {
            // The reset happens while the model is still going through its monitors for this
            // event.
            monitor.reset();
            // The event is passed on, so the silence checked below comes from the teardown and not
            // from a swallowed event.
            return std::optional<ApplicationEvent>(event);
        });
    // Created after the dropper, so its local monitors come later in the delivery that destroys
    // it.
    monitor = harness.make(true);
    harness.monitors->deliverToApplication(quickAccessKey(ApplicationEventType::keyDown, 0, 0, "a"));
    harness.monitors->deliverToApplication(quickAccessKey(ApplicationEventType::leftMouseDown, 0, 0, std::nullopt));
    EXPECT_TRUE(harness.keys.empty());
    EXPECT_EQ(harness.clicks, 0);
    // Only the dropper is removed by hand; a count of zero afterwards proves the quick-access
    // monitors had already gone.
    harness.monitors->removeMonitor(dropper);
    EXPECT_EQ(harness.monitors->monitorCount(), 0u);

    // The key callback may drop the monitor that calls it.
    harness.monitors = std::make_shared<platform::EventMonitorsModel>();
    monitor = QuickAccessMonitor::create(
        harness.monitors, [&monitor, &harness](const Json& key) {
            // Recording comes before the reset, because dropping the monitor may destroy this
            // closure and its captures while it runs.
            harness.keys.push_back(key);
            monitor.reset();
        },
        {}, true);
    harness.monitors->deliverToOtherApplication(quickAccessKey(ApplicationEventType::keyDown, 0, 0, "a"));
    // The second key finds no monitor left, so the recorded count stays at one.
    harness.monitors->deliverToOtherApplication(quickAccessKey(ApplicationEventType::keyDown, 0, 0, "a"));
    EXPECT_EQ(harness.keys.size(), 1u);
    EXPECT_EQ(harness.monitors->monitorCount(), 0u);
}

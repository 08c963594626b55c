/*
 * Checks what happens to keys while the user is editing a shortcut, both with and without an event
 * tap. With accessibility trust the hold monitor records modifier presses and withholds them from
 * applications; without it a local monitor records only this application's modifier changes and
 * lets them through. In both cases setEditing(true, callback) starts the stream of recording
 * events and setEditing(false, {}) ends it. The tests compare the full sequence of events, so an
 * extra or missing one fails.
 */
#include "Platform/Events/ModifierFlags.h"
#include "ShortcutControllerTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace orvek;
using namespace std::chrono_literals;
using platform::ApplicationEvent;
using platform::ApplicationEventType;
using platform::Json;

namespace {

constexpr std::uint16_t editingLeftOption = 58;
constexpr std::uint16_t editingRightShift = 60;

// Builds the expected event, for example shortcutId "__shortcutRecording:AltLeft" with phase
// "holdStart". The whole object is compared, so a field added to the real event has to be added
// here.
Json recordingEvent(const char* key, const char* phase, const char* modifier, const char* side)
{
    return { { "shortcutId", std::string("__shortcutRecording:") + key }, { "phase", phase },
        { "modifier", modifier }, { "side", side } };
}

// The flags describe the state after the change: the key's modifier being set means a press, and 0
// means it was released.
ApplicationEvent modifierChange(std::uint16_t keyCode, std::uint64_t flags)
{
    ApplicationEvent event;
    event.type = ApplicationEventType::flagsChanged;
    event.keyCode = keyCode;
    event.flags = flags;
    return event;
}

} // namespace

TEST(ShortcutEditingTest, WithATapShortcutsAreInertAndModifierKeysAreRecordedAndWithheld)
{
    ShortcutControllerHarness harness;
    auto controller = harness.make();
    controller->start();
    // Capture is enabled so that the empty trigger list at the end is owed to editing, not to
    // capture being off.
    controller->setCaptureEnabled(true);
    std::vector<Json> recorded;
    controller->setEditing(true, [&recorded](const Json& event) { recorded.push_back(event); });
    EXPECT_FALSE(controller->hasLocalMonitor());

    // The hot key stays registered and the press is still taken, but it must not fire record.
    EXPECT_TRUE(harness.hotKeys->press(8, platform::HotKeyModifiers::control | platform::HotKeyModifiers::shift));
    EXPECT_FALSE(harness.eventTaps->press(editingLeftOption)) << "withheld from every application";
    harness.scheduler.advance(500ms);
    EXPECT_FALSE(harness.eventTaps->release(editingLeftOption));
    EXPECT_FALSE(harness.eventTaps->press(56)); // left Shift, then right Shift with it held
    EXPECT_FALSE(harness.eventTaps->press(editingRightShift));
    harness.scheduler.advance(1s);
    // The half second of holding adds no repeated start. Right Shift gets its own start although
    // left Shift is still down, and neither has an end yet because the releases come after this
    // check.
    EXPECT_EQ(recorded,
        (std::vector<Json> { recordingEvent("AltLeft", "holdStart", "option", "left"),
            recordingEvent("AltLeft", "holdEnd", "option", "left"),
            recordingEvent("ShiftLeft", "holdStart", "shift", "left"),
            recordingEvent("ShiftRight", "holdStart", "shift", "right") }));
    // Both keys go up before editing ends, so no held key carries over into the normal watching
    // below.
    harness.eventTaps->release(editingRightShift);
    harness.eventTaps->release(56);
    EXPECT_TRUE(harness.triggers.empty());
    EXPECT_TRUE(harness.drawPhases.empty());

    // Editing ends: the bindings are watched again and the events stop.
    controller->setEditing(false, {});
    recorded.clear();
    harness.eventTaps->press(editingLeftOption);
    harness.scheduler.advance(400ms);
    // Outside editing the release passes through to applications again, and 400 ms of holding is
    // enough for draw to report its start.
    EXPECT_TRUE(harness.eventTaps->release(editingLeftOption));
    EXPECT_EQ(harness.drawPhases, (std::vector<std::string> { "holdStart", "holdEnd" }));
    EXPECT_TRUE(recorded.empty());
}

TEST(ShortcutEditingTest, WithoutATapOnlyTheApplicationsOwnModifierChangesAreRecorded)
{
    ShortcutControllerHarness harness(false);
    auto controller = harness.make();
    controller->start();
    std::vector<Json> recorded;
    controller->setEditing(true, [&recorded](const Json& event) { recorded.push_back(event); });
    EXPECT_FALSE(controller->monitor());
    EXPECT_TRUE(controller->hasLocalMonitor());

    using platform::ModifierFlags;
    // Caps Lock is on as well, which must not hide the Option press or appear as an event of its
    // own.
    auto press = modifierChange(editingLeftOption, ModifierFlags::option | ModifierFlags::capsLock);
    EXPECT_EQ(harness.eventMonitors->deliverToApplication(press), press) << "not withheld";
    // This right Shift press goes to another application and so leaves no entry in the expected
    // list.
    harness.eventMonitors->deliverToOtherApplication(modifierChange(editingRightShift, ModifierFlags::shift));
    harness.eventMonitors->deliverToApplication(modifierChange(editingLeftOption, 0));
    EXPECT_EQ(recorded,
        (std::vector<Json> { recordingEvent("AltLeft", "holdStart", "option", "left"),
            recordingEvent("AltLeft", "holdEnd", "option", "left") }));

    controller->setEditing(false, {});
    EXPECT_FALSE(controller->hasLocalMonitor());
    EXPECT_EQ(harness.eventMonitors->monitorCount(), 0u);

    // The editing callback may end editing while the local monitor works on the recording state.
    controller->setEditing(true, [&controller, &recorded](const Json& event) {
        recorded.push_back(event);
        controller->setEditing(false, {});
    });
    recorded.clear();
    harness.eventMonitors->deliverToApplication(modifierChange(editingRightShift, ModifierFlags::shift));
    harness.eventMonitors->deliverToApplication(modifierChange(editingRightShift, 0));
    // Only the press is recorded: the first event ended editing, so the local monitor was already
    // gone when the release arrived.
    EXPECT_EQ(recorded, (std::vector<Json> { recordingEvent("ShiftRight", "holdStart", "shift", "right") }));
    EXPECT_EQ(harness.eventMonitors->monitorCount(), 0u);

    // Trusted by now, editing uses the hold monitor instead.
    harness.trust->setTrusted(true);
    // Trust is picked up when editing begins, with no activation notification needed in between.
    controller->setEditing(true, {});
    EXPECT_TRUE(controller->monitor());
    EXPECT_FALSE(controller->hasLocalMonitor());
    controller->setEditing(false, {});
}

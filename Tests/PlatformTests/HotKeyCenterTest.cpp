/*
 * Exercises the hot key model through handlers that record each call as "name:id" in one shared
 * list. A test installs handlers, registers a combination, then presses it or delivers an event
 * directly, and compares the list with the expected order. Delivery starts at the newest handler
 * and moves to an older one only while the answer is hotKeyEventNotHandled. Each handler's answer
 * and reaction can be changed between deliveries, which is how the tests steer propagation and
 * removal.
 */
#include "Platform/Events/HotKeyCenterModel.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace orvek::platform;

namespace {

// A handler's user data: its name, its answer, and the calls all handlers share.
struct RecordingHotKeyHandler {
    std::string name;
    HotKeyStatus answer = hotKeyNoError;
    // Must be set before the first delivery, because the callback dereferences it unchecked.
    std::vector<std::string>* calls = nullptr;
    std::function<void(HotKeyCenter&)> reaction {};

    static HotKeyStatus callback(HotKeyCenter& center, const HotKeyEvent* event, void* userData)
    {
        // The user data is the handler's own address, so the handler must stay alive and in place
        // while the center can still call it.
        auto& handler = *static_cast<RecordingHotKeyHandler*>(userData);
        std::string id = "none";
        // Keeps two cases apart in the record: no event at all gives "none", an event without a
        // readable id gives "unreadable".
        if (event) {
            auto read = readHotKeyID(*event);
            id = read ? std::to_string(read->id) : "unreadable";
        }
        handler.calls->push_back(handler.name + ":" + id);
        // Runs after the call is recorded, so a reaction that removes handlers can't hide that
        // this one was reached.
        if (handler.reaction)
            handler.reaction(center);
        return handler.answer;
    }
};

HotKeyHandlerReference installHotKeyHandler(HotKeyCenterModel& center, RecordingHotKeyHandler& handler)
{
    std::optional<HotKeyHandlerReference> reference;
    EXPECT_EQ(center.installHandler(&RecordingHotKeyHandler::callback, &handler, reference), hotKeyNoError);
    EXPECT_TRUE(reference);
    // The expectations above don't stop the test, so an empty reference falls back to a default
    // one instead of being dereferenced.
    return reference.value_or(HotKeyHandlerReference {});
}

constexpr std::uint16_t keyC = 8;
constexpr std::uint32_t controlShift = HotKeyModifiers::control | HotKeyModifiers::shift;
constexpr HotKeyID recordID { fourCharacterCode("QZHK"), 1 };

} // namespace

TEST(HotKeyCenterTest, PressOfARegisteredCombinationReachesTheNewestHandlerFirst)
{
    HotKeyCenterModel center;
    std::vector<std::string> calls;
    RecordingHotKeyHandler older { "older", hotKeyNoError, &calls };
    RecordingHotKeyHandler newer { "newer", hotKeyEventNotHandled, &calls };
    installHotKeyHandler(center, older);
    installHotKeyHandler(center, newer);

    auto registration = center.registerHotKey(keyC, controlShift, recordID);
    ASSERT_EQ(registration.status, hotKeyNoError);
    ASSERT_TRUE(registration.reference);
    // The characters are packed first to last from the high byte: Q 0x51, Z 0x5A, H 0x48, K 0x4B.
    EXPECT_EQ(fourCharacterCode("QZHK"), 0x515A484Bu);

    // Modifiers must match exactly: control alone doesn't trigger control plus shift.
    EXPECT_FALSE(center.press(keyC, HotKeyModifiers::control));
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(center.press(keyC, controlShift));
    // The newer one did not handle it, so it went on to the older one.
    EXPECT_EQ(calls, (std::vector<std::string> { "newer:1", "older:1" }));

    calls.clear();
    // Now the newer handler claims the press, so the older one must not be called.
    newer.answer = hotKeyNoError;
    center.press(keyC, controlShift);
    EXPECT_EQ(calls, (std::vector<std::string> { "newer:1" }));

    EXPECT_EQ(center.unregisterHotKey(*registration.reference), hotKeyNoError);
    EXPECT_EQ(center.unregisterHotKey(*registration.reference), hotKeyParameterNotFound);
    EXPECT_FALSE(center.press(keyC, controlShift));
    EXPECT_TRUE(center.registrations().empty());
}

TEST(HotKeyCenterTest, RefusedRegistrationsAnswerTheirStatusAndNoReference)
{
    struct Case {
        const char* name;
        std::function<void(HotKeyCenterModel&)> arrange;
        HotKeyStatus status;
    };
    // The last case reports hotKeyNoError yet gives no reference, so a caller has to check both.
    const std::vector<Case> cases {
        { "held by another registration",
            [](HotKeyCenterModel& center) {
                (void)center.registerHotKey(keyC, controlShift, { 0, 7 });
            },
            hotKeyExists },
        { "reserved by the system", [](HotKeyCenterModel& center) { center.reserve(keyC, controlShift); },
            hotKeyInvalid },
        { "no reference", [](HotKeyCenterModel& center) { center.failWithoutReference(true); },
            hotKeyNoError },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        HotKeyCenterModel center;
        testCase.arrange(center);
        // Taken after the arrangement, since the first case already holds a registration; a
        // refusal must leave the list as it was.
        auto before = center.registrations();
        auto registration = center.registerHotKey(keyC, controlShift, recordID);
        EXPECT_EQ(registration.status, testCase.status);
        EXPECT_FALSE(registration.reference);
        EXPECT_EQ(center.registrations(), before);
        // Another combination is still free.
        center.failWithoutReference(false);
        EXPECT_TRUE(center.registerHotKey(keyC, HotKeyModifiers::command, recordID).reference);
    }
}

TEST(HotKeyCenterTest, DeliversMissingEventsAndIdsAndStopsCallingRemovedHandlers)
{
    HotKeyCenterModel center;
    std::vector<std::string> calls;
    RecordingHotKeyHandler first { "first", hotKeyNoError, &calls };
    RecordingHotKeyHandler second { "second", hotKeyEventNotHandled, &calls };
    auto firstReference = installHotKeyHandler(center, first);
    installHotKeyHandler(center, second);

    HotKeyEvent withoutID;
    EXPECT_EQ(center.deliver(&withoutID), hotKeyNoError);
    EXPECT_EQ(center.deliver(nullptr), hotKeyNoError);
    EXPECT_EQ(calls,
        (std::vector<std::string> { "second:unreadable", "first:unreadable", "second:none", "first:none" }));

    // A handler that removes an older one during delivery: the removed one is not called.
    calls.clear();
    // The newer handler runs first and removes the older one while the same event is still being
    // delivered.
    second.reaction = [&](HotKeyCenter& hub) { hub.removeHandler(firstReference); };
    HotKeyEvent event { recordID };
    // The only handler reached declined the event and the one that would have accepted it is gone,
    // so the result is not handled.
    EXPECT_EQ(center.deliver(&event), hotKeyEventNotHandled);
    EXPECT_EQ(calls, (std::vector<std::string> { "second:1" }));
    EXPECT_EQ(center.handlerCount(), 1u);
    EXPECT_EQ(center.removeHandler(firstReference), hotKeyParameterNotFound);

    std::optional<HotKeyHandlerReference> none;
    // A null callback is refused and the output reference stays empty.
    EXPECT_NE(center.installHandler(nullptr, nullptr, none), hotKeyNoError);
    EXPECT_FALSE(none);
}

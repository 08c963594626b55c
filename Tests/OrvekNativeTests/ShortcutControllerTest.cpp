/*
 * Drives a ShortcutController through start, replace, hot-key delivery, application activation and
 * destruction, and checks the outcome on the platform models and in the recorded callbacks. A test
 * prepares preferences or trust on the harness first, then calls make and start, because start is
 * where saved bindings are restored. After that, replace returns nullopt when a binding is
 * accepted, or the message for the user when it is refused. Work that the controller defers runs
 * when the test scheduler is run until idle, so monitor and tap checks come after that call.
 */
#include "DictationCore/Shortcuts/ActionShortcutHoldMonitor.h"
#include "Platform/Notifications/ApplicationNotifications.h"
#include "ShortcutControllerTestSupport.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace orvek;
using platform::HotKeyCenterModel;
using platform::HotKeyModifiers;
using platform::Json;
using Persist = ShortcutController::Persist;
using Restoring = ShortcutController::Restoring;

namespace {

// These key codes pair with the names used in the JSON bindings: "KeyC" registers as 8, "KeyR" as
// 15 and "KeyT" as 17.
constexpr std::uint16_t controllerKeyC = 8;
constexpr std::uint16_t controllerKeyR = 15;
constexpr std::uint16_t controllerKeyT = 17;
constexpr std::uint32_t controllerControlShift = HotKeyModifiers::control | HotKeyModifiers::shift;
// Registrations are compared whole, signature included, so this value has to match the one the
// controller puts in its hot-key ids.
constexpr std::uint32_t controllerSignature = platform::fourCharacterCode("QZHK");

// What the hot-key centre holds while record has its default: Control+Shift+C under id 1. The
// other two defaults take no hot key, so this is the full registration list after a plain start.
const HotKeyCenterModel::Registered defaultRecordHotKey { controllerKeyC, controllerControlShift,
    { controllerSignature, 1 } };

// Compared for equality with the result of replace, so a change to the wording has to be made in
// the controller and here together.
const char* const controllerUnavailable
    = "This shortcut is unavailable. Choose another. Your previous shortcut is unchanged.";

// The bindings a monitor watches, as "id:keyCode", sorted (their order is not part of the contract).
std::vector<std::string> watchedBindings(const ActionShortcutHoldMonitor& monitor)
{
    std::vector<std::string> result;
    for (const auto& binding : monitor.state().bindings)
        result.push_back(binding.shortcutId + ":" + std::to_string(binding.keyCode));
    // The order is textual, not numeric by key code, so expected lists have to be written that
    // way: "draw:58", "draw:61", "record:63".
    std::sort(result.begin(), result.end());
    return result;
}

} // namespace

TEST(ShortcutControllerTest, StartRestoresEachIdAndReplacesARefusedOneByItsDefault)
{
    ShortcutControllerHarness harness;
    // Both entries ask for Control+R, and draw is left out. Record gets the combination and
    // capture is the one refused, so this also fixes which of two clashing ids wins.
    auto saved = shortcutJson(R"({
        "record": {"key":"KeyR","modifiers":["control"],"persisted":{"keyLabel":"R"}},
        "capture": {"key":"KeyR","modifiers":["control"],"persisted":{}}})");
    harness.preferences->set("editableShortcuts", saved);
    auto controller = harness.make();
    controller->start();

    // Exactly one notice: the clash is reported, while the missing draw entry takes its default
    // silently.
    EXPECT_EQ(
        harness.notices, (std::vector<std::string> { "This shortcut is already in use. Choose another." }));
    EXPECT_EQ(controller->bindings().at("record"), saved.at("record"));
    EXPECT_EQ(controller->bindings().at("capture"), ShortcutController::defaults().at("capture"));
    EXPECT_EQ(controller->bindings().at("draw"), ShortcutController::defaults().at("draw"));
    // Capture fell back to a double tap and draw is watched through modifier keys, so record's
    // combination is the only one that reaches the centre.
    EXPECT_EQ(harness.hotKeys->registrations(),
        (std::vector<HotKeyCenterModel::Registered> {
            { controllerKeyR, HotKeyModifiers::control, { controllerSignature, 1 } } }));
    // The restore writes nothing and reports nothing.
    EXPECT_EQ(harness.preferences->object("editableShortcuts"), saved);
    EXPECT_TRUE(harness.analytics.empty());

    // A second start does nothing.
    controller->start();
    // Counts still at one show that the repeated start neither added a handler nor restored the
    // bindings again, which would have repeated the clash notice.
    EXPECT_EQ(harness.hotKeys->handlerCount(), 1u);
    EXPECT_EQ(harness.notices.size(), 1u);
}

TEST(ShortcutControllerTest, StartReadsAMalformedPreferenceAsEmptyAndRestoresWithoutMonitors)
{
    // Three shapes of bad data: a string and an array where an object is expected, and an object
    // whose entries are unusable, one being a string and the other naming no key.
    for (const char* stored :
        { R"("text")", R"([1])", R"({"record":"x","capture":{"modifiers":[],"persisted":{}}})" }) {
        SCOPED_TRACE(stored);
        ShortcutControllerHarness harness;
        harness.preferences->set("editableShortcuts", shortcutJson(stored));
        auto controller = harness.make();
        controller->start();
        EXPECT_EQ(controller->bindings(), ShortcutController::defaults());
        // Unusable data falls back without a message, unlike a combination that is well formed but
        // already taken.
        EXPECT_TRUE(harness.notices.empty());
        EXPECT_EQ(harness.hotKeys->registrations(),
            std::vector<HotKeyCenterModel::Registered> { defaultRecordHotKey });
    }

    // Without accessibility trust, saved modifier and double-tap bindings stay bound.
    ShortcutControllerHarness untrusted(false);
    // Neither binding can be a hot key: Fn stands alone without modifiers and the other is a
    // double tap. Both depend on monitors, which are not created here, yet restoring must not swap
    // them for defaults.
    auto saved = shortcutJson(R"({"record":{"key":"Fn","modifiers":[],"persisted":{}},
        "capture":{"doubleTapKey":"command","modifiers":[],"persisted":{}}})");
    untrusted.preferences->set("editableShortcuts", saved);
    auto controller = untrusted.make();
    controller->start();
    EXPECT_TRUE(untrusted.notices.empty());
    EXPECT_EQ(controller->bindings().at("record"), saved.at("record"));
    EXPECT_EQ(controller->bindings().at("capture"), saved.at("capture"));
    EXPECT_FALSE(controller->monitor());
    // Record holds Fn now, so its default Control+Shift+C must not be registered in its place.
    EXPECT_TRUE(untrusted.hotKeys->registrations().empty());
}

TEST(ShortcutControllerTest, ResendingTheRegisteredCombinationChangesNothing)
{
    ShortcutControllerHarness harness;
    auto controller = harness.make();
    controller->start();
    // The modifiers come in another order and the label differs, but it is still Control+Shift+C.
    // Equality is decided by the combination, so the call succeeds without touching the
    // registration.
    EXPECT_EQ(
        controller->replace("record",
            shortcutJson(R"({"key":"KeyC","modifiers":["shift","control"],"persisted":{"keyLabel":"X"}})"),
            Persist::yes, Restoring::no),
        std::nullopt);
    // Nothing is written even with Persist::yes, and the binding keeps its old label rather than
    // taking "X".
    EXPECT_FALSE(harness.preferences->object("editableShortcuts"));
    EXPECT_TRUE(harness.analytics.empty());
    EXPECT_EQ(controller->bindings().at("record"), ShortcutController::defaults().at("record"));
    EXPECT_EQ(
        harness.hotKeys->registrations(), std::vector<HotKeyCenterModel::Registered> { defaultRecordHotKey });

    // The same double tap sent again is stored but reported to analytics nothing.
    auto capture = shortcutJson(R"({"doubleTapKey":"option","modifiers":[],"persisted":{"keyLabel":"new"}})");
    // Double Option is already capture's default. With no registered hot key to match against, the
    // new label does get saved, in contrast to record above.
    EXPECT_EQ(controller->replace("capture", capture, Persist::yes, Restoring::no), std::nullopt);
    EXPECT_EQ(harness.preferences->dictionary("editableShortcuts")->at("capture"), capture);
    EXPECT_TRUE(harness.analytics.empty());
}

TEST(ShortcutControllerTest, ARefusedHotKeyKeepsThePreviousShortcutUsable)
{
    // Each case names a way to make the centre turn down Control+R; refuse is applied to the
    // harness's own centre.
    struct Case {
        const char* name;
        std::function<void(HotKeyCenterModel&)> refuse;
    };
    // The second case occupies the combination under a foreign id, signature 0 and number 9, so
    // the refusal comes from a real conflicting registration.
    const std::vector<Case> cases {
        { "reserved",
            [](HotKeyCenterModel& center) { center.reserve(controllerKeyR, HotKeyModifiers::control); } },
        { "held elsewhere",
            [](HotKeyCenterModel& center) {
                (void)center.registerHotKey(controllerKeyR, HotKeyModifiers::control, { 0, 9 });
            } },
        { "no reference", [](HotKeyCenterModel& center) { center.failWithoutReference(true); } },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ShortcutControllerHarness harness;
        auto controller = harness.make();
        controller->start();
        // Runs after start, so the default is already registered. Applied earlier, the failure
        // switch of the last case would also be in force while start registers record.
        testCase.refuse(*harness.hotKeys);
        // The refusal comes back as the return value.
        EXPECT_EQ(controller->replace("record",
                      shortcutJson(R"({"key":"KeyR","modifiers":["control"],"persisted":{}})"), Persist::yes,
                      Restoring::no),
            std::optional<std::string>(controllerUnavailable));
        EXPECT_EQ(controller->bindings(), ShortcutController::defaults());
        EXPECT_FALSE(harness.preferences->object("editableShortcuts"));
        // Pressing the old combination proves more than the unchanged bindings do: the earlier
        // registration is still live, or was put back, and still leads to record.
        EXPECT_TRUE(harness.hotKeys->press(controllerKeyC, controllerControlShift));
        EXPECT_EQ(harness.triggers, std::vector<std::string> { "record" });
    }
}

TEST(ShortcutControllerTest, AcceptedChangesMoveTheHotKeyAndReportAnalytics)
{
    ShortcutControllerHarness harness;
    auto controller = harness.make();
    controller->start();

    // The steps of this test build on one another, so a refused replacement has to end it here;
    // the later presses and analytics rows would mean nothing.
    ASSERT_EQ(controller->replace("record",
                  shortcutJson(R"({"key":"KeyT","modifiers":["control"],"persisted":{}})"), Persist::yes,
                  Restoring::no),
        std::nullopt);
    // Record keeps id 1 whatever its combination is. The id names the shortcut, not the key.
    EXPECT_EQ(harness.hotKeys->registrations(),
        (std::vector<HotKeyCenterModel::Registered> {
            { controllerKeyT, HotKeyModifiers::control, { controllerSignature, 1 } } }));
    // The old combination must be released when the new one is accepted, or both would fire
    // record.
    EXPECT_FALSE(harness.hotKeys->press(controllerKeyC, controllerControlShift));
    EXPECT_TRUE(harness.hotKeys->press(controllerKeyT, HotKeyModifiers::control));
    EXPECT_EQ(harness.triggers, std::vector<std::string> { "record" });
    // Only record changed, but all three bindings are stored, so the saved object is complete
    // after the first change.
    EXPECT_EQ(harness.preferences->dictionary("editableShortcuts")->size(), 3u);

    // A key combination of capture is hot key 2 and fires without a recording.
    ASSERT_EQ(controller->replace("capture",
                  shortcutJson(R"({"key":"KeyX","modifiers":["meta","alt"],"persisted":{},"request":3})"),
                  Persist::yes, Restoring::no),
        std::nullopt);
    // Capture is not enabled at this point, and the press below must still fire it; being enabled
    // is not a condition for its hot key.
    EXPECT_FALSE(controller->captureEnabled());
    // Key code 7 answers to "KeyX", and the JSON modifiers meta and alt arrive as command and
    // option.
    EXPECT_TRUE(harness.hotKeys->press(7, HotKeyModifiers::command | HotKeyModifiers::option));
    EXPECT_EQ(harness.triggers, (std::vector<std::string> { "record", "capture" }));

    // A double tap for record releases its hot key.
    ASSERT_EQ(controller->replace("record",
                  shortcutJson(R"({"doubleTapKey":"command","modifiers":[],"persisted":{}})"), Persist::yes,
                  Restoring::no),
        std::nullopt);
    EXPECT_FALSE(harness.hotKeys->press(controllerKeyT, HotKeyModifiers::control));
    // The registration left over is capture's, so releasing record's hot key must not disturb the
    // other id.
    EXPECT_EQ(harness.hotKeys->registrations().size(), 1u);

    // Each row holds id, old and new classification, type, old and new description. The type
    // follows the new binding: capture goes from a double tap to a combination and reports
    // "single". Descriptions use a fixed modifier order, so "meta","alt" reads "Alt+Meta+KeyX".
    // The last row starts from "custom" because the first step already moved record off its
    // default.
    EXPECT_EQ(harness.analytics,
        (std::vector<std::vector<std::string>> {
            { "record", "default", "custom", "single", "Control+Shift+KeyC", "Control+KeyT" },
            { "capture", "default", "custom", "single", "double:Alt", "Alt+Meta+KeyX" },
            { "record", "custom", "custom", "double_tap", "Control+KeyT", "double:Meta" },
        }));
}

TEST(ShortcutControllerTest, HotKeyEventsFireTheirIdUnlessEditing)
{
    // Status is what the handler returns to the centre, and triggers is what the controller fired;
    // an event can be accepted without firing anything.
    struct Case {
        const char* name;
        std::optional<platform::HotKeyEvent> event; // nothing: a null event
        platform::HotKeyStatus status;
        std::vector<std::string> triggers;
    };
    // Ids 1, 2 and 3 lead to record, capture and draw. The neighbours 0 and 4 pin both ends of
    // that range: they fire nothing but still return no error. Dispatch goes by number alone, so
    // id 2 under signature 0 fires capture. Only the missing event is passed back as not handled.
    const std::vector<Case> cases {
        { "id 0", platform::HotKeyEvent { platform::HotKeyID { controllerSignature, 0 } },
            platform::hotKeyNoError, {} },
        { "id 1", platform::HotKeyEvent { platform::HotKeyID { controllerSignature, 1 } },
            platform::hotKeyNoError, { "record" } },
        { "id 2", platform::HotKeyEvent { platform::HotKeyID { controllerSignature, 2 } },
            platform::hotKeyNoError, { "capture" } },
        { "id 3", platform::HotKeyEvent { platform::HotKeyID { controllerSignature, 3 } },
            platform::hotKeyNoError, { "draw" } },
        { "id 4", platform::HotKeyEvent { platform::HotKeyID { controllerSignature, 4 } },
            platform::hotKeyNoError, {} },
        { "another signature", platform::HotKeyEvent { platform::HotKeyID { 0, 2 } }, platform::hotKeyNoError,
            { "capture" } },
        { "unreadable id", platform::HotKeyEvent {}, platform::hotKeyNoError, {} },
        { "missing event", std::nullopt, platform::hotKeyEventNotHandled, {} },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ShortcutControllerHarness harness;
        auto controller = harness.make();
        controller->start();
        auto* event = testCase.event ? &*testCase.event : nullptr;
        // Delivering directly skips the registrations, which is how draw can be reached although
        // its default has no hot key.
        EXPECT_EQ(harness.hotKeys->deliver(event), testCase.status);
        EXPECT_EQ(harness.triggers, testCase.triggers);

        controller->setEditing(true, {});
        // The first delivery may have left a trigger behind, so the list is emptied before
        // checking that editing silences the same event.
        harness.triggers.clear();
        harness.hotKeys->deliver(event);
        EXPECT_TRUE(harness.triggers.empty());
        controller->setEditing(false, {});
    }

    // Without user data the handler does not handle the event.
    HotKeyCenterModel center;
    // This event would fire record through a running controller, so the refusal below can only
    // come from the null user data.
    platform::HotKeyEvent event { platform::HotKeyID { controllerSignature, 1 } };
    EXPECT_EQ(
        ShortcutController::handleHotKeyEvent(center, &event, nullptr), platform::hotKeyEventNotHandled);
}

TEST(ShortcutControllerTest, ActivationRecreatesOrDropsTheMonitors)
{
    ShortcutControllerHarness harness(false);
    auto controller = harness.make();
    controller->start();
    harness.scheduler.runUntilIdle();
    EXPECT_FALSE(controller->monitor());

    // Changing trust does not create monitors by itself. Trust is set before the notification is
    // posted, and the scheduler then has to run before the result can be checked.
    harness.trust->setTrusted(true);
    harness.notifications.post(platform::applicationDidBecomeActiveNotification);
    harness.scheduler.runUntilIdle();
    ASSERT_TRUE(controller->monitor());
    EXPECT_TRUE(controller->doubleTapMonitor());
    // With the defaults the hold monitor watches the two Option keys of draw.
    EXPECT_EQ(watchedBindings(*controller->monitor()), (std::vector<std::string> { "draw:58", "draw:61" }));

    ASSERT_EQ(controller->replace("record", shortcutJson(R"({"key":"Fn","modifiers":[],"persisted":{}})"),
                  Persist::no, Restoring::no),
        std::nullopt);
    // Replace updates the running hold monitor at once, with no activation or scheduler run
    // between. Fn is key code 63 and joins draw's two keys instead of replacing them.
    EXPECT_EQ(watchedBindings(*controller->monitor()),
        (std::vector<std::string> { "draw:58", "draw:61", "record:63" }));

    harness.trust->setTrusted(false);
    harness.notifications.post(platform::applicationDidBecomeActiveNotification);
    harness.scheduler.runUntilIdle();
    EXPECT_FALSE(controller->monitor());
    EXPECT_FALSE(controller->doubleTapMonitor());
    // Dropping the monitors must also remove their taps from the hub; null monitor pointers alone
    // would not show that.
    EXPECT_EQ(harness.eventTaps->tapCount(), 0u);
}

TEST(ShortcutControllerTest, ADestroyedControllerLeavesNothingBehind)
{
    // The harness lives outside the loop so that all rounds share the same models. Anything one
    // controller left behind would raise the counts in the next round.
    ShortcutControllerHarness harness;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto controller = harness.make();
        controller->start();
        harness.scheduler.runUntilIdle();
        EXPECT_EQ(harness.hotKeys->handlerCount(), 1u);
        EXPECT_EQ(harness.hotKeys->registrations(),
            std::vector<HotKeyCenterModel::Registered> { defaultRecordHotKey });
        // With trust given, the hold monitor and the double-tap monitor account for one tap each.
        EXPECT_EQ(harness.eventTaps->tapCount(), 2u);
        EXPECT_EQ(harness.notifications.observerCount(platform::applicationDidBecomeActiveNotification), 1u);

        // This gives up the test's reference, and the checks below hold only if nothing else keeps
        // the controller alive, such as an observer, a tap or a queued task.
        controller.reset();
        harness.scheduler.runUntilIdle();
        EXPECT_EQ(harness.hotKeys->handlerCount(), 0u);
        EXPECT_TRUE(harness.hotKeys->registrations().empty());
        EXPECT_EQ(harness.eventTaps->tapCount(), 0u);
        EXPECT_EQ(harness.notifications.observerCount(platform::applicationDidBecomeActiveNotification), 0u);
        EXPECT_FALSE(harness.hotKeys->press(controllerKeyC, controllerControlShift));
        // Posting once more, then running the scheduler, gives a forgotten observer or task the
        // chance to act on the destroyed controller.
        harness.notifications.post(platform::applicationDidBecomeActiveNotification);
        harness.scheduler.runUntilIdle();
    }
    // Each new controller found the combination free again.
    EXPECT_TRUE(harness.notices.empty());
    EXPECT_TRUE(harness.triggers.empty());
}

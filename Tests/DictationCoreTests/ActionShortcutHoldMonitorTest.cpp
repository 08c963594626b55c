/*
 * Exercises the hold monitor for shortcuts by pressing and releasing keys on a modelled event tap
 * hub, then comparing what the monitor emits and which key events it keeps from the front
 * application. Most tests hand a JSON watch list to setWatchedKeys and play a script through the
 * fixture's run, which checks the shared log after each step. The others look at the parsed state,
 * call the key handlers on a bare state, or destroy the monitor in the middle of a hold. Keys stay
 * held in the hub between scripts of one test, so later steps depend on earlier ones.
 */
#include "DictationCore/Shortcuts/ActionShortcutHoldMonitor.h"

#include "EventTapMonitorTestSupport.h"
#include "Platform/Events/EventTapHubModel.h"
#include "Platform/Events/ModifierFlags.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace orvek;
using platform::Json;

namespace {

// Virtual key codes of the keys the scripts press.
constexpr std::uint16_t keyC = 8;
constexpr std::uint16_t keyD = 2;
constexpr std::uint16_t keyA = 0;
constexpr std::uint16_t commandLeft = 55;
constexpr std::uint16_t shiftLeft = 56;
constexpr std::uint16_t optionLeft = 58;
constexpr std::uint16_t controlLeft = 59;
// Left and right keys of one modifier have separate codes, such as 58 and 61 for Option, so a
// script can hold both and release just one.
constexpr std::uint16_t optionRight = 61;
constexpr std::uint16_t controlRight = 62;
constexpr std::uint16_t fnKey = 63;

enum Action { down, up };

// One key pressed or released, whether the front application must not see it, and the phases it
// emits.
struct Step {
    // Unscoped values let the script tables say plain down and up. Two downs of one key with no up
    // between them stand for a key repeat.
    Action action;
    std::uint16_t keyCode;
    bool withheld;
    // Compared as a whole list, so order counts and an empty list demands silence. A cancel
    // followed by a holdStart in one step must appear in that order.
    std::vector<Json> events;
};

// The modifiers are raw JSON instead of a list of strings, so a test can also pass malformed
// values, such as a bare text or a list holding a number.
Json binding(const std::string& shortcutId, const std::string& key, Json modifiers = Json::array())
{
    return { { "shortcutId", shortcutId }, { "key", key }, { "modifiers", std::move(modifiers) } };
}

Json phase(const std::string& shortcutId, const std::string& name)
{
    return { { "shortcutId", shortcutId }, { "phase", name } };
}

// An empty id or side leaves the field out of the event altogether. Events are compared exactly,
// so a plain modifier must come without shortcutId and fn without side; an empty text in their
// place would fail the match.
Json modifierPhase(const std::string& shortcutId, const std::string& name, const std::string& modifier, const std::string& side)
{
    Json event = { { "phase", name }, { "modifier", modifier } };
    if (!shortcutId.empty())
        event["shortcutId"] = shortcutId;
    if (!side.empty())
        event["side"] = side;
    return event;
}

// A monitor on a tap hub model, with its phases (and, when asked, its invalidations) logged.
class ActionShortcutHoldMonitorTest : public ::testing::Test {
protected:
    std::shared_ptr<ActionShortcutHoldMonitor> makeMonitor()
    {
        // The callbacks capture the shared pointers by value, not the fixture, so the log and the
        // switches live as long as the monitor holds them. The switches are read at each call,
        // which means a test may flip them after the monitor is made.
        return ActionShortcutHoldMonitor::create(
            hub, *trust,
            [log = log, logInvalidations = logInvalidations] {
                // The marker goes into the same log as the phases, so a test can check which of
                // the two came first.
                if (*logInvalidations)
                    log->push_back("invalidate");
            },
            [preserve = preserve](const std::string&) { return *preserve; },
            [log = log](const Json& event) { log->push_back(event); });
    }

    void run(const std::vector<Step>& script)
    {
        for (std::size_t index = 0; index < script.size(); ++index) {
            SCOPED_TRACE(::testing::Message() << "step " << index);
            const auto& step = script[index];
            // Emptied before each step, so that a step is compared with its own events alone. The
            // events of the last step remain afterwards, and a test that checks the log outside
            // run has to clear it first.
            log->clear();
            // Both calls tell whether the front application gets to see the event, the opposite of
            // what the step records as withheld.
            bool seen = step.action == down ? hub->press(step.keyCode) : hub->release(step.keyCode);
            EXPECT_EQ(!seen, step.withheld);
            EXPECT_EQ(*log, step.events);
        }
    }

    void SetUp() override { trust->setTrusted(true); }

    std::shared_ptr<platform::EventTapHubModel> hub = std::make_shared<platform::EventTapHubModel>();
    std::shared_ptr<platform::AccessibilityTrustModel> trust = std::make_shared<platform::AccessibilityTrustModel>();
    std::shared_ptr<std::vector<Json>> log = std::make_shared<std::vector<Json>>();
    std::shared_ptr<bool> preserve = std::make_shared<bool>(false);
    std::shared_ptr<bool> logInvalidations = std::make_shared<bool>(false);
};

} // namespace

TEST_F(ActionShortcutHoldMonitorTest, ScriptsOfBindingsAndPlainModifiers)
{
    // One scenario: the watch list, the answer the preserve callback gives for any id, and a
    // script that starts with no key held.
    struct Case {
        const char* name;
        Json watched;
        bool preserve;
        std::vector<Step> script;
    };
    const auto record = binding("record", "KeyC", { "control", "shift" });
    // Which key is let go first decides what is withheld. With record held through 59, 56 and 8,
    // releasing C withholds C's release and lets Shift's through; releasing Shift first ends the
    // hold, withholds Shift's release and lets C's through. With both Option keys down, releasing
    // 61 leaves the option flag set because 58 is still held, so it counts as another press and
    // cancels. A cancel for a binding carries just id and phase, while one for a plain modifier
    // also names the modifier and side.
    const Case cases[] = {
        { "combination held, repeated and released", Json::array({ record }), false,
            { { down, controlLeft, false, {} }, { down, shiftLeft, false, {} },
                { down, keyC, true, { phase("record", "holdStart") } }, { down, keyC, true, {} },
                { up, keyC, true, { phase("record", "holdEnd") } }, { up, shiftLeft, false, {} },
                { up, controlLeft, false, {} } } },
        { "an extra modifier matches nothing", Json::array({ record }), false,
            { { down, controlLeft, false, {} }, { down, shiftLeft, false, {} }, { down, optionLeft, false, {} },
                { down, keyC, false, {} }, { up, keyC, false, {} } } },
        { "aliases, case and unknown names", Json::array({ binding("a", "KeyA", { "CTRL", "Meta", "hyper" }) }), false,
            { { down, controlLeft, false, {} }, { down, commandLeft, false, {} },
                { down, keyA, true, { phase("a", "holdStart") } } } },
        { "both Control keys share one hold", Json::array({ binding("ptt", "Control") }), false,
            { { down, controlLeft, false, { modifierPhase("ptt", "holdStart", "control", "left") } },
                { down, controlRight, false, { phase("ptt", "cancel"), modifierPhase("ptt", "holdStart", "control", "right") } } } },
        { "a preserved hold is neither cancelled nor restarted", Json::array({ binding("ptt", "Control") }), true,
            { { down, controlLeft, false, { modifierPhase("ptt", "holdStart", "control", "left") } },
                { down, controlRight, false, {} } } },
        { "a modifier key binding never withholds its key", Json::array({ binding("alt", "AltLeft") }), false,
            { { down, optionLeft, false, { modifierPhase("alt", "holdStart", "option", "left") } },
                { up, optionLeft, false, { modifierPhase("alt", "holdEnd", "option", "left") } },
                { down, shiftLeft, false, {} }, { down, optionLeft, false, {} } } },
        { "fn has no side", Json::array({ binding("dictate", "Fn") }), false,
            { { down, fnKey, false, { modifierPhase("dictate", "holdStart", "fn", "") } },
                { up, fnKey, false, { modifierPhase("dictate", "holdEnd", "fn", "") } } } },
        { "another key cancels, and the release says nothing", Json::array({ binding("c", "KeyC", { "control" }) }), false,
            { { down, controlLeft, false, {} }, { down, keyC, true, { phase("c", "holdStart") } },
                { down, keyD, false, { phase("c", "cancel") } }, { up, keyD, false, {} }, { up, keyC, false, {} } } },
        { "another modifier cancels", Json::array({ binding("c", "KeyC", { "control" }) }), false,
            { { down, controlLeft, false, {} }, { down, keyC, true, { phase("c", "holdStart") } },
                { down, shiftLeft, false, { phase("c", "cancel") } } } },
        { "a preserved hold survives another key", Json::array({ binding("c", "KeyC", { "control" }) }), true,
            { { down, controlLeft, false, {} }, { down, keyC, true, { phase("c", "holdStart") } },
                { down, keyD, false, {} }, { up, keyC, true, { phase("c", "holdEnd") } } } },
        { "releasing a required modifier ends the hold", Json::array({ record }), false,
            { { down, controlLeft, false, {} }, { down, shiftLeft, false, {} },
                { down, keyC, true, { phase("record", "holdStart") } },
                { up, shiftLeft, true, { phase("record", "holdEnd") } }, { up, keyC, false, {} } } },
        { "releasing one of two Option keys is a press", Json::array({ binding("alt", "AltLeft") }), false,
            { { down, optionRight, false, {} },
                { down, optionLeft, false, { modifierPhase("alt", "holdStart", "option", "left") } },
                { up, optionRight, false, { phase("alt", "cancel") } } } },
        { "a recording binding allows more modifiers and withholds its key",
            Json::array({ binding("__shortcutRecording:ShiftLeft", "ShiftLeft") }), false,
            { { down, commandLeft, false, {} },
                { down, shiftLeft, true, { modifierPhase("__shortcutRecording:ShiftLeft", "holdStart", "shift", "left") } },
                { up, shiftLeft, true, { modifierPhase("__shortcutRecording:ShiftLeft", "holdEnd", "shift", "left") } } } },
        { "a recording binding is never cancelled",
            Json::array({ binding("__shortcutRecording:x", "KeyC", { "control" }) }), false,
            { { down, controlLeft, false, {} }, { down, shiftLeft, false, {} },
                { down, keyC, true, { phase("__shortcutRecording:x", "holdStart") } }, { down, keyD, false, {} },
                { up, keyC, true, { phase("__shortcutRecording:x", "holdEnd") } } } },
        { "plain Option: alone it holds, a key cancels it", Json::array({ { { "modifier", "option" } } }), false,
            { { down, optionRight, false, { modifierPhase("", "holdStart", "option", "right") } },
                { down, keyD, false, { modifierPhase("", "cancel", "option", "right") } }, { up, keyD, false, {} },
                { up, optionRight, false, {} }, { down, optionLeft, false, { modifierPhase("", "holdStart", "option", "left") } },
                { up, optionLeft, false, { modifierPhase("", "holdEnd", "option", "left") } } } },
        { "plain Option with a side, and not with another modifier",
            Json::array({ { { "modifier", "option" }, { "side", "left" } } }), false,
            { { down, optionRight, false, {} }, { up, optionRight, false, {} }, { down, shiftLeft, false, {} },
                { down, optionLeft, false, {} } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Several scripts end with keys still down. A fresh hub keeps those from counting as extra
        // modifiers in the next case.
        hub = std::make_shared<platform::EventTapHubModel>();
        *preserve = c.preserve;
        auto monitor = makeMonitor();
        // Leaves the whole test, not just this case, since the next line dereferences the pointer.
        ASSERT_TRUE(monitor);
        monitor->setWatchedKeys(c.watched);
        run(c.script);
    }
}

TEST_F(ActionShortcutHoldMonitorTest, InvalidatePendingComesFirstOnEveryKeyDownAndModifierPress)
{
    *logInvalidations = true;
    auto monitor = makeMonitor();
    monitor->setWatchedKeys(Json::array({ binding("c", "KeyC", { "control" }) }));
    // The three presses each log the marker once, ahead of any phase from the same event, and the
    // three releases log none. Shift has already cancelled the hold, so C's release passes through
    // without a holdEnd.
    run({ { down, controlLeft, false, { "invalidate" } }, { down, keyC, true, { "invalidate", phase("c", "holdStart") } },
        { down, shiftLeft, false, { "invalidate", phase("c", "cancel") } }, { up, keyC, false, {} },
        { up, shiftLeft, false, {} }, { up, controlLeft, false, {} } });
}

TEST_F(ActionShortcutHoldMonitorTest, WatchedKeysAreReadLeniently)
{
    using Binding = ActionShortcutHoldMonitor::ShortcutBinding;
    using Requirement = ActionShortcutHoldMonitor::ModifierRequirement;
    // Builds the expected requirements from names alone, leaving the second member unset. The list
    // is taken by value so that its strings can be moved out.
    auto requirements = [](std::vector<std::string> names) {
        std::vector<Requirement> list;
        for (auto& name : names)
            list.push_back({ std::move(name), std::nullopt });
        return list;
    };
    struct Case {
        const char* name;
        Json entries;
        // Compared in order, duplicates included.
        std::vector<Binding> bindings;
        // Holds the key codes of plain modifier entries; it stays empty for entries that parse as
        // bindings.
        std::set<std::uint16_t> watched;
    };
    // Names inside a binding are normalised, so "Ctrl" and "control" give two equal requirements,
    // and "ALT" becomes option. A plain entry is stricter: "alt" there is dropped. Without a side,
    // option yields 58 and 61; with side "right" just 61. The side is ignored for fn, which gives
    // 63, and a side that is not a text counts as none, so command with side 3 yields 55 and 54.
    const Case cases[] = {
        { "names normalised, unknown dropped, duplicates kept",
            Json::array({ binding("r", "KeyC", { "Ctrl", "ALT", "meta", "hyper", "shift", "control" }) }),
            { { "r", keyC, requirements({ "control", "option", "command", "shift", "control" }) } }, {} },
        { "modifiers that are not all texts count as none", Json::array({ binding("r", "KeyC", { "control", 3 }) }),
            { { "r", keyC, {} } }, {} },
        { "modifiers that are not a list count as none", Json::array({ binding("r", "KeyC", "control") }),
            { { "r", keyC, {} } }, {} },
        { "Control is two bindings of one id", Json::array({ binding("p", "Control", { "shift" }) }),
            { { "p", 59, requirements({ "shift" }) }, { "p", 62, requirements({ "shift" }) } }, {} },
        { "an unknown key falls back to the plain form",
            Json::array({ { { "shortcutId", "x" }, { "key", "CapsLock" }, { "modifier", "option" } } }), {}, { 58, 61 } },
        { "plain forms", Json::array({ { { "modifier", "option" }, { "side", "right" } }, { { "modifier", "fn" }, { "side", "left" } }, { { "modifier", "command" }, { "side", 3 } } }),
            {}, { 61, 63, 55, 54 } },
        { "malformed entries", Json::array({ 1, "KeyC", { { "shortcutId", 5 }, { "key", "KeyA" } }, { { "modifier", "alt" } } }), {}, {} },
        { "not a list", Json { { "shortcutId", "r" }, { "key", "KeyC" } }, {}, {} },
    };
    // One monitor serves all the cases, so each list must replace the previous one completely. The
    // malformed entries, for instance, have to clear the four codes left by the plain forms.
    auto monitor = makeMonitor();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        monitor->setWatchedKeys(c.entries);
        EXPECT_EQ(monitor->state().bindings, c.bindings);
        EXPECT_EQ(monitor->state().previousWatched, c.watched);
        // Plain modifiers are deliberately absent from this set: for the entry that falls back to
        // option, the state holds 58 and 61 while the hub is expected to watch nothing.
        std::set<std::uint16_t> bindingKeys;
        for (const auto& binding : c.bindings)
            bindingKeys.insert(binding.keyCode);
        EXPECT_EQ(hub->watchedKeyCodes(), bindingKeys) << "the hub learns the keys the bindings name";
    }
    // The last case leaves the hub with no keys, so a real binding is set first; otherwise the
    // check after the reset would hold even if nothing were withdrawn.
    monitor->setWatchedKeys(Json::array({ binding("r", "KeyC", {}) }));
    monitor.reset();
    EXPECT_TRUE(hub->watchedKeyCodes().empty()) << "a tap that is gone watches nothing";
}

TEST_F(ActionShortcutHoldMonitorTest, NewWatchListKeepsOnlyTheHoldsOfIdsStillBound)
{
    auto monitor = makeMonitor();
    monitor->setWatchedKeys(Json::array({ binding("c", "KeyC", { "control" }), { { "modifier", "fn" } } }));
    // The plain fn hold runs to its end beside the binding. Control and C are left down on
    // purpose, so the hold of c is open when the list changes.
    run({ { down, fnKey, false, { modifierPhase("", "holdStart", "fn", "") } }, { up, fnKey, false, { modifierPhase("", "holdEnd", "fn", "") } },
        { down, controlLeft, false, {} }, { down, keyC, true, { phase("c", "holdStart") } } });

    // Still bound, beside a new binding: the hold goes on and its key's release ends it.
    log->clear();
    // Here c moves from the first place to the second, so its hold has to be carried over by id
    // and not by position.
    monitor->setWatchedKeys(Json::array({ binding("e", "KeyD", { "control" }), binding("c", "KeyC", { "control" }) }));
    EXPECT_TRUE(log->empty());
    // Control is still down from the first script, so pressing C again opens a new hold for the
    // next part to drop.
    run({ { up, keyC, true, { phase("c", "holdEnd") } }, { down, keyC, true, { phase("c", "holdStart") } } });

    // Nothing watched: the hold is forgotten silently.
    log->clear();
    monitor->setWatchedKeys(Json::array());
    EXPECT_TRUE(log->empty());
    // The per-binding record must go as well, or C's release in the script below could still be
    // withheld or emit a holdEnd.
    EXPECT_TRUE(monitor->state().bindingRuntime.empty());
    // The release of C now reaches the application, because no binding claims it any more.
    run({ { up, keyC, false, {} }, { up, controlLeft, false, {} }, { down, keyC, false, {} } });
}

TEST_F(ActionShortcutHoldMonitorTest, BareStateIsDrivenByTheHandlers)
{
    std::vector<Json> events;
    // The callback refers to the local vector, which is declared first and therefore outlives the
    // state.
    ActionShortcutHoldMonitor::State state([&events](const Json& event) { events.push_back(event); });
    state.bindings = { { "__shortcutRecording:AltLeft", optionLeft, {} } };
    const auto option = platform::ModifierFlags::option;
    const auto command = platform::ModifierFlags::command;
    // The handlers take the flags as they stand after the event and return true when the event is
    // to be withheld. Command alone matches nothing here.
    EXPECT_FALSE(ActionShortcutHoldMonitor::handleFlagsChanged(state, command, commandLeft));
    // Option's flag is set, so key 58 reads as a press. The same key with the flag gone, two calls
    // further on, reads as the release. Command being held does not prevent the match, as the id
    // has the recording prefix.
    EXPECT_TRUE(ActionShortcutHoldMonitor::handleFlagsChanged(state, command | option, optionLeft));
    EXPECT_FALSE(ActionShortcutHoldMonitor::handleKeyDown(state, command | option, keyD)) << "not cancelled";
    EXPECT_TRUE(ActionShortcutHoldMonitor::handleFlagsChanged(state, command, optionLeft));
    // A Caps Lock change arrives through the same handler and must neither be withheld nor start a
    // phase.
    EXPECT_FALSE(ActionShortcutHoldMonitor::handleFlagsChanged(state, command | platform::ModifierFlags::capsLock, platform::KeyCodeTable::capsLock));
    // Checked once at the end, so the list also proves that the D key and Caps Lock added nothing
    // between or after the two phases.
    EXPECT_EQ(events,
        (std::vector<Json> { modifierPhase("__shortcutRecording:AltLeft", "holdStart", "option", "left"),
            modifierPhase("__shortcutRecording:AltLeft", "holdEnd", "option", "left") }));
}

TEST_F(ActionShortcutHoldMonitorTest, TapLivesWithTheMonitorAndComesBackAfterADisableNotice)
{
    // The helper receives a factory, not a finished monitor, so that it can attempt creation
    // itself under conditions it sets.
    orvek::testing::expectNoMonitorWithoutTrustOrTap(*hub, *trust, [this] { return makeMonitor(); });
    auto monitor = makeMonitor();
    ASSERT_TRUE(monitor);
    orvek::testing::expectTapEnabledAgainAfterNotices(*hub, *monitor);
    // The monitor that went through the notices is used on, so this also shows that it still
    // handles keys afterwards.
    monitor->setWatchedKeys(Json::array({ binding("c", "KeyC", { "control" }) }));
    run({ { down, controlLeft, false, {} }, { down, keyC, true, { phase("c", "holdStart") } } });

    // Torn down mid-hold: nothing is emitted, and the hub never calls into the freed state.
    monitor.reset();
    EXPECT_EQ(hub->tapCount(), 0u);
    // Control is still down in the hub, so C would match the binding again if anything of the
    // monitor were still listening.
    run({ { up, keyC, false, {} }, { down, keyC, false, {} } });
    EXPECT_TRUE(log->empty());
}

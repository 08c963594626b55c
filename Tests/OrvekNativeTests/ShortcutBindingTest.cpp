/*
 * Checks how ShortcutController accepts, stores, restores, compares and describes the bindings of
 * record, capture and draw. Most tests are tables of JSON texts parsed by shortcutJson(). Those
 * that change a binding go through replace(), which returns a message on refusal and nothing on
 * success, and then look at the controller's bindings and at the harness's preferences, hot keys
 * and analytics. Restoring, comparing and the hint table use static functions that need no
 * controller. The harness must be prepared before make() where a test depends on trust or reserved
 * keys.
 */
#include "ShortcutControllerTestSupport.h"

#include <gtest/gtest.h>

using namespace orvek;
using platform::Json;
using Persist = ShortcutController::Persist;
using Restoring = ShortcutController::Restoring;

namespace {

// The macOS virtual key code of the R key, needed because hot keys are reserved by code while
// bindings name the key "KeyR".
constexpr std::uint16_t shortcutKeyR = 15;

// The answer to rules 1 to 5, which cover an unknown id and a malformed binding: modifiers missing
// or not all text, repeated or unknown modifiers, and persisted missing or not an object.
const char* const chooseDifferent = "Choose a different shortcut.";
// Given for bindings that need an event tap when none can be made: a double tap under rule 9, a
// modifier key or a keyed draw under rule 14.
const char* const notAllowed
    = "macOS has not allowed this shortcut. Try a key combined with Command, Control, or "
      "Option. Your previous shortcut is unchanged.";
// Given by rules 10 to 12 for keys that cannot serve: Tab and CapsLock even with a modifier, a
// letter without modifiers, and a key name that does not work as the main key.
const char* const unusableKey
    = "This key cannot be used as a shortcut. Choose another. Your previous shortcut is unchanged.";

} // namespace

TEST(ShortcutBindingTest, AcceptanceRulesRefuseInOrderWithTheirMessages)
{
    // rule only labels a failure; the check itself compares the message, so rules with the same
    // message are not told apart by it.
    struct Case {
        int rule;
        const char* id;
        const char* binding;
        const char* message;
    };
    // Where a binding breaks several rules, the earliest one answers. Control+R without persisted
    // would also fail rule 15, yet gets the message of rule 5. Rules 8 and 13 collide with the
    // defaults: a double tap of option belongs to capture, and Control+Shift+KeyC belongs to
    // record, here with its modifiers in the other order. A doubleTapKey that is not text, such as
    // 1, leaves the binding on the ordinary key path.
    const std::vector<Case> cases {
        { 1, "other", R"({"key":"KeyR","modifiers":["control"],"persisted":{}})", chooseDifferent },
        { 2, "record", R"({"key":"KeyR","persisted":{}})", chooseDifferent },
        { 2, "record", R"({"key":"KeyR","modifiers":["control",3],"persisted":{}})", chooseDifferent },
        { 3, "record", R"({"key":"KeyC","modifiers":["control","control"],"persisted":{}})",
            chooseDifferent },
        { 4, "record", R"({"key":"KeyC","modifiers":["hyper"],"persisted":{}})", chooseDifferent },
        { 5, "record", R"({"key":"KeyR","modifiers":["control"]})", chooseDifferent },
        { 5, "record", R"({"key":"KeyR","modifiers":["control"],"persisted":"R"})", chooseDifferent },
        // Rule 5 comes before the double-tap rules.
        { 5, "record", R"({"doubleTapKey":"shift","modifiers":[]})", chooseDifferent },
        { 6, "record", R"({"doubleTapKey":"shift","modifiers":[],"persisted":{}})",
            "Choose a different double-tap shortcut." },
        { 7, "record", R"({"doubleTapKey":"option","modifiers":["shift"],"persisted":{}})",
            "For a double-tap shortcut, use only one key." },
        { 8, "record", R"({"doubleTapKey":"option","modifiers":[],"persisted":{}})",
            "This double-tap shortcut is already in use. Choose another." },
        { 9, "record", R"({"doubleTapKey":"command","modifiers":[],"persisted":{}})", notAllowed },
        // A text double-tap key takes the double-tap path even beside a key.
        { 9, "record", R"({"doubleTapKey":"command","key":"Tab","modifiers":[],"persisted":{}})",
            notAllowed },
        { 10, "record", R"({"key":"Tab","modifiers":["meta"],"persisted":{}})", unusableKey },
        { 10, "record", R"({"key":"CapsLock","modifiers":["control"],"persisted":{}})", unusableKey },
        { 11, "record", R"({"key":"KeyC","modifiers":[],"persisted":{}})", unusableKey },
        { 12, "record", R"({"key":"Control","modifiers":["shift"],"persisted":{}})", unusableKey },
        { 12, "record", R"({"key":"Launch","modifiers":["shift"],"doubleTapKey":1,"persisted":{}})",
            unusableKey },
        { 13, "capture", R"({"key":"KeyC","modifiers":["shift","control"],"persisted":{}})",
            "This shortcut is already in use. Choose another." },
        { 14, "record", R"({"key":"Fn","modifiers":[],"persisted":{}})", notAllowed },
        { 14, "draw", R"({"key":"KeyD","modifiers":["meta"],"persisted":{}})", notAllowed },
        { 15, "record", R"({"key":"KeyR","modifiers":["control"],"persisted":{}})",
            "This shortcut is unavailable. Choose another. Your previous shortcut is unchanged." },
    };

    // No accessibility trust, so no event tap can be made; Control+R is kept by the system.
    ShortcutControllerHarness harness(false);
    // Reserved before the controller is made, so that the last case passes the earlier rules and
    // fails only when the hot key is registered.
    harness.hotKeys->reserve(shortcutKeyR, platform::HotKeyModifiers::control);
    // One controller serves all cases. This works because each is refused: an accepted binding
    // would stay and change what later cases collide with.
    auto controller = harness.make();
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.binding);
        EXPECT_EQ(
            controller->replace(testCase.id, shortcutJson(testCase.binding), Persist::yes, Restoring::no),
            std::optional<std::string>(testCase.message))
            << "rule " << testCase.rule;
        // Checked inside the loop so that a refusal which still altered a binding is reported with
        // its own case.
        EXPECT_EQ(controller->bindings(), ShortcutController::defaults());
    }
    // Persist::yes was passed each time, so the absent entry shows that a refusal writes nothing.
    // It sends no analytics and leaves no hot key registered either.
    EXPECT_FALSE(harness.preferences->object("editableShortcuts"));
    EXPECT_TRUE(harness.analytics.empty());
    EXPECT_TRUE(harness.hotKeys->registrations().empty());
}

TEST(ShortcutBindingTest, AcceptedBindingsAreStoredWithoutTransientEntries)
{
    struct Case {
        const char* id;
        const char* sent;
        const char* stored;
    };
    // request and id are dropped, while unknown entries such as extra are kept. A text
    // doubleTapKey removes key, so command with KeyC is stored as the double tap alone. A key or
    // doubleTapKey that is not text is removed: 5 and 3 in the capture case leave a binding
    // without any key, which is still accepted.
    const std::vector<Case> cases {
        { "record", R"({"key":"KeyR","modifiers":["control"],"persisted":{},"request":7,"id":"record"})",
            R"({"key":"KeyR","modifiers":["control"],"persisted":{}})" },
        { "record", R"({"doubleTapKey":"command","key":"KeyC","modifiers":[],"persisted":{}})",
            R"({"doubleTapKey":"command","modifiers":[],"persisted":{}})" },
        { "capture", R"({"modifiers":[],"persisted":{"a":1},"doubleTapKey":5,"key":3,"eitherSide":true})",
            R"({"modifiers":[],"persisted":{"a":1},"eitherSide":true})" },
        // A modifier-key binding may share its key with the draw binding.
        { "capture", R"({"key":"AltLeft","modifiers":[],"persisted":{},"doubleTapKey":false})",
            R"({"key":"AltLeft","modifiers":[],"persisted":{}})" },
        { "record", R"({"key":"Fn","modifiers":[],"persisted":{"keyLabel":"fn"},"extra":"kept"})",
            R"({"key":"Fn","modifiers":[],"persisted":{"keyLabel":"fn"},"extra":"kept"})" },
        { "draw", R"({"key":"KeyD","modifiers":["meta"],"persisted":{}})",
            R"({"key":"KeyD","modifiers":["meta"],"persisted":{}})" },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.sent);
        // A fresh harness for each case, since an accepted binding stays in both the controller
        // and the preferences. Made without an argument, it allows the double-tap, Fn and keyed
        // draw cases that the refusal test turns away.
        ShortcutControllerHarness harness;
        auto controller = harness.make();
        EXPECT_EQ(controller->replace(testCase.id, shortcutJson(testCase.sent), Persist::yes, Restoring::no),
            std::nullopt);
        // The same cleaned form is expected in memory here and in the preferences below.
        EXPECT_EQ(controller->bindings().at(testCase.id), shortcutJson(testCase.stored));
        auto saved = harness.preferences->dictionary("editableShortcuts");
        // saved is dereferenced below, so the test must stop if nothing was written.
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->at(testCase.id), shortcutJson(testCase.stored));
        // Every id is written.
        EXPECT_EQ(saved->size(), 3u);
    }
}

TEST(ShortcutBindingTest, RestoredBindingReplacesRetiredFormsByTheDefault)
{
    struct Case {
        const char* id;
        const char* saved; // nullptr: nothing saved
        bool becomesDefault;
    };
    // A form is retired only for its own id: Space with control and alt gives way to the default
    // for record but is kept for capture. Modifiers must match as a complete set in whatever
    // order, so one extra shift keeps a binding. For the fn double tap, missing modifiers and a
    // blank key count as none, while a real key such as Fn keeps it. Record's KeyC with control
    // and shift is the default itself under an old label, and comes back with the default's label.
    const std::vector<Case> cases {
        { "record", nullptr, true },
        { "draw", nullptr, true },
        { "record", R"({"key":"Space","modifiers":["meta","shift"],"persisted":{}})", true },
        { "record", R"({"doubleTapKey":"fn","modifiers":[],"persisted":{}})", true },
        { "record", R"({"doubleTapKey":"fn","key":"","persisted":{}})", true },
        { "record", R"({"key":"Space","modifiers":["alt","control"],"persisted":{}})", true },
        { "record", R"({"key":"KeyC","modifiers":["shift","control"],"persisted":{"keyLabel":"old"}})",
            true },
        { "capture", R"({"key":"KeyS","modifiers":["control","alt"],"persisted":{}})", true },
        { "draw", R"({"key":"KeyD","modifiers":["control","alt"],"persisted":{}})", true },
        { "capture", R"({"key":"Space","modifiers":["control","alt"],"persisted":{}})", false },
        { "capture", R"({"modifiers":["control","alt"],"persisted":{}})", false },
        { "capture", R"({"key":"KeyS","modifiers":["control","alt","shift"],"persisted":{}})", false },
        { "record", R"({"key":"Space","modifiers":["meta","shift","control"],"persisted":{}})", false },
        { "record", R"({"doubleTapKey":"fn","modifiers":["shift"],"persisted":{}})", false },
        { "record", R"({"doubleTapKey":"fn","key":"Fn","modifiers":[],"persisted":{}})", false },
        { "draw", R"({"key":"KeyC","modifiers":["control","shift"],"persisted":{}})", false },
    };
    for (const auto& testCase : cases) {
        // The null check is needed because a std::string cannot be appended with a null pointer.
        SCOPED_TRACE(std::string(testCase.id) + " " + (testCase.saved ? testCase.saved : "nothing"));
        auto saved = testCase.saved ? std::optional<Json>(shortcutJson(testCase.saved)) : std::nullopt;
        auto restored = ShortcutController::restoredBinding(testCase.id, saved);
        ASSERT_TRUE(restored);
        // saved is dereferenced only when the binding is to be kept, so a row with nullptr must
        // have becomesDefault set to true.
        EXPECT_EQ(
            *restored, testCase.becomesDefault ? ShortcutController::defaults().at(testCase.id) : *saved);
    }
    // An id without a default gives no binding at all, in contrast to a known id with nothing
    // saved.
    EXPECT_FALSE(ShortcutController::restoredBinding("other", std::nullopt));
}

TEST(ShortcutBindingTest, SameBindingComparesKeysAndModifierSetsOnly)
{
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // persisted, eitherSide and the order of modifiers play no part. Entries of the wrong type
    // count as absent: a key of 3 equals no key, and modifiers of [1] equal no modifiers.
    const std::vector<Case> cases {
        { R"({"key":"KeyC","modifiers":["control","shift"],"persisted":{"keyLabel":"C"}})",
            R"({"key":"KeyC","modifiers":["shift","control"],"eitherSide":true})", true },
        { R"({"key":"KeyC","modifiers":[]})", R"({"modifiers":[]})", false },
        { R"({"key":3,"modifiers":[]})", R"({"modifiers":[]})", true },
        { R"({"doubleTapKey":"option","modifiers":[]})", R"({"doubleTapKey":"command","modifiers":[]})",
            false },
        { R"({"doubleTapKey":"option"})", R"({"doubleTapKey":"option","modifiers":[1]})", true },
        { R"({"key":"KeyC","modifiers":["control"]})", R"({"key":"KeyC","modifiers":["control","shift"]})",
            false },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(std::string(testCase.a) + " / " + testCase.b);
        EXPECT_EQ(ShortcutController::sameBinding(shortcutJson(testCase.a), shortcutJson(testCase.b)),
            testCase.same);
    }
}

TEST(ShortcutBindingTest, HintsReadTheBindingInSymbols)
{
    struct Case {
        const char* id;
        const char* binding; // nullptr: no binding
        const char* hint;
    };
    // A keyLabel is shown in preference to the key's name: KeyR with the label R reads as R, while
    // KeyQ without one stays KeyQ. Modifiers that are unknown or not text are left out. A binding
    // without a key reads as Enter for draw but as nothing for capture, so the id matters as well
    // as the binding.
    const std::vector<Case> cases {
        { "record", R"({"key":"MetaRight","modifiers":["shift"]})", "\u21E7Right Command" },
        { "record", R"({"key":"KeyR","modifiers":["alt","control"],"persisted":{"keyLabel":"R"}})",
            "\u2325\u2303R" },
        { "record", R"({"key":"KeyQ","modifiers":["meta","hyper",2]})", "\u2318KeyQ" },
        { "record", R"({"doubleTapKey":"fn"})", "fn \u00D72" },
        { "capture", R"({"doubleTapKey":"command","modifiers":[]})", "\u2318 \u00D72" },
        { "draw", R"({"key":"AltRight","modifiers":[],"eitherSide":false})", "Right Option" },
        { "draw", R"({"modifiers":[]})", "Enter" },
        { "draw", R"({"key":"","modifiers":[]})", "Enter" },
        { "capture", R"({"modifiers":[]})", "" },
        { "record", nullptr, "" },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.binding ? testCase.binding : "no binding");
        auto binding = testCase.binding ? std::optional<Json>(shortcutJson(testCase.binding)) : std::nullopt;
        EXPECT_EQ(ShortcutController::shortcutHint(testCase.id, binding), testCase.hint);
    }
}

TEST(ShortcutBindingTest, DefaultsReadAsHintsAnalyticsAndFrontEndViews)
{
    struct Case {
        const char* id;
        const char* hint;
        const char* description;
    };
    const std::vector<Case> cases {
        { "record", "\u2303\u21E7C", "Control+Shift+KeyC" },
        { "capture", "\u2325 \u00D72", "double:Alt" },
        { "draw", "Option", "AltEither" },
    };
    ShortcutControllerHarness harness;
    auto controller = harness.make();
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.id);
        // Called with the id alone, this reads the controller's current binding; the static form
        // tested above is handed the binding.
        EXPECT_EQ(controller->shortcutHint(testCase.id), testCase.hint);
        EXPECT_EQ(controller->analyticsClassification(testCase.id), "default");
        EXPECT_EQ(controller->analyticsBinding(testCase.id), testCase.description);
    }
    // The defaults need the monitor because capture is a double tap and draw is a modifier key.
    EXPECT_TRUE(controller->needsModifierMonitor());
    // The whole object is compared, so an additional id or label would fail as well. The double
    // tap carries its own spelling here, double_option, unlike the option used in bindings.
    EXPECT_EQ(controller->persisted(), shortcutJson(R"({
        "record": {"keyLabel":"C","modifierLabels":["Control","Shift"]},
        "capture": {"keyLabel":"","modifierLabels":[],"doubleTapKey":"double_option"},
        "draw": {"keyLabel":"Alt Left","modifierLabels":[]}})"));

    // A changed binding is custom; an empty one is described as unset.
    ASSERT_EQ(controller->replace(
                  "capture", shortcutJson(R"({"modifiers":[],"persisted":{}})"), Persist::no, Restoring::yes),
        std::nullopt);
    EXPECT_EQ(controller->analyticsClassification("capture"), "custom");
    EXPECT_EQ(controller->analyticsBinding("capture"), "unset");
    EXPECT_EQ(controller->shortcutHint("capture"), "");
    // The entry for capture remains and holds the empty persisted object that was passed in.
    EXPECT_EQ(controller->persisted().at("capture"), Json::object());
}

TEST(ShortcutBindingTest, ModifierMonitorIsNeededForModifierKeysDoubleTapsAndKeyedDraw)
{
    struct Case {
        const char* bindings;
        bool needed;
    };
    // KeyD with meta needs the monitor for draw but not for capture, so the id decides. The mere
    // presence of a doubleTapKey is enough, even when its value is the number 3. Rows may leave
    // out ids, and those that are missing ask for nothing.
    const std::vector<Case> cases {
        { R"({"record":{"key":"KeyC","modifiers":["control"]},"capture":{"modifiers":[]},"draw":{"modifiers":[]}})",
            false },
        { R"({"capture":{"modifiers":[],"doubleTapKey":3}})", true },
        { R"({"record":{"key":"ShiftRight","modifiers":[]}})", true },
        { R"({"draw":{"key":"KeyD","modifiers":["meta"]}})", true },
        { R"({"capture":{"key":"KeyD","modifiers":["meta"]}})", false },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.bindings);
        ShortcutController::Bindings bindings;
        // Kept in a variable because the loop below walks its items; a temporary inside the loop
        // head could be destroyed before the first pass.
        auto parsed = shortcutJson(testCase.bindings);
        for (const auto& [id, binding] : parsed.items())
            bindings[id] = binding;
        EXPECT_EQ(ShortcutController::needsModifierMonitor(bindings), testCase.needed);
    }
}

/*
 * Plays timed key presses into a modelled event tap hub and checks which modifier double taps the
 * monitor reports and how often it signals an invalidation. Steps are built as lists of delays and
 * key codes, and the fixture moves a manual clock by each delay before sending the key, so the
 * timing limits are tested exactly and without waiting. The monitor's callbacks write into a
 * shared list and counter that the tests compare. Further tests cover the tap's lifetime and
 * running beside the hold monitor on one hub.
 */
#include "DictationCore/Shortcuts/ModifierDoubleTapEventTapMonitor.h"

#include "EventTapMonitorTestSupport.h"
#include "DictationCore/Shortcuts/ActionShortcutHoldMonitor.h"
#include "Platform/Events/EventTapHubModel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace orvek;
using namespace std::chrono_literals;
using platform::Json;

namespace {

// macOS virtual key codes. Left and right Option have different codes, which is how the tests tell
// the sides apart.
constexpr std::uint16_t doubleTapKeyD = 2;
constexpr std::uint16_t doubleTapShiftLeft = 56;
constexpr std::uint16_t doubleTapOptionLeft = 58;
constexpr std::uint16_t doubleTapOptionRight = 61;
constexpr std::uint16_t doubleTapFn = 63;

using Tap = std::pair<std::string, std::optional<std::string>>;

// A key pressed or released after some time.
struct KeyStep {
    // Counted from the previous step, not from the start of the sequence.
    std::chrono::milliseconds after;
    bool press;
    std::uint16_t keyCode;
};

KeyStep pressAfter(std::chrono::milliseconds after, std::uint16_t keyCode) { return { after, true, keyCode }; }
KeyStep releaseAfter(std::chrono::milliseconds after, std::uint16_t keyCode) { return { after, false, keyCode }; }

// Delays are relative, so joined sequences need no shifting: the second one simply continues from
// the last step of the first.
std::vector<KeyStep> operator+(std::vector<KeyStep> first, const std::vector<KeyStep>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// One tap of a key, `after` the previous step, held `hold`.
std::vector<KeyStep> tapOnce(std::uint16_t keyCode, std::chrono::milliseconds hold = 100ms, std::chrono::milliseconds after = 100ms)
{
    return { pressAfter(after, keyCode), releaseAfter(hold, keyCode) };
}

// Two taps of a key: each held `hold`, `gap` between them.
std::vector<KeyStep> doubleTap(std::uint16_t keyCode, std::chrono::milliseconds hold = 100ms, std::chrono::milliseconds gap = 100ms)
{
    // The gap runs from the first release to the second press. With a hold of 100 ms and a gap of
    // 350 ms the key goes down at 0, up at 100, down at 450 and up at 550 ms.
    return tapOnce(keyCode, hold, 0ms) + tapOnce(keyCode, hold, gap);
}

// A monitor on a tap hub model and a manual clock, with its taps and invalidations counted.
class ModifierDoubleTapEventTapMonitorTest : public ::testing::Test {
protected:
    // Creation is refused without trust, so every test starts trusted.
    void SetUp() override { trust->setTrusted(true); }

    std::shared_ptr<ModifierDoubleTapEventTapMonitor> makeMonitor()
    {
        // Reads the hub member at the time of the call, so a test that replaces the hub must do so
        // first. The callbacks hold their own references to the list and the counter, not to the
        // fixture. The result is null when creation fails.
        return ModifierDoubleTapEventTapMonitor::create(
            hub, *trust, [invalidations = invalidations] { ++*invalidations; },
            [taps = taps](const std::string& name, const std::optional<std::string>& side) { taps->emplace_back(name, side); },
            clock);
    }

    // Plays the steps; every event must reach the front application.
    void play(const std::vector<KeyStep>& steps)
    {
        // The clock moves before the event is sent, so the monitor sees the key at its intended
        // time.
        for (const auto& step : steps) {
            clock->advance(step.after);
            EXPECT_TRUE(step.press ? hub->press(step.keyCode) : hub->release(step.keyCode));
        }
    }

    std::shared_ptr<platform::EventTapHubModel> hub = std::make_shared<platform::EventTapHubModel>();
    std::shared_ptr<platform::AccessibilityTrustModel> trust = std::make_shared<platform::AccessibilityTrustModel>();
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::shared_ptr<std::vector<Tap>> taps = std::make_shared<std::vector<Tap>>();
    std::shared_ptr<int> invalidations = std::make_shared<int>(0);
};

} // namespace

TEST_F(ModifierDoubleTapEventTapMonitorTest, RecognisesQuickDoubleTapsOfOneKey)
{
    const auto left = doubleTapOptionLeft;
    struct Case {
        const char* name;
        std::vector<KeyStep> steps;
        std::vector<Tap> taps;
        // Counts interference by another key only. Slow taps, and a left tap followed by a right
        // one, report nothing and leave it at 0.
        int invalidations;
    };
    // Both limits are 0.3 s. In the late press case the second tap comes 350 ms after the first
    // and so counts as a first tap itself; the third follows it by 100 ms and completes the pair.
    // A completed pair is used up, so three taps give one report and four give two. With Shift
    // held, each of the two Option presses invalidates, hence 2.
    const Case cases[] = {
        { "quick double tap", doubleTap(left), { { "option", "left" } }, 0 },
        { "right Option", doubleTap(doubleTapOptionRight), { { "option", "right" } }, 0 },
        { "fn has no side", doubleTap(doubleTapFn), { { "fn", std::nullopt } }, 0 },
        { "second press too late", doubleTap(left, 100ms, 350ms), {}, 0 },
        { "a late press is a new first tap", doubleTap(left, 100ms, 350ms) + tapOnce(left), { { "option", "left" } }, 0 },
        { "first tap held too long", doubleTap(left, 400ms), {}, 0 },
        { "limits are exclusive: press of 0.3 s", doubleTap(left, 300ms), {}, 0 },
        { "limits are exclusive: pause of 0.3 s", doubleTap(left, 100ms, 300ms), {}, 0 },
        { "just inside the limits", doubleTap(left, 299ms, 299ms), { { "option", "left" } }, 0 },
        { "left then right", { pressAfter(0ms, left), releaseAfter(100ms, left), pressAfter(100ms, doubleTapOptionRight),
                                 releaseAfter(100ms, doubleTapOptionRight) },
            {}, 0 },
        { "a key between the taps", { pressAfter(0ms, left), releaseAfter(100ms, left), pressAfter(50ms, doubleTapKeyD),
                                        releaseAfter(10ms, doubleTapKeyD), pressAfter(10ms, left), releaseAfter(100ms, left) },
            {}, 1 },
        { "another modifier held", std::vector { pressAfter(0ms, doubleTapShiftLeft) } + doubleTap(left), {}, 2 },
        { "another modifier pressed during the second tap",
            { pressAfter(0ms, left), releaseAfter(100ms, left), pressAfter(100ms, left), pressAfter(10ms, doubleTapShiftLeft),
                releaseAfter(10ms, doubleTapShiftLeft), releaseAfter(10ms, left) },
            {}, 1 },
        { "a third tap starts anew", doubleTap(left) + tapOnce(left), { { "option", "left" } }, 0 },
        { "four taps are two double taps", doubleTap(left) + doubleTap(left), { { "option", "left" }, { "option", "left" } }, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new hub and monitor per case keep a half-finished tap from leaking into the next one.
        // The clock is shared and just runs on.
        hub = std::make_shared<platform::EventTapHubModel>();
        // Cleared in place, because the callbacks share this very list.
        taps->clear();
        *invalidations = 0;
        auto monitor = makeMonitor();
        ASSERT_TRUE(monitor);
        play(c.steps);
        EXPECT_EQ(*taps, c.taps);
        EXPECT_EQ(*invalidations, c.invalidations);
    }
}

TEST_F(ModifierDoubleTapEventTapMonitorTest, TapLivesWithTheMonitorAndComesBackAfterADisableNotice)
{
    orvek::testing::expectNoMonitorWithoutTrustOrTap(*hub, *trust, [this] { return makeMonitor(); });
    auto monitor = makeMonitor();
    ASSERT_TRUE(monitor);
    orvek::testing::expectTapEnabledAgainAfterNotices(*hub, *monitor);
    play(doubleTap(doubleTapOptionLeft));
    EXPECT_EQ(taps->size(), 1u);

    // Torn down between the taps: nothing is emitted, and the hub never calls into the freed state.
    play(tapOnce(doubleTapOptionLeft));
    // One tap is pending here, and the tap played below follows it by 100 ms, so a monitor still
    // alive would report a second double tap.
    monitor.reset();
    EXPECT_EQ(hub->tapCount(), 0u);
    play(tapOnce(doubleTapOptionLeft));
    EXPECT_EQ(taps->size(), 1u);
}

// The controller runs both monitors on the same keyboard; which tap is made first (and so sees
// events last) changes nothing they report.
TEST_F(ModifierDoubleTapEventTapMonitorTest, WithTheHoldMonitorInEitherOrderTheOutputsAreTheSame)
{
    for (bool holdFirst : { true, false }) {
        SCOPED_TRACE(holdFirst ? "hold monitor made first" : "double-tap monitor made first");
        hub = std::make_shared<platform::EventTapHubModel>();
        taps->clear();
        auto holds = std::make_shared<std::vector<Json>>();
        auto makeHold = [&] {
            return ActionShortcutHoldMonitor::create(hub, *trust, [holds](const Json& event) { holds->push_back(event); });
        };
        // Declared outside the branches so that both monitors live until the end of the round,
        // whichever is made first.
        std::shared_ptr<ActionShortcutHoldMonitor> hold;
        std::shared_ptr<ModifierDoubleTapEventTapMonitor> doubleTapMonitor;
        if (holdFirst) {
            hold = makeHold();
            doubleTapMonitor = makeMonitor();
        } else {
            doubleTapMonitor = makeMonitor();
            hold = makeHold();
        }
        hold->setWatchedKeys(Json::array({ { { "shortcutId", "alt" }, { "key", "AltLeft" } },
            { { "shortcutId", "d" }, { "key", "KeyD" }, { "modifiers", { "shift" } } } }));

        play(doubleTap(doubleTapOptionLeft));
        clock->advance(100ms);
        EXPECT_TRUE(hub->press(doubleTapShiftLeft));
        // The hold monitor swallows D while Shift is held, both press and release, so play, which
        // expects every event to pass, cannot be used here.
        EXPECT_FALSE(hub->press(doubleTapKeyD));
        EXPECT_FALSE(hub->release(doubleTapKeyD));
        EXPECT_TRUE(hub->release(doubleTapShiftLeft));
        // Longer than the 0.3 s pause limit, so the Shift press of the chord cannot pair with the
        // first tap below.
        clock->advance(1s);
        play(doubleTap(doubleTapShiftLeft));

        // Each of the two Option taps is also a short hold, giving two start and end pairs. Shift
        // alone is not watched, so its double tap adds no hold.
        Json altStart = { { "shortcutId", "alt" }, { "phase", "holdStart" }, { "modifier", "option" }, { "side", "left" } };
        Json altEnd = { { "shortcutId", "alt" }, { "phase", "holdEnd" }, { "modifier", "option" }, { "side", "left" } };
        EXPECT_EQ(*holds,
            (std::vector<Json> { altStart, altEnd, altStart, altEnd, { { "shortcutId", "d" }, { "phase", "holdStart" } },
                { { "shortcutId", "d" }, { "phase", "holdEnd" } } }));
        EXPECT_EQ(*taps, (std::vector<Tap> { { "option", "left" }, { "shift", "left" } }));
    }
}

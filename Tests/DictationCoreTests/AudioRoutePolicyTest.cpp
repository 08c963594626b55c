/*
 * Exercises two audio routing decisions through tables of cases. The first compares an earlier and
 * a current route snapshot and reports whether the input side changed in a way that matters; its
 * cases start from two equal routes and edit one side. The second takes an output transport, its
 * terminal types and a companion flag, and says whether suppressing system output can be skipped.
 * No audio hardware is touched, as every route is built by hand.
 */
#include <gtest/gtest.h>

#include "DictationCore/AudioOutput/AudioRoutePolicy.h"
#include "Platform/AudioHardware/FourCharCode.h"

#include <limits>

using namespace orvek;
using orvek::platform::fourCC;

namespace {

// Baseline in which the input has a listed id, is alive and has an approved terminal, so two
// untouched copies compare as no change. A case that expects a change therefore gets it from its
// single edit alone.
AudioRouteSnapshot route()
{
    AudioRouteDeviceSnapshot mic { 81, "mic-uid", "Mic", fourCC("usb "), 48000, 1, 0, { 0x0201 }, {}, true, false };
    AudioRouteDeviceSnapshot speakers { 74, "spk-uid", "Speakers", fourCC("bltn"), 48000, 0, 2, {},
        { fourCC("spkr") }, true, true };
    return { 1, { 74, 81 }, mic, speakers };
}

} // namespace

TEST(AudioRouteInputSemanticPolicyTest, OnlyTheSameSoundApprovedInputIsNotAMaterialChange)
{
    using AudioRouteInputSemanticPolicy::materiallyChangesInput;
    // With no earlier snapshot there is nothing to compare against, so even a good current route
    // counts as a change.
    EXPECT_TRUE(materiallyChangesInput(std::nullopt, route()));

    struct Case {
        const char* label;
        // Plain function pointers keep the table simple, but they accept only lambdas that capture
        // nothing.
        void (*changePrevious)(AudioRouteSnapshot&);
        void (*changeCurrent)(AudioRouteSnapshot&);
        bool changes;
    };
    auto none = [](AudioRouteSnapshot&) {};
    // The rate tolerance excludes its limit: 48000 against 48000.49 is no change, while 48000
    // against 48000.5 is one. Being unlisted, dead or unapproved counts as a change whatever the
    // other fields say.
    const Case cases[] = {
        { "identical", none, none, false },
        { "outputs, names, running and sequence do not matter", none,
            [](auto& r) {
                r.sequence = 2;
                r.defaultOutputDevice.reset();
                // Only the input's own id, 81, has to stay listed; losing the output's 74 is
                // harmless here.
                r.availableDeviceIDs = { 81 };
                r.defaultInputDevice->name = "Renamed";
                r.defaultInputDevice->isRunning = true;
                r.defaultInputDevice->outputChannelCount = 4;
            },
            false },
        { "rate within 0.5 Hz", none, [](auto& r) { r.defaultInputDevice->nominalSampleRate = 48000.49; }, false },
        { "previous not alive", [](auto& r) { r.defaultInputDevice->isAlive = false; }, none, true },
        { "previous had no input", [](auto& r) { r.defaultInputDevice.reset(); }, none, true },
        { "current has no input", none, [](auto& r) { r.defaultInputDevice.reset(); }, true },
        { "previous input unlisted", [](auto& r) { r.availableDeviceIDs = { 74 }; }, none, true },
        { "current input unlisted", none, [](auto& r) { r.availableDeviceIDs = { 74 }; }, true },
        { "current dead", none, [](auto& r) { r.defaultInputDevice->isAlive = false; }, true },
        { "current rate infinite", none,
            [](auto& r) { r.defaultInputDevice->nominalSampleRate = std::numeric_limits<double>::infinity(); },
            true },
        { "previous rate NaN",
            [](auto& r) { r.defaultInputDevice->nominalSampleRate = std::numeric_limits<double>::quiet_NaN(); },
            none, true },
        { "current not approved", none, [](auto& r) { r.defaultInputDevice->inputTerminalTypes = { 0x0403 }; },
            true },
        { "recycled id with other uid", none, [](auto& r) { r.defaultInputDevice->uid = "other"; }, true },
        { "transport", none, [](auto& r) { r.defaultInputDevice->transportType = fourCC("bltn"); }, true },
        { "rate 0.5 Hz off", none, [](auto& r) { r.defaultInputDevice->nominalSampleRate = 48000.5; }, true },
        { "input channels", none, [](auto& r) { r.defaultInputDevice->inputChannelCount = 2; }, true },
        { "terminals", none, [](auto& r) { r.defaultInputDevice->inputTerminalTypes = { 0x0202 }; }, true },
    };
    for (const auto& c : cases) {
        // Both sides are rebuilt for each case so that one case's edits cannot leak into the next.
        auto previous = route();
        auto current = route();
        c.changePrevious(previous);
        c.changeCurrent(current);
        EXPECT_EQ(materiallyChangesInput(previous, current), c.changes) << c.label;
    }
}

TEST(SystemOutputSuppressionPolicyTest, SkipsOnlyPrivateListening)
{
    struct Case {
        std::uint32_t transport;
        std::vector<std::uint32_t> terminals;
        bool companion;
        bool skip;
    };
    // All terminals must be private ones: headphones next to a speaker give false even with the
    // companion flag set. An empty list also gives false, so a bare "all of" test, which holds for
    // an empty list, would not be enough. For Bluetooth headphones the flag decides: true skips,
    // false does not.
    const Case cases[] = {
        { fourCC("usb "), { 0x0302 }, false, true },
        { fourCC("usb "), { 0x0402, 0x0302 }, false, true },
        { fourCC("bltn"), { fourCC("hdph") }, false, true },
        { fourCC("blue"), { fourCC("hdph") }, true, true },
        { fourCC("blue"), { fourCC("hdph") }, false, false },
        { fourCC("blea"), { 0x0402 }, false, false },
        { fourCC("bltn"), { fourCC("hdph"), fourCC("spkr") }, true, false },
        { fourCC("bltn"), {}, true, false },
        { fourCC("usb "), { 0 }, false, false },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SystemOutputSuppressionPolicy::shouldSkipSuppression(c.transport, c.terminals, c.companion), c.skip)
            << platform::fourCCText(c.transport) << " terminals=" << c.terminals.size() << " companion=" << c.companion;
    }
}

/*
 * Pins down what a route snapshot reports about itself: whether its input is approved as a
 * microphone, whether the route is usable, whether it involves Bluetooth, whether it equals
 * another route, and how it reads as diagnostic text. The fixtures build one good route, and the
 * table tests apply an edit to a fresh copy and compare the outcome. Approval, usability and
 * sameness are separate questions with different rules, so an edit can alter one and leave another
 * as it was. The expected strings are compared exactly, which makes their wording and field order
 * part of what is tested.
 */
#include <gtest/gtest.h>

#include "DictationCore/AudioOutput/AudioRouteSnapshot.h"
#include "Platform/AudioHardware/FourCharCode.h"

#include <limits>

using namespace orvek;
using orvek::platform::fourCC;

namespace {

// An input that passes every approval rule, so a rejection in a case comes from that case's edit.
AudioRouteDeviceSnapshot deskMic()
{
    return { 81, "desk-mic-uid", "Desk Mic", fourCC("bltn"), 48000, 1, 0, { fourCC("micr") }, {}, true, false };
}

AudioRouteDeviceSnapshot speakers()
{
    return { 74, "speakers-uid", "Speakers", fourCC("bltn"), 48000, 0, 2, {}, { fourCC("spkr") }, true, true };
}

// Ids 12 and 90 are listed but belong to neither default device, which lets the tests tell the
// device count from the number of defaults.
AudioRouteSnapshot snapshotRoute()
{
    return { 3, { 12, 74, 81, 90 }, deskMic(), speakers() };
}

} // namespace

TEST(AudioRouteSnapshotTest, ApprovalRulesRunInOrder)
{
    struct Case {
        const char* label;
        void (*change)(AudioRouteDeviceSnapshot&);
        // An empty value means the device is approved; otherwise this is the exact text of the
        // first rule that failed.
        std::optional<std::string> reason;
    };
    // The rules run as UID, channel count, transport, then terminals, and the first failure alone
    // is reported. A transport without a name is printed as its four bytes in hex: "abcd" is 61 62
    // 63 64, giving 0x61626364.
    const Case cases[] = {
        { "approved", [](auto&) {}, std::nullopt },
        { "no uid beats every later rule",
            [](auto& d) {
                // Three rules are broken at once, so the expected UID message proves that this
                // check comes first.
                d.uid = "";
                d.inputChannelCount = 0;
                d.transportType = fourCC("virt");
            },
            "input device has no persistent UID" },
        { "no channels beats transport",
            [](auto& d) {
                // Transport 0 would be rejected as unknown on its own, so the channel message
                // shows that channels are checked before transport.
                d.inputChannelCount = 0;
                d.transportType = 0;
            },
            "input device has no input channels" },
        { "unknown transport", [](auto& d) { d.transportType = 0; }, "input transport is unknown" },
        { "virtual", [](auto& d) { d.transportType = fourCC("virt"); },
            "virtual input devices may be system-audio loopbacks" },
        { "aggregate", [](auto& d) { d.transportType = fourCC("grup"); },
            "aggregate input devices may contain system-audio channels" },
        { "airplay", [](auto& d) { d.transportType = fourCC("airp"); },
            "input transport airplay is not an approved microphone transport" },
        { "unlisted transport", [](auto& d) { d.transportType = fourCC("abcd"); },
            "input transport 0x61626364 is not an approved microphone transport" },
        { "continuity wireless", [](auto& d) { d.transportType = fourCC("ccwl"); }, std::nullopt },
        { "no terminals beats transport-approved", [](auto& d) { d.inputTerminalTypes.clear(); },
            "input stream terminal provenance is unavailable" },
        { "repeats stay listed",
            [](auto& d) {
                d.transportType = fourCC("usb ");
                // One approved terminal does not redeem the others. The message leaves out 0x0201
                // and names 0x0403 twice, because repeats are not merged.
                d.inputTerminalTypes = { 0x0201, 0x0403, 0x0403 };
            },
            "input contains non-microphone stream terminals: "
            "usb-speakerphone-without-echo-reduction,usb-speakerphone-without-echo-reduction" },
        { "unknown and line terminals",
            [](auto& d) { d.inputTerminalTypes = { 0, fourCC("hmic"), fourCC("line"), 0x0999 }; },
            "input contains non-microphone stream terminals: unknown,line,0x00000999" },
        { "all thirteen microphone terminals",
            [](auto& d) {
                // Holding every accepted terminal in one list means that dropping support for any
                // of them fails this case.
                d.inputTerminalTypes = { fourCC("micr"), fourCC("hmic"), fourCC("rmic"), 0x0201, 0x0202, 0x0203,
                    0x0204, 0x0205, 0x0206, 0x0401, 0x0402, 0x0404, 0x0405 };
            },
            std::nullopt },
    };
    for (const auto& c : cases) {
        auto device = deskMic();
        c.change(device);
        EXPECT_EQ(device.microphoneSourceRejectionReason(), c.reason) << c.label;
    }
}

TEST(AudioRouteSnapshotTest, DescribesTransportsAndTerminals)
{
    struct Transport {
        std::uint32_t code;
        const char* text;
    };
    const Transport transports[] = {
        { 0, "unknown" },
        { fourCC("bltn"), "built-in" },
        { fourCC("usb "), "usb" },
        { fourCC("blea"), "bluetooth-le" },
        { fourCC("1394"), "firewire" },
        { fourCC("ccwd"), "continuity-capture-wired" },
        { fourCC("grup"), "aggregate" },
        { fourCC("dprt"), "display-port" },
        { fourCC("eavb"), "avb" },
        { fourCC("usbx"), "0x75736278" }, // printable letters still print as hex
    };
    for (const auto& t : transports) {
        // Only the transport is set, so the description must not depend on any other field of the
        // device.
        AudioRouteDeviceSnapshot device;
        device.transportType = t.code;
        EXPECT_EQ(device.transportDescription(), t.text);
    }

    struct Terminal {
        std::uint32_t code;
        const char* text;
    };
    // Codes without a name fall back to 0x and eight uppercase hex digits, padded with zeros:
    // 0x0406 becomes 0x00000406, and the "k" in "spkx" becomes 6B.
    const Terminal terminals[] = {
        { 0, "unknown" },
        { fourCC("spdf"), "digital-interface" },
        { fourCC("lfes"), "lfe-speaker" },
        { 0x0200, "usb-input-undefined" },
        { 0x0207, "usb-modem-audio" },
        { 0x0303, "usb-head-mounted-display-audio" },
        { 0x0402, "usb-bidirectional-headset" },
        { 0x0405, "usb-echo-cancelling-speakerphone" },
        { 0x0406, "0x00000406" },
        { fourCC("spkx"), "0x73706B78" },
    };
    for (const auto& t : terminals)
        EXPECT_EQ(AudioRouteDeviceSnapshot::terminalDescription(t.code), t.text);
}

TEST(AudioRouteSnapshotTest, SummaryMatchesTheDiagnosticLine)
{
    // The count in devices=4 comes from the list of available ids, not from the two defaults. Each
    // device prints the channels and terminals of its own direction, so the microphone shows 1 and
    // the speakers 2.
    EXPECT_EQ(snapshotRoute().summary(),
        "seq=3 devices=4 input=Desk Mic#81{transport=built-in,rate=48000,channels=1,terminals=microphone,"
        "alive=true,running=false} output=Speakers#74{transport=built-in,rate=48000,channels=2,"
        "terminals=speaker,alive=true,running=true} bluetooth=false usable=true micSourceApproved=true");

    // Missing defaults print as "none" and turn both usable and micSourceApproved false, while the
    // sequence and device count stay as they were.
    auto noDefaults = snapshotRoute();
    noDefaults.defaultInputDevice.reset();
    noDefaults.defaultOutputDevice.reset();
    EXPECT_EQ(noDefaults.summary(),
        "seq=3 devices=4 input=none output=none bluetooth=false usable=false micSourceApproved=false");
}

TEST(AudioRouteSnapshotTest, DeviceSummaryRoundsRatesAndPicksDirection)
{
    auto device = deskMic();
    // A half rounds away from zero, so 44099.5 prints as 44100; the table below shows the same for
    // -2.5, which prints as -3.
    device.nominalSampleRate = 44099.5;
    device.inputTerminalTypes = { fourCC("micr"), 0x0403 };
    EXPECT_EQ(AudioRouteSnapshot::deviceSummary(device, "input"),
        "input=Desk Mic#81{transport=built-in,rate=44100,channels=1,terminals=microphone,"
        "usb-speakerphone-without-echo-reduction,alive=true,running=false}");
    // Any direction other than exactly "input" reports the output side.
    EXPECT_EQ(AudioRouteSnapshot::deviceSummary(device, "Input"),
        "Input=Desk Mic#81{transport=built-in,rate=44100,channels=0,terminals=,alive=true,running=false}");

    struct Rate {
        double rate;
        const char* text;
    };
    // Rates that are not finite must come out as words. 1e20 is beyond the range of a 64-bit
    // integer, so it guards against formatting the rate through an integer type.
    const Rate rates[] = {
        { -2.5, "-3" },
        { 0.49, "0" },
        { std::numeric_limits<double>::quiet_NaN(), "nan" },
        { std::numeric_limits<double>::infinity(), "inf" },
        { -std::numeric_limits<double>::infinity(), "-inf" },
        { 1e20, "100000000000000000000" },
    };
    for (const auto& r : rates) {
        device.nominalSampleRate = r.rate;
        auto text = AudioRouteSnapshot::deviceSummary(device, "input");
        // The commas on both sides make the whole field match, so a rate of "0" cannot be
        // satisfied by a longer number that starts with 0.
        EXPECT_NE(text.find(std::string(",rate=") + r.text + ","), std::string::npos) << text;
    }
}

TEST(AudioRouteSnapshotTest, UsabilityNeedsBothDefaultsListedAliveAndRunnable)
{
    struct Case {
        const char* label;
        void (*change)(AudioRouteSnapshot&);
        bool usable;
    };
    // Each default must be listed, alive, and have a valid rate and channels in its own direction.
    // The baseline microphone has no output channels and the speakers have no input channels, yet
    // the complete route is usable.
    const Case cases[] = {
        { "complete", [](auto&) {}, true },
        { "no output", [](auto& r) { r.defaultOutputDevice.reset(); }, false },
        { "input not listed", [](auto& r) { r.availableDeviceIDs = { 74 }; }, false },
        { "output not listed", [](auto& r) { r.availableDeviceIDs = { 81 }; }, false },
        { "input dead", [](auto& r) { r.defaultInputDevice->isAlive = false; }, false },
        { "input rate NaN",
            [](auto& r) { r.defaultInputDevice->nominalSampleRate = std::numeric_limits<double>::quiet_NaN(); },
            false },
        { "input without channels", [](auto& r) { r.defaultInputDevice->inputChannelCount = 0; }, false },
        { "output rate zero", [](auto& r) { r.defaultOutputDevice->nominalSampleRate = 0; }, false },
        { "output without channels", [](auto& r) { r.defaultOutputDevice->outputChannelCount = 0; }, false },
        // Approval is not part of usability.
        { "virtual input", [](auto& r) { r.defaultInputDevice->transportType = fourCC("virt"); }, true },
    };
    for (const auto& c : cases) {
        auto r = snapshotRoute();
        c.change(r);
        EXPECT_EQ(r.isUsable(), c.usable) << c.label;
    }
}

TEST(AudioRouteSnapshotTest, BluetoothAndDefaultIDsFollowTheDefaults)
{
    auto r = snapshotRoute();
    EXPECT_EQ(r.defaultInputDeviceID(), 81u);
    EXPECT_EQ(r.defaultOutputDeviceID(), 74u);
    EXPECT_FALSE(r.isBluetooth());
    // Bluetooth on either side is enough; here only the output has it.
    r.defaultOutputDevice->transportType = fourCC("blea");
    EXPECT_TRUE(r.isBluetooth());
    // The output has to go before the input is tested, or its Bluetooth transport would hide a
    // failure to look at the input.
    r.defaultOutputDevice.reset();
    r.defaultInputDevice->transportType = fourCC("blue");
    EXPECT_TRUE(r.isBluetooth());
    // A missing default gives an empty value rather than an id of 0.
    EXPECT_EQ(r.defaultOutputDeviceID(), std::nullopt);
}

TEST(AudioRouteSnapshotTest, SameRouteStateIgnoresSequenceNameAndRunningOnly)
{
    struct Case {
        const char* label;
        void (*change)(AudioRouteSnapshot&);
        bool same;
    };
    // Rates less than 0.5 Hz apart are the same: 48000.4 matches 48000, but 47999.5 is exactly 0.5
    // away and does not. The id list is compared in order, so the same four ids rearranged make a
    // different route. Channels of the unused direction count too, which is why giving the
    // microphone output channels breaks sameness here, although the input change policy ignores
    // that edit.
    const Case cases[] = {
        { "new sequence", [](auto& r) { r.sequence = 9; }, true },
        { "renamed and running",
            [](auto& r) {
                r.defaultInputDevice->name = "Other";
                r.defaultInputDevice->isRunning = true;
            },
            true },
        { "rate 0.4 Hz off", [](auto& r) { r.defaultInputDevice->nominalSampleRate = 48000.4; }, true },
        { "rate 0.5 Hz off", [](auto& r) { r.defaultInputDevice->nominalSampleRate = 47999.5; }, false },
        { "device list order", [](auto& r) { r.availableDeviceIDs = { 90, 81, 74, 12 }; }, false },
        { "uid", [](auto& r) { r.defaultOutputDevice->uid = "x"; }, false },
        { "transport", [](auto& r) { r.defaultOutputDevice->transportType = fourCC("usb "); }, false },
        { "output channels", [](auto& r) { r.defaultInputDevice->outputChannelCount = 2; }, false },
        { "terminal order",
            [](auto& r) { r.defaultOutputDevice->outputTerminalTypes = { fourCC("spkr"), 0 }; }, false },
        { "alive", [](auto& r) { r.defaultOutputDevice->isAlive = false; }, false },
        { "output gone", [](auto& r) { r.defaultOutputDevice.reset(); }, false },
    };
    for (const auto& c : cases) {
        auto r = snapshotRoute();
        c.change(r);
        // Comparing both ways round checks that the result does not depend on which snapshot asks.
        EXPECT_EQ(snapshotRoute().hasSameRouteState(r), c.same) << c.label;
        EXPECT_EQ(r.hasSameRouteState(snapshotRoute()), c.same) << c.label;
    }
}

TEST(AudioRouteSnapshotTest, SameDeviceRouteStateRateEdges)
{
    auto a = deskMic();
    auto b = deskMic();
    a.nominalSampleRate = 44100.0;
    // The difference is 0.4, inside the tolerance.
    b.nominalSampleRate = 44099.6;
    EXPECT_TRUE(AudioRouteSnapshot::hasSameDeviceRouteState(a, b));
    // This rate would print as 44100 just like the other, yet the two do not match: the comparison
    // uses the distance between the raw rates, not their rounded values.
    b.nominalSampleRate = 44099.5;
    EXPECT_FALSE(AudioRouteSnapshot::hasSameDeviceRouteState(a, b));
    // A rate that is not finite never matches, not even itself.
    a.nominalSampleRate = b.nominalSampleRate = std::numeric_limits<double>::infinity();
    // Subtracting infinity from infinity gives NaN, which is below no tolerance, so two infinite
    // rates do not match.
    EXPECT_FALSE(AudioRouteSnapshot::hasSameDeviceRouteState(a, b));
    // Two absent devices count as the same state, while one absent and one present do not.
    EXPECT_TRUE(AudioRouteSnapshot::hasSameDeviceRouteState(std::nullopt, std::nullopt));
    EXPECT_FALSE(AudioRouteSnapshot::hasSameDeviceRouteState(std::nullopt, a));
}

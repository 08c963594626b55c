/*
 * Builds readiness reports by hand and checks the dictionary made from them: its keys, its
 * constant entries, the types of its numbers and the Bluetooth flag taken from the input's
 * transport.
 */
#include "DictationCore/Capture/AudioCaptureReports.h"

#include "Platform/AudioHardware/FourCharCode.h"

#include <gtest/gtest.h>

using namespace orvek;
using orvek::platform::fourCC;

namespace {

// Everything but the transport is fixed, so a changed isBluetooth can come only from it.
AudioCaptureReadinessReport report(std::uint32_t inputTransport)
{
    AudioRouteDeviceSnapshot mic { 81, "mic-uid", "Mic", inputTransport, 48000, 1, 0, { fourCC("micr") }, {},
        true, false };
    // The default output is missing, so the route is not usable.
    AudioRouteSnapshot route { 7, { 81 }, mic, std::nullopt };
    return { "3F2504E0-4F89-41D3-9A0C-0305E82C3301", 2, 187, false, 48000, 1, route };
}

} // namespace

TEST(AudioCaptureReadinessReportTest, DictionaryHasTheThirteenKeysAndConstantEntries)
{
    auto readiness = report(fourCC("bltn"));
    // The route has no output, which shows that an unusable route is still reported.
    ASSERT_FALSE(readiness.route.isUsable());
    auto dictionary = readiness.dictionary();

    nlohmann::json expected {
        { "sessionId", "3F2504E0-4F89-41D3-9A0C-0305E82C3301" },
        { "attempt", 2 },
        { "firstBufferLatencyMs", 187 },
        { "voiceProcessingEnabled", false },
        { "inputSampleRate", 48000.0 },
        { "inputChannelCount", 1 },
        { "captureTopology", "physical_input_only" },
        { "tapFormatSource", "hardware_input_scope" },
        { "tapBufferMinimumDurationMs", 100 },
        { "exactInputBindingVerified", true },
        { "hardwareClientFormatAligned", true },
        { "isBluetooth", false },
        { "route", readiness.route.summary() },
    };
    EXPECT_EQ(dictionary, expected);
    EXPECT_EQ(dictionary.size(), 13u);
    // nlohmann's equality holds between 48000 and 48000.0, so the comparison above would miss a
    // changed number type.
    EXPECT_TRUE(dictionary["inputSampleRate"].is_number_float());
    EXPECT_TRUE(dictionary["attempt"].is_number_integer());
    EXPECT_TRUE(dictionary["inputChannelCount"].is_number_integer());
}

TEST(AudioCaptureReadinessReportTest, BluetoothFollowsTheRoute)
{
    EXPECT_TRUE(report(fourCC("blue")).dictionary()["isBluetooth"].get<bool>());
    EXPECT_TRUE(report(fourCC("blea")).dictionary()["isBluetooth"].get<bool>());
    // The fourth character is a space, since the code needs four.
    EXPECT_FALSE(report(fourCC("usb ")).dictionary()["isBluetooth"].get<bool>());
}

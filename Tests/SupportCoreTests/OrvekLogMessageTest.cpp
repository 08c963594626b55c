/*
 * Builds log messages from literals and callables, through the braced form and the step-by-step
 * builder, and checks that each callable shows up as "[omitted]" and is never run.
 */
#include "SupportCore/OrvekLogMessage.h"

#include <gtest/gtest.h>

using orvek::OrvekLogMessage;

TEST(OrvekLogMessageTest, KeepsLiteralsAndOmitsValuesWithoutEvaluatingThem)
{
    // Shared by every message below and never reset, so a single call anywhere in the test fails a
    // later zero check.
    int evaluations = 0;
    auto deviceID = [&] {
        ++evaluations;
        return 42;
    };

    EXPECT_EQ(OrvekLogMessage("plain text").text(), "plain text");
    OrvekLogMessage message {
        "[CoreAudio] Failed to query device UID (deviceID: ", [&] { return deviceID(); }, ")"
    };
    EXPECT_EQ(message.text(), "[CoreAudio] Failed to query device UID (deviceID: [omitted])");
    // The inner braces pair a callable with its number format; the placeholder is the same with or
    // without one.
    OrvekLogMessage formatted { "took ",
        { [&] { return deviceID() * 1.5; }, OrvekLogMessage::Format::fixed(2) }, " s, ",
        [&] { return deviceID(); }, "" };
    EXPECT_EQ(formatted.text(), "took [omitted] s, [omitted]");
    EXPECT_EQ(evaluations, 0);

    // The builder the braced form stands for.
    OrvekLogMessage::StringInterpolation builder(10, 1);
    EXPECT_EQ(builder.text(), "");
    builder.appendLiteral("a=");
    builder.appendInterpolation([&] { return deviceID(); });
    builder.appendInterpolation(
        [&] { return deviceID(); }, OrvekLogMessage::StringInterpolation::Format::fixed(3));
    builder.appendLiteral(".");
    // Two interpolations in a row give two placeholders with nothing between them, so values are
    // not merged.
    EXPECT_EQ(OrvekLogMessage(builder).text(), "a=[omitted][omitted].");
    EXPECT_EQ(evaluations, 0);
}

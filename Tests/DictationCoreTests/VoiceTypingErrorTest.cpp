/*
 * Checks that an error built by message() returns the same text from what() and text() and has the
 * message kind.
 */
#include "DictationCore/Speech/VoiceTypingError.h"

#include <gtest/gtest.h>

using namespace orvek;

TEST(VoiceTypingErrorTest, DescribesItselfWithItsMessage)
{
    auto error = VoiceTypingError::message("The local speech model is unavailable.");
    EXPECT_EQ(error.kind(), VoiceTypingError::Kind::message);
    EXPECT_STREQ(error.what(), "The local speech model is unavailable.");
    EXPECT_EQ(error.text(), "The local speech model is unavailable.");
}

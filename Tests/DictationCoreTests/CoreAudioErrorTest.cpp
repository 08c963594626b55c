/*
 * Pins the kind, the payload and the exact text of each CoreAudio error. The factory functions
 * build the errors, and a caller can catch them as platform errors and still reach the typed
 * payload.
 */
#include <gtest/gtest.h>

#include "DictationCore/AudioOutput/CoreAudioError.h"

using namespace orvek;

TEST(CoreAudioErrorTest, DescriptionsCarryThePayloadAndSignedStatuses)
{
    struct Case {
        CoreAudioError error;
        CoreAudioError::Kind kind;
        const char* description;
    };
    // Statuses are printed as signed decimal numbers, not as four-character codes: the unspecified
    // status, 'what' in CoreAudio, appears as 2003329396, and -50 keeps its sign.
    const Case cases[] = {
        { CoreAudioError::osStatus(CoreAudioError::unspecifiedStatus, "querying default output device"),
            CoreAudioError::Kind::osStatus, "CoreAudio error 2003329396 during querying default output device" },
        { CoreAudioError::osStatus(-50, "x"), CoreAudioError::Kind::osStatus, "CoreAudio error -50 during x" },
        { CoreAudioError::deviceNotFound("default output device"), CoreAudioError::Kind::deviceNotFound,
            "Audio device not found: default output device" },
        { CoreAudioError::setDefaultFailed("Desk Mic", -50), CoreAudioError::Kind::setDefaultFailed,
            "Failed to set default input device to 'Desk Mic' (OSStatus -50)" },
        { CoreAudioError::recoveryJournalFailed("disk full"), CoreAudioError::Kind::recoveryJournalFailed,
            "Failed to update the output recovery journal: disk full" },
        { CoreAudioError::alreadyMonitoring(), CoreAudioError::Kind::alreadyMonitoring,
            "Device monitoring is already active. Call stopMonitoring() first." },
        { CoreAudioError::shuttingDown(), CoreAudioError::Kind::shuttingDown, "The audio helper is shutting down." },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind);
        // what() returns a C string, so it is compared by content; errorDescription() has to give
        // the same text.
        EXPECT_STREQ(c.error.what(), c.description);
        EXPECT_EQ(c.error.errorDescription(), c.description);
    }
}

TEST(CoreAudioErrorTest, KeepsTypedPayloadAndIsAPlatformError)
{
    try {
        // Caught by reference to the base class, which keeps the dynamic type. Catching by value
        // would slice off the payload, and the cast below could not find it.
        throw CoreAudioError::setDefaultFailed("USB Mic", CoreAudioError::unsupportedOperationStatus);
    } catch (const platform::Error& error) {
        const auto* audio = dynamic_cast<const CoreAudioError*>(&error);
        ASSERT_NE(audio, nullptr);
        EXPECT_EQ(audio->kind(), CoreAudioError::Kind::setDefaultFailed);
        // CoreAudio's 'unop' code as a decimal number.
        EXPECT_EQ(audio->status(), 1970171760);
        EXPECT_EQ(audio->deviceName(), "USB Mic");
    }
    EXPECT_EQ(CoreAudioError::illegalOperationStatus, 1852797029);
    EXPECT_EQ(CoreAudioError::osStatus(-1, "ctx").context(), "ctx");
}

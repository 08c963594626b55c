/*
 * Compares the dictionaries built from start, stop and capture-stop statuses with complete
 * expected JSON objects. Because whole objects are compared, a key that should have been left out
 * fails the test just as a wrong value does.
 */
#include "DictationCore/Facade/DictationNativeStatus.h"

#include <gtest/gtest.h>

#include <string>

using namespace orvek;
using platform::Json;

TEST(DictationNativeStatusTest, DictionariesHaveTheFixedKeysAndLeaveAbsentOnesOut)
{
    // Only a few fields are set. The expected objects embed this report's own dictionary(), so the
    // test checks that it is passed on, not how it is laid out.
    AudioCaptureReadinessReport readiness;
    readiness.sessionID = "s1";
    readiness.attempt = 1;
    struct Case {
        const char* name;
        DictationNativeStartStatus status;
        Json expected;
    };
    // Two entries are derived, not passed in. In these rows captureReady follows started, even
    // when a readiness report is present, and processingState is "inactive" when not started,
    // otherwise "ready" or "preparing" depending on the last argument.
    const Case cases[] = {
        { "not started", DictationNativeStartStatus::notStarted(std::nullopt),
            { { "started", false }, { "startCuePlayed", false }, { "captureReady", false }, { "processingReady", false },
                { "processingState", "inactive" } } },
        { "preparing", DictationNativeStartStatus(true, "r1", "s1", readiness, true, false),
            { { "started", true }, { "startCuePlayed", true }, { "captureReady", true }, { "processingReady", false },
                { "processingState", "preparing" }, { "requestID", "r1" }, { "sessionID", "s1" },
                { "readiness", readiness.dictionary() } } },
        { "ready", DictationNativeStartStatus(true, std::nullopt, std::nullopt, std::nullopt, false, true),
            { { "started", true }, { "startCuePlayed", false }, { "captureReady", true }, { "processingReady", true },
                { "processingState", "ready" } } },
        { "failed with a readiness report", DictationNativeStartStatus(false, "r2", std::nullopt, readiness, false, false),
            { { "started", false }, { "startCuePlayed", false }, { "captureReady", false }, { "processingReady", false },
                { "processingState", "inactive" }, { "requestID", "r2" }, { "readiness", readiness.dictionary() } } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.status.dictionary(), c.expected) << c.name;

    // With no error given, processingError is missing from the object instead of being null.
    EXPECT_EQ(DictationNativeStopStatus("hello", true, true, true, std::nullopt).dictionary(),
        (Json { { "text", "hello" }, { "audioLifecycleSucceeded", true }, { "nativeStopBoundaryOwned", true },
            { "processingSucceeded", true } }));
    const std::string noActiveRecording = "There is no active dictation recording to stop.";
    // A refusal still carries an empty text and all three flags as false, with the reason under
    // processingError.
    EXPECT_EQ(DictationNativeStopStatus::refused(noActiveRecording).dictionary(),
        (Json { { "text", "" }, { "audioLifecycleSucceeded", false }, { "nativeStopBoundaryOwned", false },
            { "processingSucceeded", false }, { "processingError", noActiveRecording } }));
    // Owning the stop boundary is reported on its own and can be true although nothing was
    // stopped.
    EXPECT_EQ(dictationCaptureStopDictionary(false, true),
        (Json { { "stopped", false }, { "nativeAudioLifecycle", false }, { "nativeStopBoundaryOwned", true } }));
}

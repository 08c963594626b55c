// A whole narration as a new user records one (LiveNarration.h): checked from outside through the
// facade's answers, the cue events, audio.caf read back with libsndfile and the transcript's words.

#include "LiveNarration.h"

#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

using namespace orvek;

TEST(VoiceTypingRecorderNarrationTest, ANarrationOnALiveSoundServerStopsCleanlyWithBothCuesAndItsWords)
{
    orvek::testing::PulseServer server;
    orvek::testing::TemporaryDirectory folder;
    auto narration = orvek::testing::narrateOnLiveEnvironment(server, folder.path());
    ASSERT_TRUE(narration.finished) << "the narration did not end";
    ASSERT_EQ(narration.failure, "");

    EXPECT_EQ(narration.start.value("startCuePlayed", false), true) << narration.start.dump();
    EXPECT_EQ(narration.captureStop.value("stopped", false), true) << narration.captureStop.dump();
    EXPECT_EQ(narration.stop.value("audioLifecycleSucceeded", false), true) << narration.stop.dump();
    EXPECT_EQ(narration.snapshot.failure, std::nullopt);
    // The start cue and the end cue, each scheduled and verified once, none interrupted or retried.
    EXPECT_EQ(narration.count("immediate_cue_scheduled", "info"), 2u);
    EXPECT_EQ(narration.count("immediate_cue_finished", "info"), 2u);
    EXPECT_EQ(narration.count("immediate_cue_finished", "error"), 0u);
    EXPECT_EQ(narration.count("dictation_cue_playback_interrupted", "error")
            + narration.count("dictation_cue_playback_interrupted", "info"),
        0u);

    // audio.caf holds what was fed from the recording's first sample on.
    ASSERT_TRUE(narration.snapshot.startSeconds);
    EXPECT_GT(narration.fedSeconds, 15.0);
    EXPECT_NEAR(narration.recordedSeconds, narration.fedSeconds, 0.3);

    // At least a third of the script's words are in the transcript.
    auto [found, words] = orvek::testing::scriptWordsHeard(narration.transcript());
    EXPECT_GE(found * 3, words) << "heard: " << narration.transcript();
}

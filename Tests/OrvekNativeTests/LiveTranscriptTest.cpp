// The live transcript of the tutorial recording and its timing log: segment times against time
// zero, the publish rules, the recorder's failure text and an empty final pass (both kept from
// piling up or wiping out), the timing line format, the tutorial trace events, no speech heard
// and switching the microphone.

#include "RecordingTestSupport.h"

#include "Platform/Time/ISO8601.h"

#include <regex>

namespace orvek {
namespace {

// The fixture plays the recorder's part: a test calls the session callbacks kept in the recorder's
// state, runs the scheduler until it is idle, and then compares the model, the stored session and
// the parsed timing log. Time moves through the scheduler's clock, so elapsed times can be checked
// exactly. The callbacks exist only after a recording has started, so a start comes before any
// report or refresh.
class LiveTranscriptTest : public testing::LiveRecordingFixture {
protected:
    // This sampler finishes at once, so no frame sampling runs beside the transcript work.
    LiveTranscriptTest() { model->frameSampler = []() -> platform::Awaitable<void> { co_return; }; }

    // Starts the tutorial recording whose recorder wrote its first sample 0.25 s before the start.
    void startTutorial()
    {
        zero = scheduler.clock()->seconds(platform::ClockKind::uptime) - 0.25;
        // Must be set before the start, because the model takes its origin from this sample time.
        recorder.state->firstSampleAt = zero;
        startRecording(CaptureOptions { true, true, true }, true);
        // A failed ASSERT here leaves only this helper; the calling test still goes on.
        ASSERT_DOUBLE_EQ(model->origin, zero);
    }

    // The recorder's runner reports a stabilised text with its segments (capture-clock times).
    void transcribe(const std::string& text, const std::vector<TranscriptionSegment>& segments)
    {
        // Reports through the running session, so a recording must have been started first.
        recorder.state->session->onTimedTranscription(text, segments);
        scheduler.runUntilIdle();
    }

    // One refresh on the main loop, where the recorder lives.
    void refresh(bool final)
    {
        auto task = platform::Task<void>::spawn(platform::mainExecutor(), [this, final]() -> platform::Awaitable<void> {
            model->updateSpeech(final);
            co_return;
        });
        // The task has to finish here, before its result is taken on the next line.
        scheduler.runUntilIdle();
        task.result();
    }

    // Parses the log anew on each call and returns a snapshot; later events need another call.
    std::vector<platform::Json> timings()
    {
        std::vector<platform::Json> result;
        for (const auto& line : lines("transcription-timings.jsonl")) {
            result.push_back(platform::parseJson(line));
        }
        return result;
    }
    // Event names in log order; a line without an "event" key does not pass unnoticed.
    std::vector<std::string> events()
    {
        std::vector<std::string> names;
        for (const auto& line : timings()) {
            names.push_back(line.at("event"));
        }
        return names;
    }

    // Time zero on the uptime clock, in seconds; tests add offsets to it to build segment times.
    double zero = 0;
};

TEST_F(LiveTranscriptTest, SegmentsBecomeSpeechFromTimeZeroAndArePublishedWhenTheyChange)
{
    startTutorial();
    // Segment times are turned into offsets from time zero. The first one runs from -0.5 to 0.5 s,
    // so its start is raised to 0 while its end stays 0.5.
    transcribe("Open settings", { { "Open ", zero - 0.5, zero + 0.5, 0.9F }, { "settings ", zero + 1, zero + 2, 0.8F } });
    const std::vector<Speech> expected { { 0, 0.5, "Open " }, { 1, 2, "settings " } };
    EXPECT_EQ(model->active->speech, expected);
    EXPECT_EQ(onlySession().speech, expected);
    // The passage keeps the recogniser's spacing.
    EXPECT_EQ(model->liveText, "Open settings ");
    EXPECT_DOUBLE_EQ(model->audioOffset, 0);
    // One report gives one poll line and, because the text changed, one published line after it.
    EXPECT_EQ(events(), (std::vector<std::string> { "recording_started", "native_transcript_poll", "native_transcript_published" }));
    const auto poll = timings()[1];
    EXPECT_EQ(poll.at("finalPoll"), false);
    EXPECT_EQ(poll.at("segmentCount"), 2);
    EXPECT_EQ(poll.at("transcriptionCallbacks"), 0);
    EXPECT_EQ(poll.at("captureCallbacks"), 1);
    EXPECT_EQ(poll.at("audioFrames"), 1600);
    EXPECT_EQ(poll.at("capturedThroughMs"), 100); // 1600 frames at 16 kHz from time zero
    // The last segment ends 2 s after time zero.
    EXPECT_EQ(poll.at("transcribedThroughMs"), 2000);
    EXPECT_EQ(poll.at("audioAheadOfTranscriptMs"), 0); // the transcript ends after the audio: raised to 0
    const auto published = timings()[2];
    EXPECT_EQ(published.at("finalPoll"), false);
    EXPECT_EQ(published.at("segmentCount"), 2);
    // Counts the joined segments, "Open " (5) and "settings " (9), not the 13 characters of the
    // reported text.
    EXPECT_EQ(published.at("characterCount"), 14);
    // The clock does not advance during a poll, so its measured duration is exactly 0.
    EXPECT_EQ(published.at("pollMs"), 0);

    // The 2-second task: an unchanged transcript is polled but neither published nor saved.
    const auto revision = store->revision(model->active->id);
    scheduler.advance(std::chrono::seconds(2));
    EXPECT_EQ(events().back(), "native_transcript_poll");
    // The three earlier lines plus one poll; a second publish would make it five.
    EXPECT_EQ(events().size(), 4U);
    EXPECT_EQ(store->revision(model->active->id), revision);

    // The final refresh publishes and saves even an unchanged transcript.
    refresh(true);
    EXPECT_EQ(events().back(), "native_transcript_published");
    EXPECT_EQ(timings().back().at("finalPoll"), true);
    // Only a difference from the revision taken before the timed poll shows that the final refresh
    // saved again.
    EXPECT_NE(store->revision(model->active->id), revision);
}

TEST_F(LiveTranscriptTest, TheRecordersFailureTextIsAddedToTheNoticeOnce)
{
    startTutorial();
    // Copied now so that the stored record can be found after the recording has stopped.
    const auto sessionID = model->active->id;
    recorder.state->session->onFatalAudioFailure("The input device vanished.");
    // Two refreshes see the same failure; the second must leave the notice as it is.
    refresh(false);
    refresh(false);
    EXPECT_EQ(model->message(), AppModel::audioStoppedMessage);
    EXPECT_EQ(model->active->state, "failed");
    // The whole notice is compared: it holds the model's fixed message once, after a separating
    // space, and not the recorder's own wording.
    EXPECT_EQ(model->active->notice, std::string(" ") + AppModel::audioStoppedMessage);
    // The next pointer tick stops the recording; its final refresh adds the text no second time.
    scheduler.advance(std::chrono::seconds(2));
    EXPECT_FALSE(model->recording);
    const auto stored = store->load(sessionID);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->state, "failed");
    EXPECT_EQ(stored->notice, std::string(" ") + AppModel::audioStoppedMessage);
}

TEST_F(LiveTranscriptTest, ARecordThatCannotBeSavedMarksTheTranscriptIncomplete)
{
    startTutorial();
    // The session folder is no longer the store's: saving its record fails.
    std::filesystem::rename(sessionFolder, sessionFolder.string() + "-moved");
    transcribe("Open", { { "Open ", zero, zero + 0.5, 0.9F } });
    // The failed save does not roll back the transcript in memory; the failure shows in the
    // message, state and notice.
    EXPECT_EQ(model->active->speech, (std::vector<Speech> { { 0, 0.5, "Open " } }));
    EXPECT_EQ(model->message(), AppModel::transcriptSaveFailedMessage);
    EXPECT_EQ(model->active->state, "failed");
    EXPECT_EQ(model->active->notice, AppModel::transcriptIncompleteNotice);
}

TEST_F(LiveTranscriptTest, AnEmptyFinalPassKeepsTheLiveTranscript)
{
    startTutorial();
    const std::vector<Speech> live { { 0, 1, "Click " }, { 1, 2, "save " } };
    // Set directly on the model, so the recorder has no segments to offer and the final refresh
    // finds an empty result.
    model->active->speech = live;
    // A session must exist, so that the refresh below meets an empty transcript and not a missing
    // recorder.
    ASSERT_TRUE(recorder.state->session);
    refresh(true);
    EXPECT_EQ(model->active->speech, live);
    EXPECT_EQ(onlySession().speech, live);
    EXPECT_EQ(model->liveText, "Click save ");
    // The log counts the two kept segments, not the empty final result.
    EXPECT_EQ(timings().back().at("segmentCount"), 2);
    const auto errors = appModelErrors();
    EXPECT_NE(std::find(errors.begin(), errors.end(), "The final transcript was empty; the live transcript is kept."), errors.end());
}

TEST_F(LiveTranscriptTest, WithoutAudioFramesNothingIsPublished)
{
    // Started without a first sample time, unlike startTutorial(). Even a final refresh then logs
    // neither a poll nor a publish.
    startRecording(CaptureOptions { true, true, true }, true);
    refresh(true);
    EXPECT_EQ(events(), (std::vector<std::string> { "recording_started" }));
    EXPECT_TRUE(model->active->speech.empty());
}

TEST_F(LiveTranscriptTest, TimingLinesCarryTheTimeAndTheRoundedElapsedMilliseconds)
{
    // Time zero is the uptime at the start itself: the recorder wrote no sample.
    startRecording(CaptureOptions { true, true, true }, true);
    // 0.4 ms after the start rounds to 0 in the first probe line.
    scheduler.advance(std::chrono::microseconds(400));
    // The name passed as the first argument wins over an "event" key among the fields.
    model->writeTranscriptionTiming("probe", platform::Json { { "event", "overridden" }, { "value", 1 } });
    // Now 0.4 + 1.1 = 1.5 ms have passed, which rounds to 2; cutting off the fraction would give
    // 1.
    scheduler.advance(std::chrono::microseconds(1100));
    model->writeTranscriptionTiming("probe", platform::Json::object());
    model->writeTranscriptionTiming("not an object", platform::Json::array());
    model->writeTranscriptionTiming("not writable", platform::Json { { "value", NAN } });

    const auto lines = this->lines("transcription-timings.jsonl");
    // The start event and the two probes. The array and the NaN, which JSON cannot express, leave
    // no line.
    ASSERT_EQ(lines.size(), 3U);
    // Read after both advances, yet it fits both probe lines, since the text holds whole seconds
    // only.
    const auto date = platform::iso8601String(scheduler.clock()->date());
    EXPECT_TRUE(std::regex_match(date, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << date;
    // An exact text comparison, so it also fixes the key order and the absence of spaces.
    EXPECT_EQ(lines[1], R"({"at":")" + date + R"(","event":"probe","recordingElapsedMs":0,"value":1})");
    EXPECT_EQ(lines[2], R"({"at":")" + date + R"(","event":"probe","recordingElapsedMs":2})");

    // Outside the tutorial nothing is written, even with the log open.
    model->tutorialRequired = false;
    model->writeTranscriptionTiming("probe", platform::Json::object());
    // This event name is accepted during the tutorial, so only the cleared flag keeps it out.
    model->recordTutorialTranscriptionEvent("phrase_matched", {});
    EXPECT_EQ(this->lines("transcription-timings.jsonl").size(), 3U);
}

TEST_F(LiveTranscriptTest, TutorialTraceEventsAreCheckedBeforeTheyAreWritten)
{
    startRecording(CaptureOptions { true, true, true }, true);
    // Nine fields, f0 to f8, are one over the limit; dropping f8 below gives the largest accepted
    // set.
    std::map<std::string, double> nine;
    for (int index = 0; index < 9; ++index) {
        nine["f" + std::to_string(index)] = index;
    }
    std::map<std::string, double> eight = nine;
    eight.erase("f8");
    struct Case {
        const char* name;
        std::string event;
        std::map<std::string, double> fields;
        bool written;
    };
    // Each refused row breaks a single rule. For the name length, "a" plus 30 digits makes 31
    // characters and passes, while "a" plus 31 letters makes 32 and is refused.
    const std::vector<Case> cases {
        { "known, no fields", "scroll_ready", {}, true },
        { "known, eight fields", "renderer_transcript_seen", eight, true },
        { "31-character name", "phrase_matched", { { "a" + std::string(30, '9'), 1.5 } }, true },
        { "unknown event", "scroll_started", {}, false },
        { "nine fields", "phrase_matched", nine, false },
        { "name begins with a digit", "phrase_matched", { { "1st", 1 } }, false },
        { "32-character name", "phrase_matched", { { "a" + std::string(31, 'b'), 1 } }, false },
        { "name with an underscore", "phrase_matched", { { "line_count", 1 } }, false },
        { "empty name", "phrase_matched", { { "", 1 } }, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = timings().size();
        model->recordTutorialTranscriptionEvent(c.event, c.fields);
        const auto after = timings();
        // A refused event must add no line at all, not a shortened one.
        ASSERT_EQ(after.size(), before + (c.written ? 1 : 0));
        if (c.written) {
            EXPECT_EQ(after.back().at("event"), c.event);
            // The three extra keys are the time, the event name and the elapsed milliseconds;
            // eight fields give 11 keys.
            EXPECT_EQ(after.back().size(), c.fields.size() + 3);
        }
    }
}

TEST_F(LiveTranscriptTest, NoSpeechCancelsTheRecordingAndOffersAnotherMicrophone)
{
    int cancels = 0;
    // Replaces the real cancelling: it counts the calls and clears the running state, but deletes
    // nothing from the store.
    model->onCancelRecording = [this, &cancels]() -> platform::Awaitable<void> {
        ++cancels;
        model->recording = false;
        model->active.reset();
        co_return;
    };
    startRecording();
    // Without this the recorder would not have been asked to report missing speech.
    ASSERT_TRUE(recorder.state->reportsNoSpeech);
    // Copied because the cancel handler resets the active session.
    const auto sessionID = model->active->id;

    // A report for another session changes nothing.
    auto stale = platform::Task<void>::spawn(
        platform::mainExecutor(), [this] { return model->handleNoSpeechDetected(platform::UUID::generate(), true); });
    scheduler.runUntilIdle();
    EXPECT_EQ(cancels, 0);
    EXPECT_FALSE(model->microphoneRecovery->shown());

    // The recorder's report reaches the model through the pointer tick.
    recorder.state->session->onNoSpeechDetected();
    scheduler.advance(std::chrono::milliseconds(40));
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(model->recording);
    EXPECT_TRUE(model->microphoneRecovery->shown());
    // The stored session is still the same one after the cancel.
    EXPECT_EQ(onlySession().id, sessionID);
}

TEST_F(LiveTranscriptTest, SwitchingTheMicrophoneNeedsARunningRecordingThatIsNotBusy)
{
    // Runs the switch on the main executor and returns the model's answer.
    const auto switchTo = [this](const std::string& uid) {
        auto task = platform::Task<bool>::spawn(platform::mainExecutor(), [this, uid] { return model->switchRecordingMicrophone(uid); });
        scheduler.runUntilIdle();
        return task.result();
    };
    // No recording has started yet, so the switch is refused.
    EXPECT_FALSE(switchTo("usb-1"));
    startRecording();
    model->busy = true;
    EXPECT_FALSE(switchTo("usb-1"));
    // The busy model refuses by itself, without asking the recorder.
    EXPECT_TRUE(recorder.state->switches.empty());
    model->busy = false;
    EXPECT_TRUE(switchTo("usb-2"));
    recorder.state->switchAnswer = false;
    // Here the recorder is asked and declines, and the model passes that answer on.
    EXPECT_FALSE(switchTo("usb-3"));
    // Both later requests arrived in order, including the declined one; neither "usb-1" attempt
    // did.
    EXPECT_EQ(recorder.state->switches, (std::vector<std::string> { "usb-2", "usb-3" }));
    // A declined switch does not end the recording.
    EXPECT_TRUE(model->recording);
}

} // namespace
} // namespace orvek

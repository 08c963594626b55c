// The frame playback panel in virtual time: what it shows, the play clock, the restart at the
// end, the audio started at its offset, the slider pausing for good, the include rule and the
// audio stopped when the panel goes away.

#include "DesignControlsTestSupport.h"
#include "CaptureCore/Frames/FrameTimeline.h"
#include "OrvekNative/Review/FramePlaybackView.h"
#include "Platform/AudioEngine/ScriptedAudioPlayer.h"
#include "Platform/UI/AccessibilityQuery.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace orvek;
using platform::AccessibilityQuery;
using platform::ScriptedAudioPlayer;
namespace ui = orvek::platform::ui;

namespace {

// Four frames a second apart: two of one screen, then two of another.
std::vector<FrameSample> framePlaybackSamples()
{
    // The first argument is the time in seconds and the last tells the two screens apart. The
    // image files are never written, as the tests only compare their names.
    return {
        FrameSample(1, "frames/000001.jpg", 1, false, 8, 6, 1),
        FrameSample(2, "frames/000002.jpg", 1, false, 8, 6, 1),
        FrameSample(3, "frames/000003.jpg", 1, false, 8, 6, 2),
        FrameSample(4, "frames/000004.jpg", 1, false, 8, 6, 2),
    };
}

} // namespace

// Hosts the panel over inputs that a test may change, with a scripted audio player and a list of
// the intervals that were included. Time passes only when a test advances it.
class FramePlaybackViewTest : public orvek::testing::DesignControlsTest {
protected:
    FramePlaybackViewTest()
    {
        inputs.frames = framePlaybackSamples();
        // One second past the last frame, so the recording ends at 5 and not at 4.
        inputs.duration = 5;
        // The content is never decoded; openAudio below only asks whether the file exists.
        std::ofstream(folder.path() / "audio.caf") << "narration";
    }

    // The panel over `inputs` (read at every rebuild); `shown` false removes it.
    std::shared_ptr<ui::ViewHost> show()
    {
        return showIn({ 700, 460 },
            [this] {
                // An empty element takes the panel out of the tree, which is how a test makes it
                // go away.
                if (!shown)
                    return ui::Element();
                // The copy gets the folder, clock and callbacks, so `inputs` stays plain data for
                // the tests to change.
                auto view = inputs;
                view.directory = folder.path();
                view.clock = scheduler.clock();
                view.openAudio = [this](const std::filesystem::path& path) -> std::shared_ptr<platform::AudioPlayer> {
                    if (!std::filesystem::exists(path))
                        throw std::runtime_error("no such file");
                    ScriptedAudioPlayer::Script script;
                    script.duration = audioSeconds;
                    // The player never finishes by itself, and its 10 s outlast the 5 s recording.
                    // When a test finds it stopped, the panel has stopped it.
                    script.finish = ScriptedAudioPlayer::Finish::never;
                    player = std::make_shared<ScriptedAudioPlayer>(script, scheduler.clock());
                    return player;
                };
                view.include = [this](const KeyframeInterval& interval) { included.push_back(interval); };
                return view.body();
            },
            ui::ColorScheme::dark);
    }

    static std::string positionText(ui::ViewHost& host)
    {
        host.layoutSubtreeIfNeeded();
        // Without content or a position label the result is an empty string, so a comparison fails
        // instead of crashing.
        auto* view = host.content() ? host.content()->find("position-text") : nullptr;
        return view ? view->node().text : std::string();
    }

    // Finds a control by its accessibility label and clicks its centre. The click goes to the
    // panel shown last, so `host` has to be that one.
    void press(ui::ViewHost& host, const std::string& label)
    {
        host.layoutSubtreeIfNeeded();
        const auto element = AccessibilityQuery(host).find(label);
        // A failed assertion leaves only this helper; the calling test goes on.
        ASSERT_TRUE(element) << label;
        const auto at = clickAt(element->frame.x + element->frame.width / 2, element->frame.y + element->frame.height / 2,
            host.frame().height);
        panels.back()->sendMouseDown(at);
        panels.back()->sendMouseUp(at);
        host.layoutSubtreeIfNeeded();
    }

    orvek::testing::TemporaryDirectory folder;
    FramePlaybackView inputs;
    bool shown = true;
    double audioSeconds = 10;
    std::shared_ptr<ScriptedAudioPlayer> player;
    std::vector<KeyframeInterval> included;
};

TEST_F(FramePlaybackViewTest, EndAndTheFrameShownFollowTheFrameLog)
{
    // The end is the later of the last frame's time and the duration, with 0.1 as the least. Four
    // frames up to 4 s with a duration of 2.5 give 4, and with 6 they give 6.
    EXPECT_EQ(FramePlayback::end({}, 0), 0.1);
    EXPECT_EQ(FramePlayback::end({}, 3), 3);
    EXPECT_EQ(FramePlayback::end(framePlaybackSamples(), 2.5), 4);
    EXPECT_EQ(FramePlayback::end(framePlaybackSamples(), 6), 6);

    // No frames: nothing at all.
    inputs.frames.clear();
    auto empty = show();
    EXPECT_TRUE(AccessibilityQuery(*empty).elements().empty());
    panels.clear();

    // A playhead before the first frame shows the first frame.
    inputs.frames = framePlaybackSamples();
    auto host = show();
    scheduler.runUntilIdle();
    // A separate playback object, because the file of the frame shown cannot be read from the
    // accessibility tree. Its playhead is at 0 while the first frame is at 1.
    FramePlayback playback(scheduler.clock());
    playback.setInputs(framePlaybackSamples(), 5, 0);
    EXPECT_EQ(playback.frame()->file, "frames/000001.jpg");
    const AccessibilityQuery query(*host);
    EXPECT_TRUE(query.find("Play screen recording"));
    EXPECT_TRUE(query.find("Screen recording position")->adjustable);
    EXPECT_TRUE(query.find("Include frame")->enabled);
    EXPECT_TRUE(query.find("Screen frames sampled about once per second, with your saved audio."));
    EXPECT_EQ(positionText(*host), "00:00 / 00:05");
}

TEST_F(FramePlaybackViewTest, PlaysOnTheClockStopsAtTheEndAndRestartsFromZero)
{
    auto host = show();
    press(*host, "Play screen recording");
    EXPECT_TRUE(AccessibilityQuery(*host).find("Pause screen recording"));
    // The extra 0.02 s takes the clock past the tick at 2 s.
    advance(2.02);
    EXPECT_EQ(positionText(*host), "00:02 / 00:05");
    // 6.02 s in all, so the playhead has to stop at the end of 5 and the button has to offer play
    // again.
    advance(4);
    EXPECT_EQ(positionText(*host), "00:05 / 00:05");
    EXPECT_TRUE(AccessibilityQuery(*host).find("Play screen recording"));
    EXPECT_FALSE(player->isPlaying());

    // Play at the end starts again from 0.
    press(*host, "Play screen recording");
    // Read before any time passes, so the playhead was reset by the press itself.
    EXPECT_EQ(positionText(*host), "00:00 / 00:05");
    // The timer ticks every 0.05 s of its own cadence, not from the press.
    advance(1.1);
    // The last tick lies at most 0.05 s back, so the playhead is between 1.05 and 1.1 whatever the
    // cadence.
    EXPECT_EQ(positionText(*host), "00:01 / 00:05");
    // Pausing keeps the position.
    press(*host, "Pause screen recording");
    advance(2);
    EXPECT_EQ(positionText(*host), "00:01 / 00:05");
    EXPECT_FALSE(player->isPlaying());
}

TEST_F(FramePlaybackViewTest, AudioWithAPositiveOffsetStartsWhenThePlayheadReachesIt)
{
    inputs.audioOffset = 2;
    auto host = show();
    // The audio is opened when the panel is shown, before play is pressed.
    ASSERT_TRUE(player);
    press(*host, "Play screen recording");
    advance(1.9);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(player->playCount(), 0);
    // 2.1 s in all, just past the offset of 2.
    advance(0.2);
    EXPECT_TRUE(player->isPlaying());
    EXPECT_EQ(player->playCount(), 1);
    // Playback begins on a tick at or after the offset, so up to 0.05 s may be missing from the
    // 0.1. The tolerance of 0.06 covers that.
    EXPECT_NEAR(player->currentTime(), 0.1, 0.06);
    // A playing player is left to run.
    advance(1);
    // Many ticks have passed the offset since, and none of them may call play again.
    EXPECT_EQ(player->playCount(), 1);

    // Going away stops playback and the audio.
    shown = false;
    // The builder reads `shown` only when it runs, so the rebuild and the layout are needed for
    // the panel to leave.
    host->setNeedsRebuild();
    host->layoutSubtreeIfNeeded();
    EXPECT_FALSE(player->isPlaying());
    // At least one, so that further stops do not fail the test.
    EXPECT_GE(player->stopCount(), 1);
}

TEST_F(FramePlaybackViewTest, MissingAudioRunsSilentlyAndSaysSo)
{
    // Has to happen before show(), which opens the audio. The opener then throws, and the panel
    // must turn that into the message below.
    std::filesystem::remove(folder.path() / "audio.caf");
    auto host = show();
    EXPECT_TRUE(AccessibilityQuery(*host).find("Screen frames sampled about once per second. Saved audio is unavailable."));
    press(*host, "Play screen recording");
    advance(1.02);
    // The playhead follows the clock, not the audio, so it moves on without a player.
    EXPECT_EQ(positionText(*host), "00:01 / 00:05");
}

TEST_F(FramePlaybackViewTest, SliderDragPausesForGoodAndMovesThePlayhead)
{
    // No panel and no timer drive this object: the playhead moves only when the test calls tick().
    FramePlayback playback(scheduler.clock());
    playback.setInputs(framePlaybackSamples(), 5, 0);
    playback.togglePlay();
    advance(1);
    playback.tick();
    EXPECT_TRUE(playback.isPlaying());
    playback.beginDrag();
    EXPECT_FALSE(playback.isPlaying());
    playback.setPlayhead(3.5);
    // The frame shown is the latest one not after the playhead, so 3.5 gives the frame at 3.
    EXPECT_EQ(playback.frame()->file, "frames/000003.jpg");
    advance(1);
    playback.tick();
    // A second and a tick later the playhead has not moved, so the drag did not merely suspend
    // playback.
    EXPECT_EQ(playback.playhead(), 3.5);
    playback.setPlayhead(99);
    // Positions are limited to the range from 0 to the end: 99 becomes 5 and -1 becomes 0.
    EXPECT_EQ(playback.playhead(), 5);
    playback.setPlayhead(-1);
    EXPECT_EQ(playback.playhead(), 0);

    // Through the panel: a press on the slider while playing pauses.
    auto host = show();
    press(*host, "Play screen recording");
    advance(0.5);
    press(*host, "Screen recording position");
    EXPECT_TRUE(AccessibilityQuery(*host).find("Play screen recording"));
    // Where the click puts the playhead is left open; what counts is that it stays there for the
    // next 2 s.
    const auto position = positionText(*host);
    advance(2);
    EXPECT_EQ(positionText(*host), position);
}

TEST_F(FramePlaybackViewTest, IncludeUsesTheKeyframeIntervalAndIsDisabledForAnIncludedFrame)
{
    FramePlayback playback(scheduler.clock());
    playback.setInputs(framePlaybackSamples(), 5, 0);
    playback.setPlayhead(2.5);
    const auto intervals = FrameTimeline::keyframes(framePlaybackSamples(), 5);
    const auto interval = playback.includedInterval();
    ASSERT_TRUE(interval);
    // At 2.5 the frame shown is the one at 2. The interval carries that frame with a sample count
    // of 1, and not the keyframe it belongs to.
    EXPECT_EQ(interval->frame.file, "frames/000002.jpg");
    EXPECT_EQ(interval->sampleCount, 1);
    // The end is taken from the keyframe interval that holds time 2, or is the end of the
    // recording when none does.
    double expectedEnd = 5;
    for (const auto& candidate : intervals) {
        // The start counts as inside and the end does not, so of two adjoining intervals only the
        // later one matches at their border.
        if (candidate.frame.time <= 2 && 2 < candidate.end) {
            expectedEnd = candidate.end;
            break;
        }
    }
    EXPECT_EQ(interval->end, expectedEnd);

    auto host = show();
    press(*host, "Include frame");
    ASSERT_EQ(included.size(), 1u);
    // Nothing has been played, so the playhead is at 0 and the first frame is the one included.
    EXPECT_EQ(included[0].frame.file, "frames/000001.jpg");

    panels.clear();
    // Frames count as included by file name. The list is set before show(), so the button is built
    // as "Included" from the start.
    inputs.includedFiles = { "frames/000001.jpg" };
    auto done = show();
    const auto button = AccessibilityQuery(*done).find("Included");
    ASSERT_TRUE(button);
    EXPECT_FALSE(button->enabled);
    EXPECT_FALSE(AccessibilityQuery(*done).find("Include frame"));
    press(*done, "Included");
    // The click is still sent to the disabled button, and the count of 1 shows that the callback
    // did not run.
    EXPECT_EQ(included.size(), 1u);
}

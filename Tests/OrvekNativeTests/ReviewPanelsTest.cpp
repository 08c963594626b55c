// The review's summary and transcript panels: the summary source, the passage list and its active
// row, the measured panel height and following the playhead.

#include "CaptureCore/Session/Output.h"
#include "OrvekNative/Review/ReviewPanels.h"
#include "OrvekNative/Review/TranscriptPassage.h"
#include "CaptureCore/AI/AIProcessing.h"
#include "DesignControlsTestSupport.h"
#include "Platform/UI/AccessibilityQuery.h"
#include "Platform/UI/Scope.h"

#include <gtest/gtest.h>

using namespace orvek;
using orvek::testing::DesignControlsTest;
using platform::AccessibilityQuery;
namespace ui = orvek::platform::ui;

namespace {

Session reviewPanelsSession(std::vector<Speech> speech)
{
    Session session;
    session.duration = 120;
    session.speech = std::move(speech);
    return session;
}

// Thirty edited passages of 3 s, one every 4 s ("Passage number 0." …).
Session reviewPanelsLongTranscript()
{
    // The captured speech stays empty, so the passages the panel lists can come only from the
    // edits.
    auto session = reviewPanelsSession({});
    std::vector<Speech> passages;
    // Passage i runs from 4i to 4i + 3 and is followed by a pause of one second. So 84.5 falls in
    // passage 21 (84 to 87), and 87.5 falls in the pause before passage 22.
    for (int i = 0; i < 30; ++i)
        passages.push_back({ i * 4.0, i * 4.0 + 3, "Passage number " + std::to_string(i) + "." });
    session.editedSpeech = passages;
    return session;
}

// Ties the result to `source` through its digest. A session whose speech has another digest treats
// the result as stale, so the caller picks valid or stale by the speech passed here. No cleaned
// passages are stored, only the nugget.
AIResult reviewPanelsAI(const std::vector<Speech>& source, AINugget nugget)
{
    return AIResult(AIProcessing::digest(source), AIOptions {}, std::nullopt, std::move(nugget));
}

// Fills in the panel's fields without hosting it, so its answers can be asked for directly. A
// `measured` of 0 stands for a list not measured yet, and the empty setter serves tests that never
// lay the panel out.
ReviewTranscriptPanel reviewTranscriptPanel(const Session& session, std::shared_ptr<SessionPlayback> playback,
    bool original, double measured = 0, std::function<void(double)> setMeasured = {}, double columnHeight = 120)
{
    ReviewTranscriptPanel panel;
    panel.session = session;
    panel.playback = std::move(playback);
    panel.showOriginalDictation = original;
    panel.transcriptContentHeight = measured;
    panel.setTranscriptContentHeight = std::move(setMeasured);
    panel.columnHeight = columnHeight;
    return panel;
}

} // namespace

class ReviewSummaryPanelTest : public DesignControlsTest { };

// Each row sets the AI result and the edited nugget separately, and the texts that must be absent
// matter as much as those shown: they prove that the sources replace each other and are not mixed.
TEST_F(ReviewSummaryPanelTest, ShowsTheEditedNuggetElseTheValidAINuggetElseNoSummary)
{
    const std::vector<Speech> speech { { 0, 3, "Open the menu." } };
    const AINugget edited { "Edited title", "Edited summary", { "First point", "Second point" } };
    const AINugget fromAI { "AI title", "AI summary", {} };
    // The digest is taken from a sentence the session does not contain, which is what makes this
    // result stale.
    auto stale = reviewPanelsAI({ { 0, 3, "Something else was said." } }, fromAI);
    struct Row {
        const char* name;
        std::optional<AIResult> ai;
        std::optional<AINugget> editedNugget;
        std::vector<std::string> shown;
        std::vector<std::string> absent;
    };
    const Row rows[] = {
        { "edited beats a stale AI result", stale, edited,
            { "Edited title", "Edited summary", "First point", "Second point", "\u2022" }, { "AI title", "No summary available." } },
        { "stale AI result, no edits", stale, std::nullopt, { "No summary available." }, { "AI title" } },
        { "no AI result yet", std::nullopt, std::nullopt, { "No summary available." }, {} },
        { "valid AI nugget with no points", reviewPanelsAI(speech, fromAI), std::nullopt, { "AI title", "AI summary" },
            { "\u2022", "No summary available." } },
    };
    for (const auto& row : rows) {
        auto session = reviewPanelsSession(speech);
        session.ai = row.ai;
        session.editedNugget = row.editedNugget;
        // The session is captured by value, so the content callback owns what it shows each time
        // it is evaluated.
        auto host = showIn({ 320, 300 }, [session] { return ReviewSummaryPanel { session }.body(); }, ui::ColorScheme::dark);
        AccessibilityQuery query(*host);
        EXPECT_TRUE(query.find("Summary")) << row.name;
        for (const auto& text : row.shown)
            EXPECT_TRUE(query.find(text)) << row.name << ": " << text;
        for (const auto& text : row.absent)
            EXPECT_FALSE(query.find(text)) << row.name << ": " << text;
        if (row.editedNugget) {
            // One bullet for each of the two points; the row without points expects none at all.
            EXPECT_EQ(query.findAll("\u2022").size(), 2u);
            EXPECT_TRUE(orvek::testing::colorNear(*query.find("Edited summary")->foregroundColor, ReviewPanelStyle::textColor));
        }
    }
}

// Hosts the panel together with the state it needs from outside: a measured height that it reports
// and gets back, and a playback whose time the tests set by seeking.
class ReviewTranscriptPanelTest : public DesignControlsTest {
protected:
    static constexpr double columnHeight = 200;

    // The panel as the detail view hosts it: the measured height is the detail view's state.
    std::shared_ptr<ui::ViewHost> show(Session session, std::shared_ptr<SessionPlayback> playback, bool original = false)
    {
        return showIn(
            { 400, columnHeight },
            [session, playback, original] {
                // The height makes a round trip. It starts at 0, so the panel takes the full
                // column; the panel then reports its list's height through the setter, the state
                // changes, and the component is evaluated again with the real value.
                return ui::component([session, playback, original](ui::Scope& scope) {
                    const auto measured = scope.state(0.0);
                    return reviewTranscriptPanel(session, playback, original, *measured,
                        [measured](double height) { measured.set(height); }, columnHeight)
                        .body()
                        .frame(400, columnHeight, ui::alignment::topLeading);
                });
            },
            ui::ColorScheme::dark);
    }

    std::shared_ptr<SessionPlayback> playbackOf(const Session& session)
    {
        // There is no player factory and the session folder does not exist, so no recording is
        // involved. Time runs on the test scheduler's clock.
        auto playback = std::make_shared<SessionPlayback>(SessionPlayback::FilePlayerFactory {}, scheduler.clock());
        playback->load(session, "/nonexistent-orvek-session");
        return playback;
    }
};

// Asks the height rule directly first, then through a hosted panel, where the measurement has to
// come from the layout itself.
TEST_F(ReviewTranscriptPanelTest, HeightIsTheColumnUntilMeasuredThenTheListPlusThirtySix)
{
    struct Row {
        double measured;
        double height;
    };
    // The height is the smaller of the column and the list plus 36: 100 gives 136, 164 gives
    // exactly 200, and 1000 is held at 200. Zero and negative measurements count as not measured
    // and give the whole column.
    for (const auto& row : { Row { 0, 200 }, Row { -3, 200 }, Row { 100, 136 }, Row { 164, 200 }, Row { 1000, 200 } }) {
        ReviewTranscriptPanel panel;
        panel.columnHeight = 200;
        panel.transcriptContentHeight = row.measured;
        EXPECT_EQ(panel.panelHeight(), row.height) << row.measured;
    }

    // No speech: the line, and a panel 36 higher than it.
    const auto session = reviewPanelsSession({});
    auto host = show(session, playbackOf(session));
    // The first layout may only deliver the measurement; laying out again lets the panel take the
    // height that follows from it.
    host->layoutSubtreeIfNeeded();
    AccessibilityQuery query(*host);
    const auto empty = query.find("No transcript available.");
    ASSERT_TRUE(empty);
    EXPECT_NEAR(frameOf(*host, "transcript-panel").height, empty->frame.height + 36, 1e-6);
    // The host is 400 wide, so 360 shows that the panel keeps its own width and does not fill the
    // space.
    EXPECT_EQ(frameOf(*host, "transcript-panel").width, 360);
}

// Checks the choice twice, as an index from the panel's own method and as the colour of each
// passage on screen, so the two cannot drift apart.
TEST_F(ReviewTranscriptPanelTest, TheActivePassageIsTheLastThatHoldsThePlayhead)
{
    auto session = reviewPanelsSession({});
    session.editedSpeech = std::vector<Speech> {
        { 0, 5, "First." }, { 5, 10, "Second." }, { 12, 15, "After a pause." }, { 20, 30, "Long one." }, { 25, 35, "Overlapping." }
    };
    auto playback = playbackOf(session);
    struct Row {
        double time;
        std::optional<std::size_t> active;
    };
    // At 5 the first passage ends and the second begins, and the later one wins. 11 lies in the
    // gap between 10 and 12. 27 is inside both 20 to 30 and 25 to 35, so index 4 is taken over 3.
    // At 36 all have ended.
    for (const auto& row : { Row { 0, 0 }, Row { 5, 1 }, Row { 11, std::nullopt }, Row { 27, 4 }, Row { 36, std::nullopt } }) {
        playback->seek(row.time);
        const auto panel = reviewTranscriptPanel(session, playback, false, 0, {}, columnHeight);
        EXPECT_EQ(panel.activePassage(), row.active) << row.time;
        auto host = show(session, playback);
        for (std::size_t i = 0; i < 5; ++i) {
            const auto& text = session.editedSpeech->at(i).text;
            const auto element = AccessibilityQuery(*host).find(text);
            ASSERT_TRUE(element && element->foregroundColor);
            // An empty optional equals no index, so during a pause every passage is expected in
            // the ordinary text colour.
            EXPECT_EQ(*element->foregroundColor,
                row.active == i ? TranscriptPassage::activeColor : TranscriptPassage::textColor)
                << row.time << " " << text;
        }
    }
}

// The panels are never laid out here, only asked for their passages, so they need no playback.
TEST_F(ReviewTranscriptPanelTest, OriginalAndCleanedListsAgreeUntilAnAIResultIsStored)
{
    auto session = reviewPanelsSession({ { 0, 2, "Open the menu." }, { 2, 4, " Pick a file." } });
    const auto original = reviewTranscriptPanel(session, nullptr, true);
    const auto cleaned = reviewTranscriptPanel(session, nullptr, false);
    EXPECT_EQ(original.passages(), cleaned.passages());
    EXPECT_EQ(original.passages(), Output::passages(session.speech));
    // The digest is that of the session's own speech, so the result counts as valid and its
    // passage takes over the cleaned list. The original list must go on coming from the speech.
    session.ai = AIResult(AIProcessing::digest(session.speech), AIOptions {},
        std::vector<Speech> { { 0, 4, "Open the menu and pick a file." } }, std::nullopt);
    EXPECT_EQ(reviewTranscriptPanel(session, nullptr, false).passages(), session.ai->passages.value());
    EXPECT_EQ(reviewTranscriptPanel(session, nullptr, true).passages(), Output::passages(session.speech));
}

// Following reacts to a change of the active passage. The test therefore covers the moments with
// no such change to follow, the first show and a pause, as well as two real moves.
TEST_F(ReviewTranscriptPanelTest, FollowsThePlayheadButNotIntoPausesOrAtFirstShow)
{
    auto session = reviewPanelsLongTranscript();
    auto playback = playbackOf(session);
    // The seek comes before show(), so passage 20 is already active when the panel is evaluated
    // for the first time.
    playback->seek(80.5); // passage 20
    auto host = show(session, playback);
    // From here a new playback time makes the host evaluate its content again; without it the
    // seeks below would not reach the panel.
    host->observe(playback->time);
    auto scrollOffset = [&] { return viewWithId(*host, "transcript-scroll").scrollOffset().y; };
    EXPECT_EQ(scrollOffset(), 0); // not at the first evaluation

    playback->seek(84.5); // passage 21
    host->layoutSubtreeIfNeeded();
    const auto scroll = viewWithId(*host, "transcript-scroll").frame();
    // Frames are read anew on each call, because a passage's place in the host moves as the list
    // scrolls.
    auto passageCentre = [&](std::size_t index) {
        const auto frame = frameOf(*host, ReviewTranscriptPanel::passageId(index));
        return frame.y + frame.height / 2;
    };
    const auto scrollFrame = frameOf(*host, "transcript-scroll");
    // A 0.2 s ease-out glide: it starts where the list was and is past half-way at half time.
    EXPECT_EQ(scrollOffset(), 0);
    // 0.1 s is half of the glide; the further 0.15 s brings the total to 0.25 s, past its end, so
    // the offset read then is the final one.
    advance(0.1);
    host->layoutSubtreeIfNeeded();
    const auto halfway = scrollOffset();
    advance(0.15);
    host->layoutSubtreeIfNeeded();
    EXPECT_GT(halfway, scrollOffset() / 2);
    EXPECT_LT(halfway, scrollOffset());
    EXPECT_NEAR(passageCentre(21), scrollFrame.y + scroll.height / 2, 1);

    // In a pause no passage is active, so there is nothing to centre and the list must rest where
    // the last glide left it.
    const auto kept = scrollOffset();
    playback->seek(87.5); // the pause after passage 21
    host->layoutSubtreeIfNeeded();
    EXPECT_EQ(scrollOffset(), kept);

    playback->seek(100.5); // passage 25
    host->layoutSubtreeIfNeeded();
    advance(0.25);
    host->layoutSubtreeIfNeeded();
    EXPECT_NEAR(passageCentre(25), scrollFrame.y + scroll.height / 2, 1);
}

// Makes the same move from passage 20 to 21 as the test above, but never advances the clock: the
// list has to be in place after a layout alone.
TEST_F(ReviewTranscriptPanelTest, UnderReduceMotionThePassageIsCentredAtOnce)
{
    auto session = reviewPanelsLongTranscript();
    auto playback = playbackOf(session);
    playback->seek(80.5);
    auto host = show(session, playback);
    // The setting changes after the panel is shown and before the seek, so the panel has to read
    // it when it scrolls.
    windows->setReducesMotion(true);
    host->observe(playback->time);
    host->layoutSubtreeIfNeeded();

    playback->seek(84.5);
    host->layoutSubtreeIfNeeded();
    const auto frame = frameOf(*host, ReviewTranscriptPanel::passageId(21));
    const auto scroll = frameOf(*host, "transcript-scroll");
    EXPECT_NEAR(frame.y + frame.height / 2, scroll.y + scroll.height / 2, 1);
}

// Follows a click on the time chip through to the playback, using a start that is not a whole
// second.
TEST_F(ReviewTranscriptPanelTest, TheChipPlaysFromThePassageStart)
{
    auto session = reviewPanelsSession({});
    session.editedSpeech = std::vector<Speech> { { 0, 5, "First." }, { 7.25, 10, "Second." } };
    auto playback = playbackOf(session);
    auto host = show(session, playback);
    // The chip's label drops the fraction, 7.25 becoming 00:07, so the label cannot serve as the
    // time to seek to.
    const auto chip = AccessibilityQuery(*host).find("Play from 00:07");
    ASSERT_TRUE(chip);
    const auto at = clickAt(chip->frame.x + chip->frame.width / 2, chip->frame.y + chip->frame.height / 2, columnHeight);
    EXPECT_FALSE(playback->playing.get());
    panels.back()->sendMouseDown(at);
    panels.back()->sendMouseUp(at);
    EXPECT_TRUE(playback->playing.get());
    // The clock has not been advanced since the click, so the time is still exactly the passage's
    // start, fraction included.
    EXPECT_EQ(playback->time.get(), 7.25);
    playback->pause();
}

// The completion notice: the hidden panel of the window application, placed on the screen under
// the pointer, and the "completion" and "dismissCompletion" events of Electron mode.

#include "RecordingTestSupport.h"

#include "OrvekNative/Screen/FloatingPanel.h"
#include "OrvekNative/Shell/ThemePreferences.h"

namespace orvek {
namespace {

class ResultNoticeTest : public testing::RecordingFixture {
protected:
    // Each call stores a new session, so the notices of one test belong to different sessions and
    // can be told apart by id.
    Session stoppedSession()
    {
        Session session(scheduler.clock()->date());
        session.state = "processing";
        store->create(session);
        return session;
    }
};

TEST_F(ResultNoticeTest, TheWindowPanelIsMadeHiddenAboveTheBottomOfTheScreenUnderThePointer)
{
    // The origin centres the 520-wide panel in the usable area, 20 above its bottom: x is 960 -
    // 260 = 700 on the main screen and 1920 + 640 - 260 = 2300 on the side screen.
    struct Row {
        platform::ScreenPoint pointer;
        platform::ScreenPoint origin;
    };
    // The main screen's usable area is 1920 wide from y 0; the side screen's 1280 wide from x 1920.
    const Row rows[] = { { { 100, 100 }, { 960 - 260, 20 } }, { { 2500, 300 }, { 1920 + 640 - 260, 20 } } };
    // Holding the earlier panel keeps the object alive after the model lets go of it. Its
    // visibility can then be read, and a new panel cannot reuse its address and pass for the old
    // one.
    std::shared_ptr<DrawingPanel> previous;
    for (const auto& row : rows) {
        screen->setPointerLocation(row.pointer);
        const auto session = stoppedSession();
        model->showResult(session);
        const auto panel = model->resultPanel;
        ASSERT_TRUE(panel);
        EXPECT_EQ(panel->frame(), (platform::ScreenRect { row.origin, { 520, 68 } }));
        // Making the notice does not show it: the panel already has its place and level while
        // still hidden.
        EXPECT_FALSE(panel->isVisible());
        EXPECT_EQ(panel->level(), 999);
        EXPECT_EQ(panel->identifier(), "completion-notice");
        EXPECT_FALSE(panel->isOpaque());
        EXPECT_FALSE(panel->hasShadow());
        EXPECT_FALSE(panel->hidesOnDeactivate());
        EXPECT_EQ(panel->collectionBehavior(),
            platform::PanelCollectionBehavior::canJoinAllSpaces | platform::PanelCollectionBehavior::fullScreenAuxiliary);
        EXPECT_EQ(model->resultSessionID, session.id);
        if (previous) {
            EXPECT_NE(previous, panel); // the earlier notice was closed first
            EXPECT_FALSE(previous->isVisible());
        }
        previous = panel;
    }
    // The window application raises no host events, neither for the two notices nor for closing
    // the first when the second came.
    EXPECT_TRUE(hostEvents.empty());

    model->dismissResult();
    EXPECT_FALSE(model->resultPanel);
    EXPECT_FALSE(model->resultSessionID);
    EXPECT_TRUE(hostEvents.empty());
}

TEST_F(ResultNoticeTest, ThePanelHostsTheCompletionSurfaceInTheChosenAppearance)
{
    std::vector<std::tuple<platform::UUID, std::string, std::string>> made;
    auto given = dependencies();
    given.windows = windows;
    given.makeWebSurface = [&made](AppModel&, const std::optional<Session>& session, const std::string& surface,
                               const std::string& appearance) -> std::shared_ptr<platform::View> {
        // A missing session is recorded as a default id and would fail the comparison at the end.
        made.emplace_back(session ? session->id : platform::UUID {}, surface, appearance);
        return std::make_shared<platform::View>(platform::GraphicsRect {});
    };
    auto window = makeModel(given);
    const auto first = stoppedSession();
    window->showResult(first);
    ASSERT_TRUE(window->resultPanel);
    EXPECT_TRUE(window->resultPanel->contentView());
    // Saved between two notices of the same model, which shows that the appearance is read when a
    // notice is made, not when the model is.
    EXPECT_TRUE(ThemePreferences(preferences).save("light", false));
    const auto second = stoppedSession();
    window->showResult(second);
    EXPECT_EQ(made,
        (std::vector<std::tuple<platform::UUID, std::string, std::string>> {
            { first.id, "completion", "dark" }, { second.id, "completion", "light" } }));
}

TEST_F(ResultNoticeTest, ElectronModeRaisesTheCompletionEventInsteadOfAPanel)
{
    model = buildModel({ "/opt/Orvek/OrvekNative", AppModel::electronHelperArgument });
    // Building the model may itself raise events, which are not part of this test.
    hostEvents.clear();
    struct Row {
        const char* name;
        bool copied;
        std::optional<std::vector<AIStage>> failures; // nothing: no AI result
        bool aiIncomplete;
    };
    const Row rows[] = {
        { "no AI result", true, std::nullopt, false },
        { "AI complete", false, std::vector<AIStage> {}, false },
        { "AI failed a stage", true, std::vector<AIStage> { AIStage::summarize }, true },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        hostEvents.clear();
        auto session = stoppedSession();
        // An AI result with an empty failure list counts as complete; aiIncomplete is true once
        // the list names a stage, and false when there is no result at all.
        if (row.failures) {
            AIResult result;
            result.failures = *row.failures;
            session.ai = result;
        }
        // The copied flag is read from the model, not from the session, so it has to be set before
        // showResult builds the event.
        model->resultCopied = row.copied;
        model->showResult(session);
        // The dismissal comes first even when no notice was up before, as in the first row.
        ASSERT_EQ(hostEventNames(), (std::vector<std::string> { "dismissCompletion", "completion" }));
        EXPECT_EQ(hostEvents.back().second,
            (platform::Json { { "sessionID", session.id.uuidString() }, { "copied", row.copied },
                { "aiIncomplete", row.aiIncomplete } }));
        EXPECT_EQ(model->resultSessionID, session.id);
        EXPECT_FALSE(model->resultPanel);
    }

    // While the first-run tutorial is pending no notice is raised, but the session is noted.
    hostEvents.clear();
    model->tutorialRequired = true;
    const auto tutorial = stoppedSession();
    model->showResult(tutorial);
    // The tutorial holds back the new notice but not the dismissal of an earlier one.
    EXPECT_EQ(hostEventNames(), (std::vector<std::string> { "dismissCompletion" }));
    EXPECT_EQ(model->resultSessionID, tutorial.id);

    hostEvents.clear();
    model->dismissResult();
    EXPECT_EQ(hostEventNames(), (std::vector<std::string> { "dismissCompletion" }));
    EXPECT_FALSE(model->resultSessionID);
}

} // namespace
} // namespace orvek

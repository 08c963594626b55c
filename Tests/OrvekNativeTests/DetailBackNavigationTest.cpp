// Back navigation: which keys and mouse buttons go back, under which conditions, and the anchor's
// one local monitor while it is in a panel.

#include "OrvekNative/Design/DetailBackNavigation.h"
#include "Platform/Events/EventMonitorsModel.h"
#include "Platform/Events/ModifierFlags.h"
#include "Platform/UI/TextInputClient.h"
#include "PlatformTests/ViewTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace orvek;
using platform::ApplicationEvent;
using platform::ApplicationEventType;
using platform::ModifierFlags;
namespace ui = orvek::platform::ui;

namespace {

// A text view that takes focus, editable or read-only.
class BackNavigationTextView final : public platform::View, public platform::TextInputClient {
public:
    // Editable and read-only instances differ in this flag alone, so a different result in the
    // rows below can only come from isEditable().
    explicit BackNavigationTextView(bool editable)
        : View({ 0, 0, 50, 20 })
        , m_editable(editable)
    {
    }
    bool acceptsFirstResponder() const override { return true; }
    void insertText(const std::string&, platform::TextRange) override { }
    bool isEditable() const override { return m_editable; }
    // Records the keys that get as far as the view, which shows whether a key was swallowed on the
    // way.
    void keyDown(const platform::KeyEvent& event) override { keys.push_back(event.keyCode); }

    std::vector<std::uint16_t> keys;

private:
    bool m_editable;
};

} // namespace

class DetailBackNavigationTest : public orvek::testing::ViewTestSupport {
protected:
    // Set before any panel exists, because the anchor adds its monitor on entering one. Member
    // initializers run before this body, so `monitors` is already made although it is declared
    // below. Each test gets its own model and so counts from zero.
    DetailBackNavigationTest() { windows->setEventMonitors(monitors); }

    std::shared_ptr<platform::EventMonitorsModel> monitors = std::make_shared<platform::EventMonitorsModel>();
};

// Each row builds its own host, panels and focus, sends one event and checks three things: whether
// the action ran, whether the event went past the back navigation's monitor, and whether a focused
// text view received it.
TEST_F(DetailBackNavigationTest, CommandBracketDeleteAndTheBackButtonGoBackOnlyInTheKeyPanelWithoutEditing)
{
    enum class Send { key, otherDown, otherUp, keyToOtherPanel };
    enum class Setup { none, editableFocused, readOnlyFocused, sheet, otherKey, disabled, noAction };
    // Key rows ignore `button` and mouse rows ignore `keyCode`; the unused column holds 0.
    struct Row {
        const char* name;
        Send send;
        std::uint16_t keyCode;
        std::uint32_t flags;
        int button;
        Setup setup;
        bool goesBack;
    };
    constexpr std::uint16_t bracket = DetailBackNavigation::leftBracketKeyCode;
    constexpr std::uint16_t del = DetailBackNavigation::deleteKeyCode;
    constexpr auto command = ModifierFlags::command;
    // The bracket needs Command or Control, but not both and not with Shift. Delete must come
    // without these modifiers. Caps lock does not count for either key, nor does fn for the
    // bracket. Button 3 goes back on release, not on press, and button 4 does nothing.
    const Row rows[] = {
        { "Command-[", Send::key, bracket, command, 0, Setup::none, true },
        { "Command-[ with caps lock", Send::key, bracket, command | ModifierFlags::capsLock, 0, Setup::none, true },
        { "Command-[ with fn", Send::key, bracket, command | ModifierFlags::fn, 0, Setup::none, true },
        { "Control-[ answers as Command", Send::key, bracket, ModifierFlags::control, 0, Setup::none, true },
        { "Command-Shift-[", Send::key, bracket, command | ModifierFlags::shift, 0, Setup::none, false },
        { "Command-Control-[", Send::key, bracket, command | ModifierFlags::control, 0, Setup::none, false },
        { "[ alone", Send::key, bracket, 0, 0, Setup::none, false },
        { "Delete", Send::key, del, 0, 0, Setup::none, true },
        { "Delete with caps lock", Send::key, del, ModifierFlags::capsLock, 0, Setup::none, true },
        { "Shift-Delete", Send::key, del, ModifierFlags::shift, 0, Setup::none, false },
        { "Command-Delete", Send::key, del, command, 0, Setup::none, false },
        { "another key", Send::key, 0, command, 0, Setup::none, false },
        { "Delete in an editable text view", Send::key, del, 0, 0, Setup::editableFocused, false },
        { "Command-[ in an editable text view", Send::key, bracket, command, 0, Setup::editableFocused, false },
        { "Delete in a read-only text view", Send::key, del, 0, 0, Setup::readOnlyFocused, true },
        { "back button pressed", Send::otherDown, 0, 0, 3, Setup::none, false },
        { "back button released", Send::otherUp, 0, 0, 3, Setup::none, true },
        { "forward button released", Send::otherUp, 0, 0, 4, Setup::none, false },
        { "back button in an editable text view", Send::otherUp, 0, 0, 3, Setup::editableFocused, false },
        { "back button with a sheet attached", Send::otherUp, 0, 0, 3, Setup::sheet, false },
        { "Delete with a sheet attached", Send::key, del, 0, 0, Setup::sheet, false },
        { "back button while another panel is key", Send::otherUp, 0, 0, 3, Setup::otherKey, false },
        { "a key aimed at another panel", Send::keyToOtherPanel, del, 0, 0, Setup::none, false },
        { "back button while disabled", Send::otherUp, 0, 0, 3, Setup::disabled, false },
        { "Command-[ while disabled", Send::key, bracket, command, 0, Setup::disabled, false },
        { "Delete without an action is still swallowed", Send::key, del, 0, 0, Setup::noAction, false },
    };

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        int wentBack = 0;
        const bool enabled = row.setup != Setup::disabled;
        // Stays empty for the row without an action, so the anchor has to check it before calling.
        std::function<void()> goBack;
        if (row.setup != Setup::noAction)
            goBack = [&wentBack] { ++wentBack; };
        auto host = ui::ViewHost::create({ 0, 0, 200, 100 }, [&] {
            return ui::color({ 0, 0, 0, 1 }).background(DetailBackNavigation { enabled, goBack }.body());
        });
        // The container lets the text view sit beside the host, outside the content that the host
        // builds and manages.
        auto container = std::make_shared<platform::View>(platform::GraphicsRect { 0, 0, 200, 100 });
        container->addSubview(host);
        auto panel = panelWith(container);
        host->layoutSubtreeIfNeeded();
        // Exactly one, taken before the watcher is added. It also shows that the anchor of the
        // previous row took its monitor away with it.
        ASSERT_EQ(monitors->monitorCount(), 1u);
        auto other = std::make_shared<platform::Panel>(windows, platform::ScreenRect { { 600, 600 }, { 50, 50 } });
        other->setContentView(std::make_shared<platform::View>(platform::GraphicsRect { 0, 0, 50, 50 }));
        // Brought to the front but not made key, so the panel under test can be the key one in all
        // rows except otherKey.
        other->orderFront();

        std::shared_ptr<BackNavigationTextView> textView;
        if (row.setup == Setup::editableFocused || row.setup == Setup::readOnlyFocused) {
            textView = std::make_shared<BackNavigationTextView>(row.setup == Setup::editableFocused);
            container->addSubview(textView);
            ASSERT_TRUE(panel->makeFirstResponder(textView.get()));
        }
        auto sheet = std::make_shared<platform::Panel>(windows, platform::ScreenRect { { 120, 120 }, { 50, 50 } });
        // The second panel is made in every row but attached only here, so the other rows run
        // without a sheet.
        if (row.setup == Setup::sheet) {
            panel->beginSheet(sheet);
            ASSERT_EQ(panel->attachedSheet(), sheet.get());
        }
        if (row.setup == Setup::otherKey)
            other->makeKeyAndOrderFront();
        else
            panel->makeKeyAndOrderFront();

        // What passes the back navigation's monitor reaches this one, added after it.
        std::vector<ApplicationEvent> passed;
        // The release of the other buttons is added by its own bit, since the mask for presses
        // does not cover it. The watcher returns the event unchanged, so that it still travels on
        // to the panel.
        auto watcher = monitors->addLocalMonitor(platform::EventMonitorMask::keys | platform::EventMonitorMask::anyMouseDown
                | platform::eventMaskBit(ApplicationEventType::otherMouseUp),
            [&passed](const ApplicationEvent& event) -> std::optional<ApplicationEvent> {
                passed.push_back(event);
                return event;
            });
        const platform::MouseEvent mouse { { 50, 50 }, 0, row.flags, row.button };
        switch (row.send) {
        case Send::key:
            panel->sendKeyDown({ row.keyCode, "", row.flags });
            break;
        case Send::keyToOtherPanel:
            other->sendKeyDown({ row.keyCode, "", row.flags });
            break;
        case Send::otherDown:
            panel->sendOtherMouseDown(mouse);
            break;
        case Send::otherUp:
            // A release follows a press, as in a real click. The press passes the monitor and is
            // recorded, so the list is cleared to count the release alone.
            panel->sendOtherMouseDown(mouse);
            passed.clear();
            panel->sendOtherMouseUp(mouse);
            break;
        }
        // A row without an action is the one case where the event is swallowed although nothing
        // goes back.
        const bool swallowed = row.goesBack || row.setup == Setup::noAction;
        EXPECT_EQ(wentBack, row.goesBack ? 1 : 0);
        EXPECT_EQ(passed.size(), swallowed ? 0u : 1u) << "a match is swallowed, anything else passes on";
        if (textView && row.send == Send::key) {
            EXPECT_EQ(textView->keys.size(), swallowed ? 0u : 1u) << "the text view gets what passes";
        }
        // The model outlives the row, while `passed` does not. A watcher left behind would write
        // to a dead vector and break the next row's count of one.
        monitors->removeMonitor(watcher);
    }
}

TEST_F(DetailBackNavigationTest, TheAnchorKeepsOneMonitorWhileInAPanelAndFollowsItsValues)
{
    auto first = panelWith(std::make_shared<platform::View>(platform::GraphicsRect { 0, 0, 100, 100 }));
    auto second = panelWith(std::make_shared<platform::View>(platform::GraphicsRect { 0, 0, 100, 100 }));
    auto anchor = std::make_shared<DetailBackNavigation::Anchor>();
    // Outside a panel the anchor is inert: disabled, without an action and without a monitor.
    EXPECT_FALSE(anchor->enabled());
    EXPECT_FALSE(anchor->goBack());
    EXPECT_FALSE(anchor->monitor());
    EXPECT_EQ(monitors->monitorCount(), 0u);

    first->contentView()->addSubview(anchor);
    EXPECT_EQ(monitors->monitorCount(), 1u);
    ASSERT_TRUE(anchor->monitor());
    // Adding the anchor to another parent moves it there without an explicit removal, and its
    // monitor has to move along.
    second->contentView()->addSubview(anchor);
    EXPECT_EQ(monitors->monitorCount(), 1u) << "the old monitor goes before the new one comes";
    EXPECT_EQ(anchor->window(), second);
    anchor->removeFromSuperview();
    EXPECT_EQ(monitors->monitorCount(), 0u);
    EXPECT_FALSE(anchor->monitor());
    first->contentView()->addSubview(anchor);
    EXPECT_EQ(monitors->monitorCount(), 1u);
    anchor->stop();
    // The second stop must do nothing: the count stays at zero while the anchor is still in the
    // first panel's tree.
    anchor->stop();
    EXPECT_EQ(monitors->monitorCount(), 0u);
    // Entering a panel starts a monitor again even after stop(), as the count below shows.
    second->contentView()->addSubview(anchor);
    // Gives up only the test's own reference. The view tree still owns the anchor, so its monitor
    // must stay.
    anchor.reset();
    EXPECT_EQ(monitors->monitorCount(), 1u) << "still in the second panel's tree";
    // The anchor was the last view added, so back() reaches it now that the test holds no pointer
    // to it.
    second->contentView()->subviews().back()->removeFromSuperview();
    EXPECT_EQ(monitors->monitorCount(), 0u);

    // Updates reach the anchor; the monitor reads them when an event comes; dismantling stops it.
    bool enabled = false;
    bool shown = true;
    int wentBack = 0;
    // The content reads `enabled` and `shown` by reference each time it is built, so a change
    // takes effect only after rebuild().
    auto host = ui::ViewHost::create({ 0, 0, 100, 100 }, [&] {
        auto content = ui::color({ 0, 0, 0, 1 });
        return shown ? content.background(DetailBackNavigation { enabled, [&wentBack] { ++wentBack; } }.body())
                     : content;
    });
    auto panel = panelWith(host);
    host->layoutSubtreeIfNeeded();
    // The disabled anchor already has its monitor, but Delete must not run the action.
    panel->sendKeyDown({ DetailBackNavigation::deleteKeyCode, "", 0 });
    EXPECT_EQ(wentBack, 0);
    enabled = true;
    host->rebuild();
    panel->sendKeyDown({ DetailBackNavigation::deleteKeyCode, "", 0 });
    EXPECT_EQ(wentBack, 1);
    // The rebuild passed the new values to the anchor without leaving a second monitor behind.
    EXPECT_EQ(monitors->monitorCount(), 1u);
    shown = false;
    // Content without the anchor takes it out of the tree, and its monitor goes with it; the
    // Delete that follows leaves the count at 1.
    host->rebuild();
    EXPECT_EQ(monitors->monitorCount(), 0u);
    panel->sendKeyDown({ DetailBackNavigation::deleteKeyCode, "", 0 });
    EXPECT_EQ(wentBack, 1);
}

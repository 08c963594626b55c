/*
 * Shows alerts over a panel on an X server of the test's own and checks the real GTK dialog, its X
 * properties and the answers that come back. The fixture builds the server, the window list, the
 * presenter and a panel in that order and takes them down in reverse, as each rests on the one
 * before. Dialogs appear and answers arrive on the main loop, so the tests act, run the loop until
 * a condition holds, and then look. The dialogs are found through GTK's own list of toplevel
 * windows, not through the presenter.
 */
#include "Platform/Async/MainLoop.h"
#include "Platform/Screen/ScreenCaptureX11.h"
#include "Platform/UI/Panel.h"
#include "Platform/UI/ViewHost.h"
#include "Platform/UIGtk/GtkAlertPresenter.h"
#include "Platform/UIGtk/GtkPresenter.h"
#include "PlatformX11Tests/X11InputDriver.h"
#include "TestSupport/XvfbServer.h"

#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <vector>

using namespace orvek::platform;

class GtkAlertPresenterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes first, because the layout and the presenter below both connect to this server's
        // display.
        server = std::make_unique<orvek::testing::XvfbServer>(800, 600);
        auto layout = ScreenCaptureX11::create(server->display());
        ASSERT_NE(layout, nullptr);
        windows = std::make_shared<ApplicationWindows>(layout);
        presenter = gtk::GtkPresenter::create(windows, server->display());
        // The rectangle's y counts up from the bottom of the screen: 100…400 here is 200…500 from
        // the top of the 600 high screen, the way X and xdotool count.
        panel = std::make_shared<Panel>(windows, ScreenRect { { 100, 100 }, { 400, 300 } });
        panel->setStyleMask(PanelStyle::titled | PanelStyle::closable);
        panel->setContentView(ui::ViewHost::create({ 0, 0, 400, 300 }, [] { return ui::color({ 0, 0, 1, 1 }); }));
        panel->orderFront();
    }

    // The display has to outlive everything that draws on it, so the server goes last. The main
    // loop is drained once the presenter is released, while windows and server still exist for
    // whatever was left queued.
    void TearDown() override
    {
        alerts.reset();
        // Null when SetUp stopped at its assertion, as TearDown runs even then.
        if (panel)
            panel->close();
        panel.reset();
        presenter.reset();
        MainLoop::shared().drain();
        windows.reset();
        server.reset();
    }

    // Runs the main loop until `done` holds, for at most 10 s.
    template <class Condition> bool runUntil(Condition done)
    {
        if (done())
            return true;
        auto& loop = MainLoop::shared();
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Looks at the condition every 20 ms from inside the loop, which also enforces the time
        // limit: without a repeating timer a loop with nothing to do would never get to check the
        // clock. The callback refers to locals of this call, hence the cancel before returning.
        auto watch = loop.scheduleRepeating(std::chrono::milliseconds(20), [&] {
            if (done() || std::chrono::steady_clock::now() > end)
                loop.stop();
        });
        loop.run();
        watch.cancel();
        // Asked once more, so the result is false after a time-out or when something else stopped
        // the loop. A condition must therefore bear being called again after it held.
        return done();
    }

    // Lets the main loop run a few more turns (to catch a second completion).
    void turn()
    {
        // The first call happens before the loop starts and makes rounds 1; five ticks later it is
        // 6 and the loop stops, after about 100 ms.
        int rounds = 0;
        runUntil([&] { return ++rounds > 5; });
    }

    // Finds a message dialog that is mapped, or null while there is none. Dialogs merely created
    // do not count, so waiting for this also guarantees a window on the X server.
    static GtkWidget* shownDialog()
    {
        GtkWidget* found = nullptr;
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* item = toplevels; item; item = item->next) {
            if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_mapped(GTK_WIDGET(item->data)))
                found = GTK_WIDGET(item->data);
        }
        // Frees the list only; the widgets are GTK's, and the pointer returned is good only until
        // the dialog is destroyed.
        g_list_free(toplevels);
        return found;
    }

    // Counts unmapped dialogs as well, so false means the dialog was destroyed and not just
    // hidden.
    static bool dialogExists()
    {
        bool exists = false;
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* item = toplevels; item; item = item->next)
            exists = exists || GTK_IS_MESSAGE_DIALOG(item->data);
        g_list_free(toplevels);
        return exists;
    }

    // Searches the widget and its children, depth first, for a visible label or button with
    // exactly this text. Visible is the widget's own flag; a hidden parent is not noticed.
    static bool labelShown(GtkWidget* widget, const std::string& text)
    {
        if (GTK_IS_LABEL(widget) && gtk_widget_get_visible(widget) && text == gtk_label_get_text(GTK_LABEL(widget)))
            return true;
        // A button may have no label, and comparing a string with null is undefined, so the
        // pointer is tested first.
        if (GTK_IS_BUTTON(widget) && gtk_widget_get_visible(widget) && gtk_button_get_label(GTK_BUTTON(widget))
            && text == gtk_button_get_label(GTK_BUTTON(widget)))
            return true;
        bool shown = false;
        if (GTK_IS_CONTAINER(widget)) {
            GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
            for (GList* item = children; item && !shown; item = item->next)
                shown = labelShown(GTK_WIDGET(item->data), text);
            g_list_free(children);
        }
        return shown;
    }

    // The atoms of the X window's _NET_WM_STATE.
    static std::vector<Atom> wmState(Display* display, Window window)
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        std::vector<Atom> atoms;
        if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM,
                &type, &format, &count, &after, &data)
                == Success
            && data) {
            // Xlib returns items of format 32 as an array of longs, also where a long has 64 bits.
            // An Atom has that same size, so the data can be read as atoms directly.
            const auto* values = reinterpret_cast<const Atom*>(data);
            atoms.assign(values, values + count);
        }
        if (data)
            XFree(data);
        return atoms;
    }

    // Declared in the order they are built. The alert presenter is left to the tests, which make
    // it once the panel is ready.
    std::unique_ptr<orvek::testing::XvfbServer> server;
    std::shared_ptr<ApplicationWindows> windows;
    std::shared_ptr<gtk::GtkPresenter> presenter;
    std::shared_ptr<Panel> panel;
    std::shared_ptr<gtk::GtkAlertPresenter> alerts;
};

TEST_F(GtkAlertPresenterTest, MapsATransientModalDialogAndCompletesOnceForEachWayOut)
{
    alerts = std::make_shared<gtk::GtkAlertPresenter>(presenter);
    const Alert alert { "Orvek", "Could not save the screenshot edit. Try again.", { "OK" } };
    std::vector<std::optional<std::size_t>> answers;
    // Every completion is appended, so a second one would show as a size of 2 instead of
    // overwriting the first.
    const auto record = [&answers](std::optional<std::size_t> button) { answers.push_back(button); };

    alerts->present(panel, alert, record);
    ASSERT_TRUE(runUntil([] { return shownDialog() != nullptr; }));
    GtkWidget* dialog = shownDialog();
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
    EXPECT_EQ(GTK_WIDGET(gtk_window_get_transient_for(GTK_WINDOW(dialog))), presenter->window(*panel));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Orvek");
    EXPECT_TRUE(labelShown(dialog, "Orvek"));
    EXPECT_TRUE(labelShown(dialog, "Could not save the screenshot edit. Try again."));
    // The dialog's response ids are the button indexes: the only button, "OK", is 0.
    GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), 0);
    ASSERT_NE(ok, nullptr);
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(ok)), "OK");

    // On the X server: transient for the panel's window and in the modal state.
    Display* display = GDK_DISPLAY_XDISPLAY(presenter->display());
    // The GDK window exists only once the dialog is realized, which the wait for a mapped dialog
    // has ensured.
    const Window xid = GDK_WINDOW_XID(gtk_widget_get_window(dialog));
    Window owner = 0;
    ASSERT_TRUE(XGetTransientForHint(display, xid, &owner));
    EXPECT_EQ(owner, presenter->xWindow(*panel));
    const auto state = wmState(display, xid);
    EXPECT_NE(std::find(state.begin(), state.end(), XInternAtom(display, "_NET_WM_STATE_MODAL", False)), state.end());

    // "OK": the button's index, once, later on the main loop; the dialog is gone.
    gtk_button_clicked(GTK_BUTTON(ok));
    EXPECT_TRUE(answers.empty()) << "the answer arrives on a later turn of the main loop";
    ASSERT_TRUE(runUntil([&] { return !answers.empty(); }));
    // One answer has arrived; the extra turns give a wrongly repeated one time to arrive before
    // the count is checked.
    turn();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], std::optional<std::size_t>(0));
    EXPECT_FALSE(dialogExists());

    // Escape (the dialog's close binding) and the window's close button end it dismissed.
    for (const bool escape : { true, false }) {
        SCOPED_TRACE(escape ? "escape" : "close");
        answers.clear();
        alerts->present(panel, alert, record);
        ASSERT_TRUE(runUntil([] { return shownDialog() != nullptr; }));
        if (escape)
            g_signal_emit_by_name(shownDialog(), "close");
        else
            gtk_window_close(GTK_WINDOW(shownDialog()));
        ASSERT_TRUE(runUntil([&] { return !answers.empty(); }));
        turn();
        ASSERT_EQ(answers.size(), 1u);
        // Dismissal is an empty answer, distinct from index 0, which would mean "OK".
        EXPECT_EQ(answers[0], std::nullopt);
        EXPECT_FALSE(dialogExists());
    }

    // Closed from code: the dialog goes and nothing is reported, also for an alert closed before
    // its dialog was made.
    answers.clear();
    const auto token = alerts->present(panel, alert, record);
    ASSERT_TRUE(runUntil([] { return shownDialog() != nullptr; }));
    alerts->close(token);
    // No turn of the loop lies between, so close has to destroy the dialog before it returns.
    EXPECT_FALSE(dialogExists());
    alerts->close(alerts->present(panel, alert, record));
    turn();
    EXPECT_FALSE(dialogExists());
    EXPECT_TRUE(answers.empty());
}

// The alert is modal to its own window only: while it shows, the user's clicks on another of the
// application's panels (the recording HUD, a notice) reach that panel's buttons, and a click on the
// alert's window does not reach the window's content.
TEST_F(GtkAlertPresenterTest, AnAlertBlocksItsOwnWindowOnlyAndOtherPanelsKeepTakingClicks)
{
    int parentClicks = 0;
    int popupClicks = 0;
    // Replaces the plain colour with a button that counts the clicks reaching the content.
    panel->setContentView(ui::ViewHost::create({ 0, 0, 400, 300 }, [&] {
        return ui::button([](const ui::ButtonConfiguration&) { return ui::color({ 0, 0, 1, 1 }); }, [&] { ++parentClicks; });
    }));
    // A panel that never becomes key, as the HUD: at x 600…700, y 450…500 of the screen.
    class NeverKey : public Panel {
    public:
        using Panel::Panel;
        bool canBecomeKey() const override { return false; }
    };
    // From the top of the screen this is 600 - 100 - 50 = 450 down to 500.
    auto popup = std::make_shared<NeverKey>(windows, ScreenRect { { 600, 100 }, { 100, 50 } });
    popup->setContentView(ui::ViewHost::create({ 0, 0, 100, 50 }, [&] {
        return ui::button([](const ui::ButtonConfiguration&) { return ui::color({ 1, 0, 0, 1 }); }, [&] { ++popupClicks; });
    }));
    popup->orderFront();
    presenter->synchronize();

    alerts = std::make_shared<gtk::GtkAlertPresenter>(presenter);
    std::vector<std::optional<std::size_t>> answers;
    alerts->present(panel, { "Orvek", "AI is unavailable right now.", { "OK" } },
        [&answers](std::optional<std::size_t> button) { answers.push_back(button); });
    ASSERT_TRUE(runUntil([] { return shownDialog() != nullptr; }));
    ASSERT_TRUE(runUntil([] { return gtk_widget_get_mapped(shownDialog()); }));

    orvek::testing::X11InputDriver user(server->display());
    ASSERT_NE(user.connection(), nullptr);
    // The alert's window spans x 100…500, y 200…500; the dialog lies over its middle, so its
    // corner is clicked. Then the popup: its click arriving means the first one arrived too.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        // 10 pixels in from the window's left edge at 100 and up from its lower edge at 500. The
        // second click goes to the middle of the popup.
        ASSERT_TRUE(user.xdotool({ "mousemove", "110", "490", "click", "1" }));
        ASSERT_TRUE(user.xdotool({ "mousemove", "650", "475", "click", "1" }));
        // Exact equality also shows that a click counts once. The second round shows that the
        // popup still takes clicks after the alert's window was clicked.
        ASSERT_TRUE(runUntil([&] { return popupClicks == round; }));
    }
    EXPECT_EQ(parentClicks, 0) << "the alert's own window took a click";
    // The clicks beside the dialog must not have dismissed it either.
    EXPECT_TRUE(answers.empty());
    // TearDown closes only the fixture's panel, so this one is closed here.
    popup->close();
}

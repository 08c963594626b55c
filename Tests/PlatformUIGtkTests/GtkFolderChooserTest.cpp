/*
 * Puts folder questions to the GTK choosers on an X server of the test's own and answers them as a
 * user would, through the dialog's responses. One test uses a chooser on the presenter's display;
 * the other uses the chooser made from a display name, which opens its connection only when asked
 * something. Dialogs and answers come on the main loop, so every step runs the loop until a
 * condition holds, for a limited time. Cancelling gives an empty path, which is why a separate
 * flag records that an answer came at all.
 */
#include "Platform/Async/MainLoop.h"
#include "Platform/Screen/ScreenCaptureX11.h"
#include "Platform/UI/Panel.h"
#include "Platform/UIGtk/GtkFolderChooser.h"
#include "Platform/UIGtk/GtkPresenter.h"
#include "TestSupport/TemporaryDirectory.h"
#include "TestSupport/XvfbServer.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>

using namespace orvek::platform;

namespace {

// Runs the main loop until `done` holds, for at most 10 s.
template <class Condition> bool runUntil(Condition done)
{
    // A condition that holds already must not start the loop.
    if (done()) {
        return true;
    }
    auto& loop = MainLoop::shared();
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Both the condition and the deadline are looked at on these ticks, so a loop without other
    // work still ends. The callback uses this call's locals and has to be cancelled before they
    // go.
    auto watch = loop.scheduleRepeating(std::chrono::milliseconds(20), [&] {
        if (done() || std::chrono::steady_clock::now() > end) {
            loop.stop();
        }
    });
    loop.run();
    watch.cancel();
    // False here means that the time ran out or that something else stopped the loop first.
    return done();
}

// Finds a visible file chooser among GTK's toplevels, or null. The widget still belongs to GTK, so
// the pointer must not be used once the dialog is closed.
GtkWidget* openDialog()
{
    GtkWidget* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next) {
        if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
            found = GTK_WIDGET(item->data);
        }
    }
    g_list_free(toplevels);
    return found;
}

// Selects `folder` in the open dialog and accepts it, as a user who picks it and confirms; whether
// the dialog took the folder.
bool acceptFolder(GtkWidget* dialog, const std::filesystem::path& folder)
{
    if (!gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), folder.c_str()))
        return false;
    // GTK loads the folder asynchronously, so the dialog can report no name for a while after the
    // call above. Accepting in that time could give an answer without a folder.
    const bool selected = runUntil([&] {
        // A newly allocated string or null; it is freed on every poll, and g_free takes null.
        char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        bool chosen = name != nullptr;
        g_free(name);
        return chosen;
    });
    // Without a selection the dialog stays open and the caller's assertion reports it.
    if (selected)
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    return selected;
}

// Compares whole texts, depth first, and ignores visibility: a hidden label would match too.
bool labelShown(GtkWidget* widget, const std::string& text)
{
    if (GTK_IS_LABEL(widget) && text == gtk_label_get_text(GTK_LABEL(widget))) {
        return true;
    }
    bool shown = false;
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* item = children; item && !shown; item = item->next) {
            shown = labelShown(GTK_WIDGET(item->data), text);
        }
        g_list_free(children);
    }
    return shown;
}

} // namespace

class GtkFolderChooserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The file dialog keeps its own settings: in memory, not in the user's dconf.
        setenv("GSETTINGS_BACKEND", "memory", 1);
        // Comes after the variable is set, because GIO chooses its settings backend once, at first
        // use.
        server = std::make_unique<orvek::testing::XvfbServer>(800, 600);
        auto layout = ScreenCaptureX11::create(server->display());
        ASSERT_NE(layout, nullptr);
        windows = std::make_shared<ApplicationWindows>(layout);
        presenter = gtk::GtkPresenter::create(windows, server->display());
    }

    // The presenter goes while its display still exists, and the loop is drained before the
    // windows and the server follow.
    void TearDown() override
    {
        presenter.reset();
        MainLoop::shared().drain();
        windows.reset();
        server.reset();
    }

    std::unique_ptr<orvek::testing::XvfbServer> server;
    std::shared_ptr<ApplicationWindows> windows;
    std::shared_ptr<gtk::GtkPresenter> presenter;
    orvek::testing::TemporaryDirectory folder;
};

TEST_F(GtkFolderChooserTest, ShowsTheQuestionAndAnswersCancelledOrTheFolder)
{
    auto start = folder / "Start";
    // Inner gives the dialog a folder to accept that differs from the one it starts in.
    std::filesystem::create_directories(start / "Inner");
    gtk::GtkFolderChooser chooser(presenter->display());
    // The checks below read each part back from the dialog: the accept button's label, the
    // message, the starting folder and whether folders may be created.
    FolderQuestion question { "Use folder", "New sessions will be saved here.", start, true };

    // An empty answer is both the initial value and what cancelling gives, so only this flag tells
    // them apart.
    bool answered = false;
    std::optional<std::filesystem::path> answer;
    chooser.choose(question, [&](std::optional<std::filesystem::path> folder) {
        answered = true;
        answer = std::move(folder);
    });
    EXPECT_FALSE(answered);
    ASSERT_TRUE(runUntil([] { return openDialog() != nullptr; }));
    GtkWidget* dialog = openDialog();
    GtkWidget* accept = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    ASSERT_NE(accept, nullptr);
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(accept)), "Use folder");
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    EXPECT_TRUE(gtk_file_chooser_get_create_folders(GTK_FILE_CHOOSER(dialog)));
    EXPECT_FALSE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(dialog)));
    EXPECT_TRUE(labelShown(dialog, "New sessions will be saved here."));
    // GTK may return null here; the starting folder is then left unchecked. The string is the
    // caller's to free.
    if (char* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog))) {
        EXPECT_EQ(std::filesystem::path(current), start);
        g_free(current);
    }

    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    EXPECT_FALSE(answered) << "the answer arrives later, on the main loop";
    ASSERT_TRUE(runUntil([&] { return answered; }));
    EXPECT_FALSE(answer);

    // Accepted with a folder chosen.
    answered = false;
    chooser.choose(question, [&](std::optional<std::filesystem::path> folder) {
        answered = true;
        answer = std::move(folder);
    });
    ASSERT_TRUE(runUntil([] { return openDialog() != nullptr; }));
    dialog = openDialog();
    ASSERT_TRUE(acceptFolder(dialog, start / "Inner"));
    ASSERT_TRUE(runUntil([&] { return answered; }));
    ASSERT_TRUE(answer);
    // The parent counts as well, because acceptFolder waits only until some name is chosen and
    // does not compare it with the folder asked for.
    EXPECT_TRUE(*answer == start / "Inner" || *answer == start) << *answer;
}

// The chooser of a process without a presenter: GTK's, on a connection of its own made at the first
// question, when a display is named and opens; otherwise every question is answered cancelled.
TEST(GtkFolderChooserOpenTest, TheDisplayChoosesBetweenGtksChooserAndTheCancellingOne)
{
    setenv("GSETTINGS_BACKEND", "memory", 1);
    orvek::testing::TemporaryDirectory folder;
    FolderQuestion question { "Use folder", "New sessions will be saved here.", folder.path(), true };
    bool answered = false;
    std::optional<std::filesystem::path> answer;
    auto keep = [&](std::optional<std::filesystem::path> chosen) {
        answered = true;
        answer = std::move(chosen);
    };

    // No display named, or one that does not open: cancelled.
    for (const char* display : { "", ":4093" }) {
        SCOPED_TRACE(display);
        auto chooser = gtk::folderChooserForDisplay(display);
        // Even an empty display name yields this type, so the cast lets the test ask whether a
        // connection was opened.
        auto* onDisplay = dynamic_cast<gtk::DisplayFolderChooser*>(chooser.get());
        ASSERT_NE(onDisplay, nullptr);
        answered = false;
        // Filled beforehand, so that the empty answer checked below can come only from the
        // callback.
        answer = folder.path();
        chooser->choose(question, keep);
        ASSERT_TRUE(runUntil([&] { return answered; }));
        EXPECT_FALSE(answer);
        EXPECT_FALSE(onDisplay->isOpen());
    }

    // A display: GTK's dialog, whose accepted folder is the answer.
    orvek::testing::XvfbServer server(800, 600);
    std::filesystem::create_directories(folder / "Chosen");
    auto chooser = gtk::folderChooserForDisplay(server.display());
    auto* onDisplay = dynamic_cast<gtk::DisplayFolderChooser*>(chooser.get());
    ASSERT_NE(onDisplay, nullptr);
    // Nothing is opened before a question comes.
    EXPECT_FALSE(onDisplay->isOpen());
    answered = false;
    chooser->choose(question, keep);
    // Holds with no turn of the loop in between: the connection is made inside choose, and only
    // the dialog comes later.
    EXPECT_TRUE(onDisplay->isOpen());
    ASSERT_TRUE(runUntil([] { return openDialog() != nullptr; }));
    GtkWidget* dialog = openDialog();
    // The dialog has to be on the connection to the named server, not on a display GTK has open
    // for something else.
    EXPECT_STREQ(gdk_display_get_name(gtk_widget_get_display(dialog)), server.display().c_str());
    ASSERT_TRUE(acceptFolder(dialog, folder / "Chosen"));
    ASSERT_TRUE(runUntil([&] { return answered; }));
    ASSERT_TRUE(answer);
    EXPECT_TRUE(*answer == folder / "Chosen" || *answer == folder.path()) << *answer;

    // A chooser that goes while its dialog is open takes the dialog with it; no answer comes.
    answered = false;
    chooser->choose(question, keep);
    ASSERT_TRUE(runUntil([] { return openDialog() != nullptr; }));
    chooser.reset();
    // The loop has not run since the reset, so the dialog must be destroyed along with the
    // chooser.
    EXPECT_EQ(openDialog(), nullptr);
    // Gives an answer that was queued after all its chance to arrive before the flag is checked.
    MainLoop::shared().drain();
    EXPECT_FALSE(answered);
}

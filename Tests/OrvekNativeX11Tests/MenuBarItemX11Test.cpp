// The menu-bar item on a private X server: absent, with one line, without a tray manager; shown
// when a client owns the tray selection; its symbol images.

#include "OrvekNative/Window/Live/MenuBarItem.h"
#include "Platform/Async/MainLoop.h"
#include "Platform/Screen/ScreenCaptureX11.h"
#include "Platform/UI/Panel.h"
#include "Platform/UIGtk/GtkPresenter.h"
#include "TestSupport/XvfbServer.h"

#include <gtest/gtest.h>
#include <X11/Xlib.h>


using namespace orvek;

// The private server starts with no tray manager, so each test decides whether one exists. The
// Xlib connection plays the other client, while the item is created on the presenter's display.
class MenuBarItemX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = std::make_unique<orvek::testing::XvfbServer>(800, 600);
        connection = XOpenDisplay(server->display().c_str());
        ASSERT_NE(connection, nullptr);
        windows = std::make_shared<platform::ApplicationWindows>(platform::ScreenCaptureX11::create(server->display()));
        presenter = platform::gtk::GtkPresenter::create(windows, server->display());
    }

    void TearDown() override
    {
        presenter.reset();
        platform::MainLoop::shared().drain();
        windows.reset();
        if (connection) {
            XCloseDisplay(connection);
        }
        server.reset();
    }

    // The symbol closure captures the fixture and reads the field when called, so a test can
    // change the symbol after creating the item. An item must therefore not outlive the fixture.
    MenuBarItem::Content content()
    {
        return { "Orvek", [this] { return symbol; }, [] { return std::vector<platform::MenuItem> {}; } };
    }

    std::unique_ptr<orvek::testing::XvfbServer> server;
    Display* connection = nullptr;
    std::shared_ptr<platform::ApplicationWindows> windows;
    std::shared_ptr<platform::gtk::GtkPresenter> presenter;
    std::string symbol = "viewfinder";
};

TEST_F(MenuBarItemX11Test, WithoutATrayManagerThereIsNoItemAndOneLine)
{
    ::testing::internal::CaptureStderr();
    // Only the creation runs between the start and end of the capture, so the exact comparison
    // below covers just what it prints.
    auto item = MenuBarItem::create(presenter->display(), content());
    const auto said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(said, "Orvek: the X server has no system tray; the menu-bar item is not shown.\n");
}

TEST_F(MenuBarItemX11Test, ATrayManagerGetsTheItem)
{
    // A stand-in tray manager: a window of another client owning the screen's tray selection.
    Window manager = XCreateSimpleWindow(connection, DefaultRootWindow(connection), 0, 0, 1, 1, 0, 0, 0);
    // The selection's name ends in the screen number, here 0. Owning it is what marks a client as
    // the tray manager; the window is never mapped.
    XSetSelectionOwner(connection, XInternAtom(connection, "_NET_SYSTEM_TRAY_S0", False), manager, CurrentTime);
    // Makes sure the server has recorded the owner before the presenter's separate connection
    // looks for it.
    XSync(connection, False);
    EXPECT_TRUE(MenuBarItem::hasTrayManager(presenter->display()));

    ::testing::internal::CaptureStderr();
    auto item = MenuBarItem::create(presenter->display(), content());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_NE(item, nullptr);
    symbol = "record.circle.fill";
    item->update();
    // The item goes first, then the loop runs whatever is still queued, while the presenter and
    // the manager window both exist.
    item.reset();
    platform::MainLoop::shared().drain();
}

// Both symbols draw something white on a transparent square.
TEST_F(MenuBarItemX11Test, SymbolImagesAreDrawn)
{
    for (const char* name : { "record.circle.fill", "viewfinder" }) {
        SCOPED_TRACE(name);
        auto image = MenuBarItem::symbolImage(name, MenuBarItem::iconSize);
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->width, unsigned(MenuBarItem::iconSize));
        EXPECT_EQ(image->height, unsigned(MenuBarItem::iconSize));
        std::size_t opaque = 0;
        // Walks the alpha bytes of four-byte pixels: index 3 for the first pixel, 7 for the
        // second. Values up to 128 do not count, so faint edge smoothing alone cannot pass.
        for (std::size_t at = 3; at < image->pixels.size(); at += 4) {
            opaque += image->pixels[at] > 128 ? 1 : 0;
        }
        EXPECT_GT(opaque, 10U);
    }
}

#pragma once

// An in-process window server for tests: displays, other processes' windows with their pixels in
// stacking order, the application's own panels (ApplicationWindows), the pointer and a cursor
// sprite, with fault injection and counters of what was asked.
//
// A capture composites what the filter keeps, bottom to top: the desktop colour, the other
// processes' windows, then our visible panels (by level and order); each is drawn scaled (nearest
// pixel) from global points to the configured image size, and the cursor sprite is drawn at the
// pointer (hot spot on the pointer) when the configuration shows it. Our panels are listed in the
// snapshot as windows of this process (getpid()), their window number as the window's number and
// their level as the window's layer.
//
// Images are drawn into buffers used again from one capture to the next (as the X11 back end
// does), and whether a window's image is opaque is worked out once per image.
//
// A display is listed in the snapshot when a screen with that number exists, unless a test hid
// it with setListedInContent(false) (a display that vanished between the screen list and the
// snapshot). Both asynchronous calls complete without suspending.
//
// Threading: main loop only (the test thread under TestScheduler).

#include "Platform/Images/PixelBufferPool.h"
#include "Platform/Screen/ScreenCapture.h"
#include "Platform/UI/Panel.h"

#include <exception>
#include <memory>
#include <set>

namespace orvek::platform {

class ScreenCaptureModel final : public ScreenCapture {
public:
    // A window of another process.
    struct Window {
        std::uint32_t windowID = 0;
        std::int32_t processID = 0;
        std::string applicationName;
        std::optional<std::string> title;
        ScreenRect frame;
        PanelColor fill;
        images::SharedImage image; // drawn scaled to the frame when set, else `fill`
        int layer = 0;
    };

    struct Cursor {
        images::SharedImage image;
        ScreenPoint hotSpot; // in image pixels from the top-left corner
    };

    ScreenCaptureModel();

    // The application's panels, drawn and listed as windows of this process. Set once.
    void setApplicationWindows(std::weak_ptr<const ApplicationWindows> windows) { m_panels = std::move(windows); }

    void setScreens(std::vector<ScreenInfo> screens) { m_screens = std::move(screens); }
    void setPointerLocation(ScreenPoint point) { m_pointer = point; }
    void setMenuBarVisible(bool visible) { m_menuBarVisible = visible; }
    void setStatusBarThickness(double thickness) { m_statusBarThickness = thickness; }
    void setListedInContent(std::uint32_t displayID, bool listed);
    void setDesktopColor(PanelColor color) { m_desktop = color; }
    void setCursor(std::optional<Cursor> cursor) { m_cursor = std::move(cursor); }

    // Adds a window on top of the others of other processes.
    void addWindow(Window window) { m_windows.push_back(std::move(window)); }
    void removeWindow(std::uint32_t windowID);

    // The next snapshot or image fails with this error (once).
    void failNextContentFetch(std::exception_ptr error) { m_contentFailure = std::move(error); }
    void failNextCapture(std::exception_ptr error) { m_captureFailure = std::move(error); }

    // How many snapshots and images were asked for (failed ones included).
    int contentFetchCount() const { return m_contentFetches; }
    int captureCount() const { return m_captures; }
    // The filter and configuration of the last image asked for.
    const std::optional<ContentFilter>& lastFilter() const { return m_lastFilter; }
    const std::optional<StreamConfiguration>& lastConfiguration() const { return m_lastConfiguration; }

    std::vector<ScreenInfo> screens() const override { return m_screens; }
    ScreenPoint pointerLocation() const override { return m_pointer; }
    bool isMenuBarVisible() const override { return m_menuBarVisible; }
    double statusBarThickness() const override { return m_statusBarThickness; }

    Awaitable<ShareableContent> shareableContent() override;
    // The snapshot's windows front first; our panels at their level. Nothing after setWindowListFails(true).
    std::optional<std::vector<ShareableWindow>> onScreenWindows() const override;
    void setWindowListFails(bool fails) { m_windowListFails = fails; }
    Awaitable<images::SharedImage> captureImage(ContentFilter filter, StreamConfiguration configuration) override;
    void releaseCaptureBuffers() override
    {
        m_pool->releaseWaiting();
        ++m_releases;
    }
    // How many times the kept buffers were let go.
    int releaseCount() const { return m_releases; }

private:
    // Every window in stacking order, bottom first, with what to draw for it.
    struct Drawable {
        ShareableWindow window;
        PanelColor fill;
        images::SharedImage image;
        double alpha = 1;
    };
    std::vector<Drawable> drawables() const;
    ShareableContent snapshot() const;
    images::Image render(const ScreenRect& frame, const ContentFilter& filter, const StreamConfiguration& configuration);
    // Whether every pixel of the image is opaque, remembered for the images drawn last time.
    bool isOpaque(const images::SharedImage& image);

    std::vector<ScreenInfo> m_screens;
    ScreenPoint m_pointer;
    bool m_menuBarVisible = true;
    double m_statusBarThickness = 24;
    std::set<std::uint32_t> m_unlisted;
    PanelColor m_desktop { 40, 60, 90, 255 };
    std::optional<Cursor> m_cursor;
    std::vector<Window> m_windows;
    std::weak_ptr<const ApplicationWindows> m_panels;
    std::exception_ptr m_contentFailure;
    std::exception_ptr m_captureFailure;
    int m_contentFetches = 0;
    bool m_windowListFails = false;
    int m_captures = 0;
    int m_releases = 0;
    std::optional<ContentFilter> m_lastFilter;
    std::optional<StreamConfiguration> m_lastConfiguration;
    std::shared_ptr<images::PixelBufferPool> m_pool = images::PixelBufferPool::create();
    // The images of the last capture and whether each is opaque; an entry is used only while its
    // image is still alive, so a new image at a freed one's address is never taken for it.
    std::vector<std::pair<std::weak_ptr<const images::Image>, bool>> m_opacity;
};

} // namespace orvek::platform

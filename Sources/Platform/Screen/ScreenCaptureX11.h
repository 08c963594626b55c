#pragma once

// The screen capture on a real X server (Xlib with the XShm, XRandR, XFixes and Composite
// extensions).
//
// Screens are the RandR monitors, the primary monitor first. A screen's number is the atom of its
// monitor's name: stable for the life of the server and different for every monitor. screens() and
// pointerLocation() (the pointer timer asks both 30 times a second) use the monitors as last read:
// read again after RandR reports a change of the screen, its outputs or CRTCs, and at the latest
// on the monitorReuseLimit-th question after a read, since a monitor that a client sets or
// deletes (RRSetMonitor) sends no event. Captures and content snapshots always read them anew. Frames are
// turned from X11's top-left pixel coordinates into the global coordinates of ScreenGeometry.h
// (origin at the bottom left of the main screen, y upward) by one function, toGlobal(); the
// pointer goes through it too. The visible frame is the frame cut to _NET_WORKAREA when a window
// manager sets it (read once, and again after the root's work area or current desktop property
// changed); there is no menu bar (status-bar thickness 0) and the backing scale is 1.
//
// Images: the monitor's pixels come from XShmGetImage into a shared segment kept between captures
// (XGetImage where shared memory is unavailable, for example on a remote display), are turned once
// into RGBA, get the cursor (XFixes) blended at its hot spot, and are reduced to the configured
// size when that is smaller. The RGBA buffer is one of a PixelBufferPool: the buffer of an earlier
// screenshot that nobody holds any more, so that a recording does not map fresh memory every
// second.
//
// Shareable content: the top-level windows bottom to top in the root's stacking order (XQueryTree),
// with _NET_WM_PID and _NET_WM_NAME (WM_NAME). Under a window manager these are the windows of
// _NET_CLIENT_LIST_STACKING, each in its frame's place, and the override-redirect windows that
// no manager handles (menus, tooltips, and our own panels, which GTK shows as such popups with our
// _NET_WM_PID, so a filter leaves them out like any other window). Every top-level window is an
// ordinary application window: layer 0. A window that a filter leaves out and that
// overlaps the captured monitor is removed by compositing, when the server has Composite: what it
// covers (the rectangles of its X Shape bounding region, or its whole rectangle when it has no
// shape; a display-sized frame shaped to its edges covers only the edges) is painted again from the
// root background and the kept windows that cross it, in stacking order. The background is the
// root's pixmap (_XROOTPMAP_ID) where one is set; else the desktop is a plain colour, which no
// request reads, and the captured pixel in the middle of the largest part of the monitor that no
// window covers gives it (black when windows cover the whole monitor). The back end redirects the top-level windows (automatic
// redirection: the server still draws the screen), so each window keeps its covered pixels and
// an image request on the window reads them. Windows mapped before the back end started show
// their covered parts once they redraw. Without Composite the monitor is captured as it is and
// the lack is logged once.
//
// Errors: X protocol errors are caught by one process-wide handler and turned into
// ScreenCaptureError; a window that vanishes between listing and capture is skipped. create()
// fails with ScreenCaptureError::Kind::unavailable when the display cannot be opened or lacks
// RandR 1.5.
//
// Threading: three X connections per object, none of them GTK's. The main loop's answers the
// layout, the pointer and onScreenWindows(), which must answer at once. The content snapshots
// (shareableContent(): the monitors and every window's place, owner and title, several requests
// a window) run on a connection and strand of the worker pool of their own, and so do the
// captures (grab, leaving windows out, conversion, cursor and scaling), so that neither holds up
// the main loop nor waits for the other; both resume on the caller's executor.
// releaseCaptureBuffers() lets go of the captures' buffers on their strand too.

#include "Platform/Async/Forward.h"
#include "Platform/Screen/ScreenCapture.h"

#include <memory>
#include <optional>
#include <string>

namespace orvek::platform {

class ScreenCaptureX11 final : public ScreenCapture {
public:
    // Opens the display (nothing: $DISPLAY).
    [[nodiscard]] static std::shared_ptr<ScreenCaptureX11> create(std::optional<std::string> display = std::nullopt);
    ~ScreenCaptureX11() override;

    std::vector<ScreenInfo> screens() const override;
    ScreenPoint pointerLocation() const override;
    bool isMenuBarVisible() const override { return false; }
    double statusBarThickness() const override { return 0; }

    Awaitable<ShareableContent> shareableContent() override;
    // The top-level windows front first (layer 0 each), those typed _NET_WM_WINDOW_TYPE_DESKTOP
    // left out; nothing without a RandR monitor.
    std::optional<std::vector<ShareableWindow>> onScreenWindows() const override;
    Awaitable<images::SharedImage> captureImage(ContentFilter filter, StreamConfiguration configuration) override;
    // Detaches the shared segment and frees the pooled pixel buffers (those still held by a
    // screenshot when they come back).
    void releaseCaptureBuffers() override;

    // How many times screens() and pointerLocation() may answer from the monitors as last read
    // without a RandR event (about a second of the pointer timer).
    static constexpr int monitorReuseLimit = 30;

    // Whether captures use shared memory (false after falling back to XGetImage).
    bool usesSharedMemory() const;

    struct Impl;

private:
    ScreenCaptureX11(std::unique_ptr<Impl> impl, std::shared_ptr<Impl> content, std::shared_ptr<Impl> capture);
    [[nodiscard]] static std::unique_ptr<Impl> openConnection(const std::optional<std::string>& display, bool watchesChanges);
    [[nodiscard]] static Awaitable<ShareableContent> contentOn(std::shared_ptr<Impl> content);
    [[nodiscard]] static Awaitable<images::SharedImage> captureOn(
        std::shared_ptr<Impl> capture, ContentFilter filter, StreamConfiguration configuration);

    std::unique_ptr<Impl> m_impl; // the main loop's connection
    std::shared_ptr<Impl> m_content; // the content snapshots' connection, used on m_contentStrand only
    std::unique_ptr<Executor> m_contentStrand;
    std::shared_ptr<Impl> m_capture; // the captures' connection, used on m_captureStrand only
    std::unique_ptr<Executor> m_captureStrand;
};

} // namespace orvek::platform

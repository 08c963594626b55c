#pragma once

// The window server as the screen capture sees it: the screens, the pointer, the menu bar, a
// snapshot of what may be captured, and one still image of a display.
//
// ScreenLayout is the part our own panels need too (the screens, to keep a panel on them).
// ScreenCapture adds the snapshot and the image. Two implementations: ScreenCaptureModel (an
// in-process window server that tests drive) and the X11 back end.
//
// Coordinates are global (ScreenGeometry.h): points, origin at the bottom left of the main screen.
// Images are RGBA, top row first (Platform/Images).
//
// Threading: every member is called on the main loop. The two asynchronous members suspend while
// the window server works and resume on the caller's executor; their errors are the back end's own
// (ScreenCaptureError for the real ones), passed on unchanged by the product.

#include "Platform/Async/Forward.h"
#include "Platform/Core/Error.h"
#include "Platform/Images/SharedImage.h"
#include "Platform/Screen/ScreenGeometry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvek::platform {

struct ScreenInfo {
    // The display's number; nothing when the window server reports none that fits 32 bits.
    std::optional<std::uint32_t> number;
    ScreenRect frame;
    // The frame less the menu bar and docks.
    ScreenRect visibleFrame;
    // Pixels per point.
    double backingScaleFactor = 1;

    bool operator==(const ScreenInfo&) const = default;
};

struct ShareableDisplay {
    std::uint32_t displayID = 0;
    ScreenRect frame;

    bool operator==(const ShareableDisplay&) const = default;
};

struct ShareableApplication {
    std::int32_t processID = 0;
    std::string applicationName;

    bool operator==(const ShareableApplication&) const = default;
};

struct ShareableWindow {
    std::uint32_t windowID = 0;
    std::optional<std::string> title;
    // The process of the owning application; nothing when the window server does not know it.
    std::optional<std::int32_t> owningProcessID;
    ScreenRect frame;
    // The window's level: 0 for ordinary application windows (every X11 top-level window), above 0
    // for panels, menus and overlays.
    int layer = 0;

    bool operator==(const ShareableWindow&) const = default;
};

// What could be captured when the snapshot was taken. Windows bottom to top.
struct ShareableContent {
    std::vector<ShareableDisplay> displays;
    std::vector<ShareableApplication> applications;
    std::vector<ShareableWindow> windows;

    bool operator==(const ShareableContent&) const = default;
};

// What one capture shows of one display.
struct ContentFilter {
    enum class Kind {
        // Everything but the windows of the listed processes; the excepted windows stay.
        excludingApplications,
        // Everything but the listed windows.
        excludingWindows,
    };

    std::uint32_t displayID = 0;
    Kind kind = Kind::excludingWindows;
    std::vector<std::int32_t> excludedProcessIDs; // excludingApplications
    std::vector<std::uint32_t> exceptedWindowIDs; // excludingApplications
    std::vector<std::uint32_t> excludedWindowIDs; // excludingWindows

    // Whether a window with this number and owner appears in the image.
    [[nodiscard]] bool keeps(std::uint32_t windowID, std::optional<std::int32_t> owningProcessID) const;

    bool operator==(const ContentFilter&) const = default;
};

// The form of the image a capture returns.
struct StreamConfiguration {
    std::int64_t width = 1; // pixels
    std::int64_t height = 1;
    bool showsCursor = true;
    bool capturesAudio = false;

    bool operator==(const StreamConfiguration&) const = default;
};

// A failure of the window server (no connection, a refused request, an image it did not deliver).
class ScreenCaptureError : public Error {
public:
    enum class Kind {
        unavailable, // the window server cannot be reached or lacks what is needed
        contentUnavailable, // the snapshot of shareable content failed
        captureFailed, // the image could not be taken
    };

    ScreenCaptureError(Kind kind, std::string detail = {});

    Kind kind;
    std::string detail; // for the log

    static std::string description(Kind kind);
};

class ScreenLayout {
public:
    virtual ~ScreenLayout() = default;

    // Every screen, the main screen first.
    [[nodiscard]] virtual std::vector<ScreenInfo> screens() const = 0;
    [[nodiscard]] virtual ScreenPoint pointerLocation() const = 0;
    [[nodiscard]] virtual bool isMenuBarVisible() const = 0;
    // Height in points of the system status bar (0 where there is none).
    [[nodiscard]] virtual double statusBarThickness() const = 0;
};

class ScreenCapture : public ScreenLayout {
public:
    // A fresh snapshot of what may be captured: every display, the running applications that own
    // windows, and the windows on screen (desktop windows included).
    virtual Awaitable<ShareableContent> shareableContent() = 0;

    // The window list: the windows on screen, front first, desktop windows left out; nothing when
    // the window server gives no list. Answers at once (the list a window-geometry question reads).
    [[nodiscard]] virtual std::optional<std::vector<ShareableWindow>> onScreenWindows() const = 0;

    // One image of the filter's display at the configured pixel size, what the filter keeps
    // composited bottom to top, the cursor drawn when the configuration shows it.
    virtual Awaitable<images::SharedImage> captureImage(ContentFilter filter, StreamConfiguration configuration) = 0;

    // Lets go of what is kept from one capture to the next for speed (pixel buffers, a shared
    // segment with the window server), as at the end of a recording; the next capture makes it
    // again.
    virtual void releaseCaptureBuffers() { }
};

} // namespace orvek::platform

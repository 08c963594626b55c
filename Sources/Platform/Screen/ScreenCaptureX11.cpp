#include "Platform/Screen/ScreenCaptureX11.h"

#include "Platform/Async/Asio.h"
#include "Platform/Images/ImageDrawing.h"
#include "Platform/Images/PixelBufferPool.h"
#include "Platform/Log/SystemLog.h"
#include "Platform/X11/X11Geometry.h"
#include "Platform/X11/X11Properties.h"

#include "Platform/Async/Enter.h"
#include "Platform/Async/Executors.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <set>
#include <unordered_map>
#include <sys/ipc.h>
#include <sys/shm.h>

// Xlib last: it defines macros (None, Status, Bool, Success) that clash with ordinary names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/shape.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#include "Platform/X11/XErrorTrap.h"

namespace orvek::platform {

namespace {

const LogHandle& screenLog()
{
    static const LogHandle handle("com.mivoscorp.orvek", "screen");
    return handle;
}

struct TopLevelWindow {
    ShareableWindow shared;
    Window topLevel = 0; // the child of the root that holds the window (its frame under a window manager)
    PixelRect rect; // of topLevel, border included
    int border = 0; // border width of topLevel; image requests on it count from inside the border
    bool kept = true; // by the filter of the capture at hand
};

void copyInto(images::Image& target, const PixelRect& targetOrigin, const images::Image& source, const PixelRect& sourceRect)
{
    for (int row = 0; row < sourceRect.height; ++row) {
        int ty = sourceRect.y - targetOrigin.y + row;
        int tx = sourceRect.x - targetOrigin.x;
        if (ty < 0 || ty >= int(target.height)) {
            continue;
        }
        std::memcpy(&target.pixels[(std::size_t(ty) * target.width + tx) * 4], &source.pixels[std::size_t(row) * source.width * 4],
            std::size_t(sourceRect.width) * 4);
    }
}

// One row of little-endian BGRX pixels (blue first in memory, the fourth byte unused) into
// opaque RGBA.
void convertBGRXRow(const std::uint8_t* in, std::uint8_t* out, std::size_t width)
{
    for (std::size_t x = 0; x < width; ++x) {
        std::uint32_t pixel;
        std::memcpy(&pixel, in + x * 4, 4);
        const std::uint32_t rgba = 0xFF000000u | ((pixel & 0xFFu) << 16) | (pixel & 0xFF00u) | ((pixel >> 16) & 0xFFu);
        std::memcpy(out + x * 4, &rgba, 4);
    }
}

// An image of one opaque colour (RGBA).
images::Image filled(const PixelRect& area, const std::array<std::uint8_t, 4>& rgba)
{
    images::Image image { unsigned(area.width), unsigned(area.height), std::vector<std::uint8_t>(std::size_t(area.width) * area.height * 4) };
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        std::memcpy(&image.pixels[i], rgba.data(), 4);
    }
    return image;
}

// A point of `area` that none of `covering` covers: the centre of the largest such part (away
// from the windows' edges, where a compositor may draw shadows), or nothing when they cover it
// all. The rectangles' edges cut the area into cells that each lie wholly inside or outside
// every rectangle, so one point per cell tells.
std::optional<std::pair<int, int>> uncoveredPoint(const PixelRect& area, const std::vector<PixelRect>& covering)
{
    std::vector<PixelRect> parts;
    std::vector<int> xs { area.x, area.x + area.width };
    std::vector<int> ys { area.y, area.y + area.height };
    for (const auto& rect : covering) {
        auto part = rect.intersection(area);
        if (part.isEmpty()) {
            continue;
        }
        parts.push_back(part);
        xs.insert(xs.end(), { part.x, part.x + part.width });
        ys.insert(ys.end(), { part.y, part.y + part.height });
    }
    for (auto* edges : { &xs, &ys }) {
        std::sort(edges->begin(), edges->end());
        edges->erase(std::unique(edges->begin(), edges->end()), edges->end());
    }
    std::optional<std::pair<int, int>> best;
    std::int64_t bestSize = 0;
    for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
        for (std::size_t j = 0; j + 1 < ys.size(); ++j) {
            const std::int64_t size = std::int64_t(xs[i + 1] - xs[i]) * (ys[j + 1] - ys[j]);
            if (size <= bestSize) {
                continue;
            }
            const int x = xs[i] + (xs[i + 1] - xs[i]) / 2;
            const int y = ys[j] + (ys[j + 1] - ys[j]) / 2;
            bool covered = std::any_of(parts.begin(), parts.end(),
                [&](const PixelRect& part) { return x >= part.x && x < part.x + part.width && y >= part.y && y < part.y + part.height; });
            if (!covered) {
                best = { x, y };
                bestSize = size;
            }
        }
    }
    return best;
}

} // namespace

struct ScreenCaptureX11::Impl {
    Display* display = nullptr;
    Window root = 0;
    Visual* visual = nullptr;
    int depth = 0;
    // Read by usesSharedMemory() on the main loop while the capture strand may clear it.
    std::atomic<bool> hasSharedMemory = false;
    bool hasComposite = false;
    bool hasFixes = false;
    bool hasShape = false;
    bool loggedNoComposite = false;
    XShmSegmentInfo segment {};
    XImage* sharedImage = nullptr;
    // The screenshots' pixel buffers, used again once the screenshot before is let go.
    std::shared_ptr<images::PixelBufferPool> pool = images::PixelBufferPool::create();

    Atom netClientListStacking = 0;
    Atom netWorkarea = 0;
    Atom netCurrentDesktop = 0;
    Atom rootPixmap = 0;
    Atom netWmWindowType = 0;
    Atom netWmWindowTypeDesktop = 0;
    // Filled on first use, emptied by takeEvents() (the inner optional: no work area set).
    std::optional<std::optional<PixelRect>> cachedWorkarea;
    std::optional<std::vector<X11Monitor>> cachedMonitors;
    int monitorReuses = 0;
    int randrEventBase = 0;

    ~Impl()
    {
        releaseSharedImage();
        if (display) {
            XCloseDisplay(display);
        }
    }

    std::vector<unsigned long> cardinals(Window window, Atom name, Atom type, long maximumLength) const
    {
        return readX11Cardinals(display, window, name, type, maximumLength);
    }

    // The monitors as last read. The pointer timer asks for them twice a tick, 30 times a second,
    // and a request each time was most of its cost. They are read again after RandR reported a
    // change of the screen, its outputs or CRTCs (events), and at the latest on the
    // `monitorReuseLimit`-th question after a read: a monitor set or deleted by a client
    // (RRSetMonitor, "xrandr --setmonitor") sends no event.
    std::vector<X11Monitor> monitors()
    {
        takeEvents();
        if (!cachedMonitors || ++monitorReuses > ScreenCaptureX11::monitorReuseLimit) {
            return freshMonitors();
        }
        return *cachedMonitors;
    }

    // The monitors read now (captures and content snapshots always read them).
    std::vector<X11Monitor> freshMonitors()
    {
        cachedMonitors = randrMonitors(display, root);
        monitorReuses = 0;
        return *cachedMonitors;
    }

    // The work area of the current desktop, read again only after the window manager changed
    // either property: the pointer timer asks for the screens 30 times a second, and two property
    // requests each time were most of what it cost.
    std::optional<PixelRect> workarea()
    {
        takeEvents();
        if (!cachedWorkarea) {
            cachedWorkarea = readWorkarea();
        }
        return *cachedWorkarea;
    }

    std::optional<PixelRect> readWorkarea() const
    {
        auto desktop = cardinals(root, netCurrentDesktop, XA_CARDINAL, 1);
        auto areas = cardinals(root, netWorkarea, XA_CARDINAL, 4 * 64);
        std::size_t index = desktop.empty() ? 0 : desktop.front();
        if (areas.size() < (index + 1) * 4) {
            return std::nullopt;
        }
        const auto* a = &areas[index * 4];
        return PixelRect { int(a[0]), int(a[1]), int(a[2]), int(a[3]) };
    }

    // Reads the events that have arrived without waiting for any. The connection asks only for
    // property changes of the root window; a change of the work area or of the current desktop
    // drops the cached work area. Xlib queues events that come in while it waits for a reply, so
    // none is missed between two calls.
    void takeEvents()
    {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == PropertyNotify && event.xproperty.window == root
                && (event.xproperty.atom == netWorkarea || event.xproperty.atom == netCurrentDesktop)) {
                cachedWorkarea.reset();
            } else if (event.type == randrEventBase + RRScreenChangeNotify || event.type == randrEventBase + RRNotify) {
                XRRUpdateConfiguration(&event);
                cachedMonitors.reset();
            }
        }
    }

    // Whether a window list reads the windows' titles (a capture needs only ids, owners and places:
    // one request less for every window on every frame).
    enum class Titles { read, skipped };

    // The windows on screen, bottom to top. The true stacking order is that of the root's children
    // (XQueryTree lists them bottom to top). Without a window manager every viewable child is a
    // window of its own. With one, a child is either the frame of a managed window (the windows of
    // _NET_CLIENT_LIST_STACKING, each listed under its own id and placed where its frame is) or an
    // override-redirect window that no manager handles: menus, tooltips and the panels that must
    // sit at exact places, ours among them. Those are listed too, or a filter could never leave
    // them out; other children of the root (the manager's own windows) are not.
    // Any of these windows may vanish while they are walked; requests about them are trapped and
    // a window that is gone is skipped.
    // `unlisted` (when given) gets the rectangles of the viewable children that are not listed
    // (a window manager's own windows): they cover the root too.
    std::vector<TopLevelWindow> windows(Titles titles = Titles::read, std::vector<PixelRect>* unlisted = nullptr) const
    {
        std::vector<Window> children;
        {
            Window rootReturn = 0, parent = 0;
            Window* list = nullptr;
            unsigned count = 0;
            XErrorTrap trap(display);
            if (XQueryTree(display, root, &rootReturn, &parent, &list, &count) && !trap.failed()) {
                children.assign(list, list + count);
            }
            if (list) {
                XFree(list);
            }
        }
        auto stacking = cardinals(root, netClientListStacking, XA_WINDOW, 65536);
        const bool managed = !stacking.empty();
        std::unordered_map<Window, Window> clientOfFrame;
        {
            XErrorTrap trap(display);
            for (unsigned long client : stacking) {
                if (Window frame = topLevelOf(client)) {
                    clientOfFrame.emplace(frame, client);
                }
            }
        }
        std::vector<TopLevelWindow> result;
        for (Window child : children) {
            // A request with a reply about a vanished window fails at once (the reply is the
            // error), so the trap is asked only once, after the property reads of describe().
            XErrorTrap trap(display);
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display, child, &attributes) || attributes.map_state != IsViewable
                || attributes.c_class == InputOnly) {
                continue;
            }
            Window id = child;
            if (managed) {
                auto client = clientOfFrame.find(child);
                if (client != clientOfFrame.end()) {
                    id = client->second;
                } else if (!attributes.override_redirect) {
                    if (unlisted) {
                        unlisted->push_back({ attributes.x, attributes.y, attributes.width + 2 * attributes.border_width,
                            attributes.height + 2 * attributes.border_width });
                    }
                    continue;
                }
            }
            auto window = describe(id, child, attributes, titles);
            if (window && !trap.failed()) {
                result.push_back(std::move(*window));
            }
        }
        return result;
    }

    // The record of window `id` held by `topLevel` (a child of the root with these attributes), or
    // nothing when the window is not viewable or vanished meanwhile. Callers trap the errors.
    std::optional<TopLevelWindow> describe(Window id, Window topLevel, const XWindowAttributes& topLevelAttributes, Titles titles) const
    {
        if (id != topLevel) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display, id, &attributes) || attributes.map_state != IsViewable) {
                return std::nullopt;
            }
        }
        TopLevelWindow window;
        window.topLevel = topLevel;
        int border = topLevelAttributes.border_width;
        window.border = border;
        window.rect = { topLevelAttributes.x, topLevelAttributes.y, topLevelAttributes.width + 2 * border,
            topLevelAttributes.height + 2 * border };
        window.shared.windowID = static_cast<std::uint32_t>(id);
        if (titles == Titles::read) {
            window.shared.title = readX11WindowTitle(display, id);
        }
        window.shared.owningProcessID = readX11WindowProcess(display, id);
        return window;
    }

    // The child of the root that holds `id` (the window itself, or its frame under a window
    // manager); 0 when it vanished. Callers trap the errors.
    Window topLevelOf(Window id) const
    {
        for (int depthLimit = 0; depthLimit < 64; ++depthLimit) {
            Window rootReturn = 0, parent = 0;
            Window* children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(display, id, &rootReturn, &parent, &children, &count)) {
                return 0;
            }
            if (children) {
                XFree(children);
            }
            if (parent == root || parent == 0) {
                return id;
            }
            id = parent;
        }
        return 0;
    }

    void releaseSharedImage()
    {
        if (!sharedImage) {
            return;
        }
        XShmDetach(display, &segment);
        XSync(display, False);
        shmdt(segment.shmaddr);
        sharedImage->data = nullptr; // the segment is not Xlib's to free
        XDestroyImage(sharedImage);
        sharedImage = nullptr;
    }

    bool prepareSharedImage(int width, int height)
    {
        if (sharedImage && sharedImage->width == width && sharedImage->height == height) {
            return true;
        }
        releaseSharedImage();
        XImage* image = XShmCreateImage(display, visual, depth, ZPixmap, nullptr, &segment, width, height);
        if (!image) {
            return false;
        }
        segment.shmid = shmget(IPC_PRIVATE, std::size_t(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
        if (segment.shmid < 0) {
            XDestroyImage(image);
            return false;
        }
        segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
        segment.readOnly = False;
        XErrorTrap trap(display);
        XShmAttach(display, &segment);
        bool failed = trap.failed();
        // Marked for removal at once: the segment goes away with the last user, even after a crash.
        shmctl(segment.shmid, IPC_RMID, nullptr);
        if (failed) {
            shmdt(segment.shmaddr);
            image->data = nullptr;
            XDestroyImage(image);
            return false;
        }
        sharedImage = image;
        return true;
    }

    // The image's pixels as RGBA, written over `pixels` (whose old bytes all get replaced).
    static images::Image convert(const XImage& source, std::vector<std::uint8_t> pixels)
    {
        images::Image image;
        image.width = static_cast<std::uint32_t>(source.width);
        image.height = static_cast<std::uint32_t>(source.height);
        image.pixels = std::move(pixels);
        image.pixels.resize(std::size_t(image.width) * image.height * 4);
        // The usual 24-bit visual: blue, green, red and a padding byte in memory. It is turned into
        // RGBA a whole pixel at a time (the compiler makes this a vector shuffle), which keeps the
        // conversion of a full-HD frame at about a millisecond instead of several.
        bool bgrx = source.bits_per_pixel == 32 && source.byte_order == LSBFirst && source.red_mask == 0xFF0000
            && source.green_mask == 0xFF00 && source.blue_mask == 0xFF && std::endian::native == std::endian::little;
        for (int y = 0; y < source.height; ++y) {
            auto* out = &image.pixels[std::size_t(y) * image.width * 4];
            if (bgrx) {
                const auto* in = reinterpret_cast<const std::uint8_t*>(source.data) + std::size_t(y) * source.bytes_per_line;
                convertBGRXRow(in, out, std::size_t(source.width));
                continue;
            }
            for (int x = 0; x < source.width; ++x, out += 4) {
                unsigned long pixel = XGetPixel(const_cast<XImage*>(&source), x, y);
                auto channel = [pixel](unsigned long mask) {
                    if (!mask) {
                        return std::uint8_t(0);
                    }
                    int shift = __builtin_ctzl(mask);
                    unsigned long maximum = mask >> shift;
                    return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / maximum);
                };
                out[0] = channel(source.red_mask);
                out[1] = channel(source.green_mask);
                out[2] = channel(source.blue_mask);
                out[3] = 255;
            }
        }
        return image;
    }

    // The pixels of a rectangle of a drawable, or nothing when the server refuses. A whole monitor
    // (`mayShare`) goes into a buffer of the pool, the small areas of removeExcluded() into new ones.
    std::optional<images::Image> grab(Drawable drawable, const PixelRect& rect, bool mayShare)
    {
        auto buffer = [&] {
            return mayShare ? pool->take(std::size_t(rect.width) * std::size_t(rect.height) * 4) : std::vector<std::uint8_t>();
        };
        if (mayShare && hasSharedMemory && drawable == root) {
            if (prepareSharedImage(rect.width, rect.height)) {
                XErrorTrap trap(display);
                if (XShmGetImage(display, root, sharedImage, rect.x, rect.y, AllPlanes) && !trap.failed()) {
                    return convert(*sharedImage, buffer());
                }
            }
            // Shared memory does not work here (a remote display): plain requests from now on.
            screenLog().write(LogLevel::notice, "Shared-memory screen capture is unavailable; using plain image requests.");
            releaseSharedImage();
            hasSharedMemory = false;
        }
        XErrorTrap trap(display);
        XImage* image = XGetImage(display, drawable, rect.x, rect.y, unsigned(rect.width), unsigned(rect.height), AllPlanes, ZPixmap);
        bool failed = trap.failed();
        auto destroy = [](XImage* i) { XDestroyImage(i); }; // a macro in Xutil.h, not a function
        std::unique_ptr<XImage, decltype(destroy)> owned(image, destroy);
        if (failed || !image) {
            return std::nullopt;
        }
        // The reply names no visual for a pixmap (the root's background), so Xlib leaves the
        // colour masks empty: a pixmap of the screen's depth holds the default visual's pixels.
        if (!image->red_mask && !image->green_mask && !image->blue_mask && image->depth == depth) {
            image->red_mask = visual->red_mask;
            image->green_mask = visual->green_mask;
            image->blue_mask = visual->blue_mask;
        }
        return convert(*image, buffer());
    }

    // The colour of the desktop where no window lies, for a root background without a pixmap (a
    // plain colour, "xsetroot -solid"), which no request reads: the captured pixel at the centre
    // of the largest part of the monitor that no window covers. Kept windows count with their
    // whole rectangles, left-out ones with what they draw (`areas`), so that the display-sized
    // recording border leaves the inside free. It is what the screen shows there, also under a
    // compositor that paints the root itself. Black when windows cover the whole monitor.
    static std::array<std::uint8_t, 4> desktopColour(const images::Image& image, const PixelRect& monitor,
        const std::vector<TopLevelWindow>& windows, const std::vector<PixelRect>& areas, const std::vector<PixelRect>& unlisted)
    {
        std::vector<PixelRect> covering = areas;
        covering.insert(covering.end(), unlisted.begin(), unlisted.end());
        for (const auto& window : windows) {
            if (window.kept) {
                covering.push_back(window.rect);
            }
        }
        std::array<std::uint8_t, 4> colour { 0, 0, 0, 255 };
        if (auto point = uncoveredPoint(monitor, covering)) {
            std::memcpy(colour.data(), &image.pixels[(std::size_t(point->second - monitor.y) * image.width + (point->first - monitor.x)) * 4], 4);
        }
        return colour;
    }

    // Paints the area of every left-out window again from the root background and the kept windows.
    // The background is the root's pixmap (_XROOTPMAP_ID) where one is set, else the desktop's
    // colour as captured where no window covers it.
    void removeExcluded(images::Image& image, const PixelRect& monitor, const std::vector<TopLevelWindow>& windows,
        const std::vector<PixelRect>& areas, const std::vector<PixelRect>& unlisted)
    {
        auto background = cardinals(root, rootPixmap, XA_PIXMAP, 1);
        std::optional<std::array<std::uint8_t, 4>> colour;
        for (const auto& area : areas) {
            std::optional<images::Image> base;
            if (!background.empty()) {
                base = grab(Pixmap(background.front()), area, false);
            }
            if (!base) {
                if (!colour) {
                    colour = desktopColour(image, monitor, windows, areas, unlisted);
                }
                base = filled(area, *colour);
            }
            copyInto(image, monitor, *base, area);
            for (const auto& window : windows) {
                if (!window.kept) {
                    continue;
                }
                auto part = window.rect.intersection(area);
                if (part.isEmpty()) {
                    continue;
                }
                // A redirected window keeps all of its pixels, also those another window covers:
                // an image request on the window itself reads them from its pixmap.
                auto pixels = grab(window.topLevel,
                    { part.x - window.rect.x - window.border, part.y - window.rect.y - window.border, part.width, part.height }, false);
                if (pixels) {
                    copyInto(image, monitor, *pixels, part);
                }
            }
        }
    }

    // What a window covers on the screen: the rectangles of its bounding shape (X Shape), in root
    // pixels, or its whole rectangle when it has no shape of its own (or the server lacks the
    // extension). A panel that draws only a frame round the display (the recording border) thus
    // covers only its edges, and only those are painted over when it is left out.
    std::vector<PixelRect> shapeOf(const TopLevelWindow& window) const
    {
        if (!hasShape) {
            return { window.rect };
        }
        XErrorTrap trap(display);
        int count = 0, ordering = 0;
        XRectangle* rectangles = XShapeGetRectangles(display, window.topLevel, ShapeBounding, &count, &ordering);
        std::unique_ptr<XRectangle, int (*)(void*)> owned(rectangles, XFree);
        if (trap.failed() || !rectangles) {
            return count == 0 && !trap.failed() ? std::vector<PixelRect> {} : std::vector<PixelRect> { window.rect };
        }
        // Shape rectangles count from the window's origin, inside its border.
        const int originX = window.rect.x + window.border;
        const int originY = window.rect.y + window.border;
        std::vector<PixelRect> covered;
        covered.reserve(std::size_t(count));
        for (int i = 0; i < count; ++i) {
            PixelRect drawn { originX + rectangles[i].x, originY + rectangles[i].y, rectangles[i].width, rectangles[i].height };
            drawn = drawn.intersection(window.rect);
            if (!drawn.isEmpty()) {
                covered.push_back(drawn);
            }
        }
        return covered;
    }

    // The displays and windows (ScreenCaptureX11::shareableContent); on the window list's strand.
    ShareableContent content();

    // One screenshot (ScreenCaptureX11::captureImage); on the capture strand.
    images::SharedImage capture(const ContentFilter& filter, const StreamConfiguration& configuration);

    void drawCursor(images::Image& image, const PixelRect& monitor)
    {
        XErrorTrap trap(display);
        XFixesCursorImage* cursor = XFixesGetCursorImage(display);
        std::unique_ptr<XFixesCursorImage, int (*)(void*)> owned(cursor, XFree);
        if (trap.failed() || !cursor) {
            return;
        }
        int left = cursor->x - cursor->xhot - monitor.x;
        int top = cursor->y - cursor->yhot - monitor.y;
        for (int y = 0; y < cursor->height; ++y) {
            for (int x = 0; x < cursor->width; ++x) {
                int tx = left + x;
                int ty = top + y;
                if (tx < 0 || ty < 0 || tx >= int(image.width) || ty >= int(image.height)) {
                    continue;
                }
                // 32-bit ARGB, premultiplied, in an unsigned long.
                unsigned long argb = cursor->pixels[std::size_t(y) * cursor->width + x];
                unsigned alpha = (argb >> 24) & 0xFF;
                auto* out = &image.pixels[(std::size_t(ty) * image.width + tx) * 4];
                for (int c = 0; c < 3; ++c) {
                    unsigned source = (argb >> (16 - 8 * c)) & 0xFF;
                    out[c] = static_cast<std::uint8_t>(std::min(255u, source + out[c] * (255 - alpha) / 255));
                }
            }
        }
    }
};

ScreenCaptureX11::ScreenCaptureX11(std::unique_ptr<Impl> impl, std::shared_ptr<Impl> content, std::shared_ptr<Impl> capture)
    : m_impl(std::move(impl))
    , m_content(std::move(content))
    , m_contentStrand(std::make_unique<Executor>(makeStrand(workerExecutor())))
    , m_capture(std::move(capture))
    , m_captureStrand(std::make_unique<Executor>(makeStrand(workerExecutor())))
{
}

ScreenCaptureX11::~ScreenCaptureX11() = default;

// One connection of the back end with its extensions and atoms. `watchesChanges`: it hears of the
// root's property changes and RandR's notifications (the main loop's connection, whose answers
// are cached).
std::unique_ptr<ScreenCaptureX11::Impl> ScreenCaptureX11::openConnection(const std::optional<std::string>& displayName, bool watchesChanges)
{
    installXErrorHandler();

    auto impl = std::make_unique<Impl>();
    impl->display = XOpenDisplay(displayName ? displayName->c_str() : nullptr);
    if (!impl->display) {
        throw ScreenCaptureError(ScreenCaptureError::Kind::unavailable, "cannot open the X display");
    }
    Display* display = impl->display;
    int screen = DefaultScreen(display);
    impl->root = RootWindow(display, screen);
    impl->visual = DefaultVisual(display, screen);
    impl->depth = DefaultDepth(display, screen);

    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(display, &eventBase, &errorBase) || !XRRQueryVersion(display, &major, &minor)
        || major * 100 + minor < 105) {
        throw ScreenCaptureError(ScreenCaptureError::Kind::unavailable, "RandR 1.5 is missing");
    }
    impl->randrEventBase = eventBase;
    impl->hasSharedMemory = XShmQueryExtension(display);
    impl->hasFixes = XFixesQueryExtension(display, &eventBase, &errorBase);
    impl->hasShape = XShapeQueryExtension(display, &eventBase, &errorBase);
    if (impl->hasFixes) {
        XFixesQueryVersion(display, &major, &minor);
    }
    int compositeMajor = 0, compositeMinor = 0;
    impl->hasComposite = XCompositeQueryExtension(display, &eventBase, &errorBase)
        && XCompositeQueryVersion(display, &compositeMajor, &compositeMinor) && compositeMajor * 100 + compositeMinor >= 2;
    if (impl->hasComposite) {
        // Automatic redirection keeps every top-level window's full contents in a pixmap (the
        // server still draws the screen as before), so a left-out window can be painted over from
        // what lies under it. Windows mapped before this show their hidden parts only once redrawn.
        XErrorTrap trap(display);
        XCompositeRedirectSubwindows(display, impl->root, CompositeRedirectAutomatic);
        if (trap.failed()) {
            impl->hasComposite = false;
        }
    }
    impl->netClientListStacking = XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False);
    impl->netWorkarea = XInternAtom(display, "_NET_WORKAREA", False);
    impl->netCurrentDesktop = XInternAtom(display, "_NET_CURRENT_DESKTOP", False);
    impl->rootPixmap = XInternAtom(display, "_XROOTPMAP_ID", False);
    impl->netWmWindowType = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    impl->netWmWindowTypeDesktop = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    if (watchesChanges) {
        // Property changes of the root tell when the cached work area is out of date, RandR's
        // notifications when the cached monitors are.
        XSelectInput(display, impl->root, PropertyChangeMask);
        XRRSelectInput(display, impl->root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    }
    return impl;
}

std::shared_ptr<ScreenCaptureX11> ScreenCaptureX11::create(std::optional<std::string> displayName)
{
    auto impl = openConnection(displayName, true);
    std::shared_ptr<Impl> content = openConnection(displayName, false);
    std::shared_ptr<Impl> capture = openConnection(displayName, false);
    return std::shared_ptr<ScreenCaptureX11>(new ScreenCaptureX11(std::move(impl), std::move(content), std::move(capture)));
}

bool ScreenCaptureX11::usesSharedMemory() const
{
    return m_capture->hasSharedMemory;
}

std::vector<ScreenInfo> ScreenCaptureX11::screens() const
{
    auto monitors = m_impl->monitors();
    std::vector<ScreenInfo> screens;
    if (monitors.empty()) {
        return screens;
    }
    auto workarea = m_impl->workarea();
    for (const auto& monitor : monitors) {
        ScreenInfo info;
        info.number = monitor.number;
        info.frame = toGlobal(monitor.rect, monitors.front());
        auto visible = workarea ? monitor.rect.intersection(*workarea) : monitor.rect;
        info.visibleFrame = visible.isEmpty() ? info.frame : toGlobal(visible, monitors.front());
        info.backingScaleFactor = 1;
        screens.push_back(info);
    }
    return screens;
}

ScreenPoint ScreenCaptureX11::pointerLocation() const
{
    Window rootReturn = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    XQueryPointer(m_impl->display, m_impl->root, &rootReturn, &child, &rootX, &rootY, &x, &y, &mask);
    auto monitors = m_impl->monitors();
    if (monitors.empty()) {
        return { double(rootX), double(rootY) };
    }
    return toGlobal({ rootX, rootY, 0, 0 }, monitors.front()).origin;
}

Awaitable<ShareableContent> ScreenCaptureX11::shareableContent()
{
    // The window list's own connection, on its own strand: its requests (several for every window)
    // never hold up the main loop, and a capture in flight does not hold them. The connection
    // stays alive until the list is read.
    auto work = contentOn(m_content);
    co_return co_await detail::spawnReturning<ShareableContent>(*m_contentStrand, std::move(work));
}

Awaitable<ShareableContent> ScreenCaptureX11::contentOn(std::shared_ptr<Impl> content)
{
    co_return content->content();
}

ShareableContent ScreenCaptureX11::Impl::content()
{
    ShareableContent content;
    auto monitors = freshMonitors();
    if (monitors.empty()) {
        throw ScreenCaptureError(ScreenCaptureError::Kind::contentUnavailable, "no RandR monitor");
    }
    for (const auto& monitor : monitors) {
        content.displays.push_back({ monitor.number, toGlobal(monitor.rect, monitors.front()) });
    }
    std::set<std::int32_t> processes;
    for (auto& window : windows()) {
        window.shared.frame = toGlobal(window.rect, monitors.front());
        if (window.shared.owningProcessID && processes.insert(*window.shared.owningProcessID).second) {
            content.applications.push_back({ *window.shared.owningProcessID, {} });
        }
        content.windows.push_back(window.shared);
    }
    return content;
}

std::optional<std::vector<ShareableWindow>> ScreenCaptureX11::onScreenWindows() const
{
    auto monitors = m_impl->monitors();
    if (monitors.empty()) {
        return std::nullopt;
    }
    auto windows = m_impl->windows();
    std::vector<ShareableWindow> list;
    for (auto window = windows.rbegin(); window != windows.rend(); ++window) {
        auto types = m_impl->cardinals(Window(window->shared.windowID), m_impl->netWmWindowType, XA_ATOM, 16);
        if (std::find(types.begin(), types.end(), m_impl->netWmWindowTypeDesktop) != types.end()) {
            continue;
        }
        window->shared.frame = toGlobal(window->rect, monitors.front());
        list.push_back(window->shared);
    }
    return list;
}

images::SharedImage ScreenCaptureX11::Impl::capture(const ContentFilter& filter, const StreamConfiguration& configuration)
{
    auto monitors = freshMonitors();
    auto monitor = std::find_if(monitors.begin(), monitors.end(), [&](const X11Monitor& m) { return m.number == filter.displayID; });
    if (monitor == monitors.end() || configuration.width < 1 || configuration.height < 1) {
        throw ScreenCaptureError(ScreenCaptureError::Kind::captureFailed, "no such monitor or an empty image size");
    }
    auto image = grab(root, monitor->rect, true);
    if (!image) {
        throw ScreenCaptureError(ScreenCaptureError::Kind::captureFailed, "the server returned no image");
    }

    std::vector<PixelRect> unlisted;
    auto listed = windows(Titles::skipped, &unlisted);
    std::vector<PixelRect> excludedAreas;
    for (auto& window : listed) {
        window.kept = filter.keeps(window.shared.windowID, window.shared.owningProcessID);
        if (window.kept) {
            continue;
        }
        for (const auto& drawn : shapeOf(window)) {
            auto area = drawn.intersection(monitor->rect);
            if (!area.isEmpty()) {
                excludedAreas.push_back(area);
            }
        }
    }
    if (!excludedAreas.empty()) {
        if (hasComposite) {
            removeExcluded(*image, monitor->rect, listed, excludedAreas, unlisted);
        } else if (!loggedNoComposite) {
            loggedNoComposite = true;
            screenLog().write(LogLevel::error, "The X server has no Composite extension; windows cannot be left out of captures.");
        }
    }
    if (configuration.showsCursor && hasFixes) {
        drawCursor(*image, monitor->rect);
    }
    if (std::int64_t(image->width) != configuration.width || std::int64_t(image->height) != configuration.height) {
        auto scaled = images::resampled(*image, std::uint32_t(configuration.width), std::uint32_t(configuration.height));
        if (!scaled) {
            throw ScreenCaptureError(ScreenCaptureError::Kind::captureFailed, "the image could not be scaled");
        }
        image = std::move(scaled);
    }
    return pool->share(std::move(*image));
}

Awaitable<images::SharedImage> ScreenCaptureX11::captureOn(
    std::shared_ptr<Impl> capture, ContentFilter filter, StreamConfiguration configuration)
{
    co_return capture->capture(filter, configuration);
}

Awaitable<images::SharedImage> ScreenCaptureX11::captureImage(ContentFilter filter, StreamConfiguration configuration)
{
    // The capture's own connection, on its own strand: grabbing, leaving windows out, converting
    // and scaling never hold up the main loop. The connection stays alive until the capture ends.
    auto work = captureOn(m_capture, filter, configuration);
    co_return co_await detail::spawnReturning<images::SharedImage>(*m_captureStrand, std::move(work));
}

void ScreenCaptureX11::releaseCaptureBuffers()
{
    // On the capture strand, after any capture in flight: the segment is the capture connection's.
    asio::post(*m_captureStrand, [capture = m_capture] {
        capture->releaseSharedImage();
        capture->pool->releaseWaiting();
    });
}

} // namespace orvek::platform

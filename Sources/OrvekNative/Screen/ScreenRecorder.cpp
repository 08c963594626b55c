/*
 * Captures one display in a fixed sequence: read pointer and screens, choose a screen, reuse or
 * fetch the list of shareable content, build a filter from it, take the image and describe it. The
 * cached list, its fetch time and the overlay set seen then belong together and are replaced
 * together. The filter works by application in the packaged profile and by window in development,
 * and the Electron process is recognised through the environment in both.
 */
#include "OrvekNative/Screen/ScreenRecorder.h"

#include "OrvekNative/Screen/FloatingPanel.h"
#include "OrvekNative/Shell/LocalError.h"
#include "Platform/Async/Asio.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <unistd.h>

namespace orvek {

using namespace platform;

namespace {

constexpr std::string_view noDisplayMessage = "No display is available to capture.";
constexpr std::string_view displayChangedMessage = "The display changed. Try capturing again.";

constexpr std::array<std::string_view, 5> alwaysExcludedIdentifiers = {
    "recording-hud", "recording-border", "gesture-feedback", "capture-preview", "completion-notice"
};
constexpr std::string_view annotationIdentifier = "annotation-overlay";
constexpr std::string_view practiceWindowTitle = "Orvek Guided Practice";
constexpr std::string_view borderWindowTitle = "Orvek Recording Border";
constexpr std::string_view captureOverlayTitlePrefix = "Orvek Capture Overlay: ";

// Judged by class and not by identifier; instances of derived classes count as well.
bool isOverlayPanel(const Panel& panel)
{
    return dynamic_cast<const FloatingPanel*>(&panel) || dynamic_cast<const DrawingPanel*>(&panel);
}

// The whole text must be a number: "+42" gives 42 and "-7" gives -7, while "+-7", "42x", " 42" and
// "2147483648" give nothing.
std::optional<std::int32_t> parseProcessID(std::string_view text)
{
    // from_chars takes a leading "-" but no "+"; a "+" is allowed only when a digit follows.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() == '-') {
            return std::nullopt;
        }
    }
    std::int32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

int64_t truncatedAtLeastOne(double value)
{
    // Also for a NaN or infinite size, which a broken screen report could give.
    if (!(value >= 1)) {
        return 1;
    }
    // Limited before the cast, because converting a double outside the integer's range is
    // undefined; infinity ends up here too.
    return value >= 1e15 ? static_cast<std::int64_t>(1e15) : static_cast<std::int64_t>(value);
}

} // namespace

ScreenRecorder::ScreenRecorder(std::shared_ptr<ScreenCapture> screen, std::shared_ptr<const ApplicationWindows> windows,
    AppIdentity identity, std::shared_ptr<const Clock> clock)
    : m_screen(std::move(screen))
    , m_windows(std::move(windows))
    , m_identity(std::move(identity))
    , m_clock(std::move(clock))
{
}

// Fits the longer side into 3840 pixels and never enlarges. A 2560 x 1440 display at scale 2 is
// 5120 x 2880 pixels, the reduction is 0.75 and the image 3840 x 2160; 1920 x 1080 at scale 1
// stays as it is. An empty size divides by zero, which gives infinity, is limited to 1 and ends as
// a 1 x 1 image.
StreamConfiguration ScreenRecorder::captureConfiguration(ScreenSize displaySize, double backingScaleFactor)
{
    double width = displaySize.width * backingScaleFactor;
    double height = displaySize.height * backingScaleFactor;
    double reduction = std::min(3840 / std::max(width, height), 1.0);
    StreamConfiguration configuration;
    configuration.width = truncatedAtLeastOne(width * reduction);
    configuration.height = truncatedAtLeastOne(height * reduction);
    configuration.showsCursor = true;
    configuration.capturesAudio = false;
    return configuration;
}

bool ScreenRecorder::isElectronOwner(std::optional<std::int32_t> processID)
{
    const char* value = std::getenv("ORVEK_ELECTRON_PID");
    if (!processID || !value || !*value) {
        return false;
    }
    auto electron = parseProcessID(value);
    return electron && *electron == *processID;
}

bool ScreenRecorder::excludesElectronWindow(std::optional<std::int32_t> processID, const std::optional<std::string>& title)
{
    // The border's title must match in full, an overlay's only at its start; a window without a
    // title is kept in the picture.
    return isElectronOwner(processID) && title
        && (*title == borderWindowTitle || title->starts_with(captureOverlayTitlePrefix));
}

// This set serves only as the key of the cache, not for the filter. Hidden panels are left out, so
// showing or hiding an overlay changes the set and forces a new fetch.
std::set<std::uint32_t> ScreenRecorder::overlayWindows() const
{
    std::set<std::uint32_t> overlays;
    for (const auto& panel : m_windows->windows()) {
        if (panel->isVisible() && panel->windowNumber() > 0 && isOverlayPanel(*panel)) {
            overlays.insert(panel->windowNumber());
        }
    }
    return overlays;
}

ContentFilter ScreenRecorder::filter(const ShareableContent& content, std::uint32_t displayID, Annotations annotations,
    PracticeWindow practiceWindow) const
{
    ContentFilter filter;
    filter.displayID = displayID;
    if (!m_identity.isDevelopment()) {
        filter.kind = ContentFilter::Kind::excludingApplications;
        std::int32_t self = ::getpid();
        for (const auto& application : content.applications) {
            if (application.processID == self || isElectronOwner(application.processID)) {
                filter.excludedProcessIDs.push_back(application.processID);
            }
        }
        // These windows belong to an application excluded just above, so they have to be listed as
        // exceptions to appear at all.
        if (practiceWindow == PracticeWindow::included) {
            for (const auto& window : content.windows) {
                if (isElectronOwner(window.owningProcessID) && window.title == practiceWindowTitle) {
                    filter.exceptedWindowIDs.push_back(window.windowID);
                }
            }
        }
        return filter;
    }
    filter.kind = ContentFilter::Kind::excludingWindows;
    std::set<std::uint32_t> ownExcluded;
    for (const auto& panel : m_windows->windows()) {
        const auto& identifier = panel->identifier();
        if (!identifier) {
            // A panel without an identifier cannot be matched and stays in the picture.
            continue;
        }
        bool always = std::find(alwaysExcludedIdentifiers.begin(), alwaysExcludedIdentifiers.end(), *identifier)
            != alwaysExcludedIdentifiers.end();
        if (always || (annotations == Annotations::excluded && *identifier == annotationIdentifier)) {
            ownExcluded.insert(m_windows->serverWindowID(*panel));
        }
    }
    // Goes through the server's list, so the filter holds only window numbers present in this
    // snapshot; an own panel missing from it adds nothing.
    for (const auto& window : content.windows) {
        if (ownExcluded.contains(window.windowID) || excludesElectronWindow(window.owningProcessID, window.title)) {
            filter.excludedWindowIDs.push_back(window.windowID);
        }
    }
    return filter;
}

Awaitable<ScreenShot> ScreenRecorder::capture(
    std::optional<std::uint32_t> displayID, Annotations annotations, PracticeWindow practiceWindow)
{
    // Pointer and screens are read together before the first suspension, so they describe the same
    // moment even if the pointer moves during the fetch.
    auto pointer = m_screen->pointerLocation();
    auto screens = m_screen->screens();
    std::optional<ScreenInfo> screen;
    if (displayID) {
        // Both sides are optionals, but `displayID` has a value here, so a screen without a number
        // never matches.
        auto found = std::find_if(screens.begin(), screens.end(), [&](const auto& info) { return info.number == displayID; });
        if (found != screens.end()) {
            screen = *found;
        }
    } else if (!screens.empty()) {
        auto found = std::find_if(screens.begin(), screens.end(), [&](const auto& info) { return info.frame.contains(pointer); });
        screen = found != screens.end() ? *found : screens.front();
    }
    // A screen that was chosen but has no number fails here; no other screen is tried in its
    // place.
    if (!screen || !screen->number) {
        throw LocalError(std::string(noDisplayMessage));
    }
    std::uint32_t display = *screen->number;
    auto overlays = overlayWindows();

    auto hasDisplay = [display](const ShareableContent& content) {
        return std::any_of(content.displays.begin(), content.displays.end(),
            [display](const auto& candidate) { return candidate.displayID == display; });
    };
    // An age of 2.9 s allows reuse, 3.1 s or -1 s does not. Before the first fetch m_content is
    // empty, which alone rules reuse out.
    double age = m_clock->date().timeIntervalSince(m_refreshedAt);
    bool reuse = practiceWindow == PracticeWindow::excluded && !m_identity.isDevelopment() && m_content
        && overlays == m_previousOverlays && age >= 0 && age <= snapshotLifetime;
    if (!reuse) {
        // Awaited into a local so that an error leaves all three cache members untouched. The time
        // is read after arrival, and the overlay set is the one from before the wait: a panel
        // shown meanwhile makes the next comparison fail and the list is fetched again.
        auto fresh = co_await m_screen->shareableContent();
        m_content = std::move(fresh);
        m_refreshedAt = m_clock->date();
        m_previousOverlays = overlays;
    }
    if (!hasDisplay(*m_content)) {
        // With the list dropped, the next capture must fetch a new one instead of failing on the
        // same snapshot until it expires.
        m_content.reset();
        throw LocalError(std::string(displayChangedMessage));
    }

    // Built before the next suspension, so the image request no longer depends on m_content, which
    // another capture could replace meanwhile.
    auto contentFilter = filter(*m_content, display, annotations, practiceWindow);
    auto configuration = captureConfiguration(screen->frame.size, screen->backingScaleFactor);
    auto image = co_await m_screen->captureImage(contentFilter, configuration);
    double now = m_clock->seconds(ClockKind::uptime);

    ScreenShot shot;
    shot.image = image;
    shot.displayID = display;
    shot.bounds = screen->frame;
    shot.pointer.x = (pointer.x - screen->frame.minX()) / screen->frame.size.width;
    // Global y grows upwards and the fraction grows downwards, hence the 1 −. On a 1440 x 900
    // screen at the origin, a pointer at (360, 675) becomes (0.25, 0.25).
    shot.pointer.y = 1 - (pointer.y - screen->frame.minY()) / screen->frame.size.height;
    shot.pointer.time = now;
    std::int64_t imageWidth = image ? image->width : 0;
    std::int64_t imageHeight = image ? image->height : 0;
    std::int64_t menuBarHeight = 0;
    if (m_screen->isMenuBarVisible() && screen->frame.size.height > 0) {
        // The inner max keeps the upper limit from falling below 0, which std::clamp requires.
        // With a frame top at 900, a visible top at 875 and a bar thickness of 24, the gap of 25
        // is cut to 24 points; in an image 1800 pixels high that makes 48 rows.
        double points = std::clamp(screen->frame.maxY() - screen->visibleFrame.maxY(), 0.0,
            std::max(0.0, m_screen->statusBarThickness()));
        menuBarHeight = static_cast<std::int64_t>(points * double(imageHeight) / screen->frame.size.height);
    }
    // The last value is image pixels per point of screen width, such as 2880 / 1440 = 2; it
    // follows the real image and so includes any reduction.
    shot.keyframeNoiseFilter = KeyframeNoiseFilter { imageWidth, menuBarHeight, double(imageWidth) / screen->frame.size.width };
    co_return shot;
}

} // namespace orvek

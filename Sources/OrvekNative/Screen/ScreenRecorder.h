#pragma once

// Takes one still screenshot of one display, leaving out the recorder itself.
//
// capture() chooses the screen (the given number, else the one under the pointer, else the main
// screen), builds a content filter and asks the window server for one image:
// - packaged profile (any profile but "development"): whole applications are left out, this
//   process and the Electron front end (ORVEK_ELECTRON_PID); the front end's "Orvek Guided
//   Practice" window is kept while the tutorial is pending (PracticeWindow::included);
// - development profile: only our panels with the overlay identifiers ("recording-hud",
//   "recording-border", "gesture-feedback", "capture-preview", "completion-notice", and
//   "annotation-overlay" with Annotations::excluded), found among the server's windows by their
//   own windows there (ApplicationWindows::serverWindowID), and the front end's border and
//   capture-overlay windows are left out.
//
// Snapshot cache: a shareable-content snapshot is reused for up to 3 seconds (wall clock) in the
// packaged profile without a pending tutorial, as long as the set of our visible overlay panels
// (FloatingPanel and DrawingPanel) is the one seen at the fetch. A wall clock set back counts as
// expired, so a clock change cannot keep a stale snapshot alive.
//
// Errors: LocalError "No display is available to capture." (no such screen, no screen, or its
// number unreadable; the cache is untouched) and "The display changed. Try capturing again." (the
// display is missing from the snapshot; the cached snapshot is dropped); the window server's own
// errors pass unchanged and leave the cache as it was.
//
// Threading: main loop only. capture() suspends while the window server works; the caller keeps
// the recorder alive until it returns (the app model owns one for the life of the process). The
// static members only read the process environment and may be called from any thread.

#include "OrvekNative/Screen/ScreenShot.h"
#include "OrvekNative/Shell/AppIdentity.h"
#include "Platform/Async/Forward.h"
#include "Platform/Screen/ScreenCapture.h"
#include "Platform/Time/Clock.h"
#include "Platform/UI/Panel.h"

#include <memory>
#include <optional>
#include <set>
#include <string>

namespace orvek {

class ScreenRecorder {
public:
    enum class Annotations { included, excluded };
    enum class PracticeWindow { excluded, included };

    static constexpr double snapshotLifetime = 3; // seconds
    // Foundation's distant past (0001-01-01), the time of "never refreshed".
    static constexpr platform::Date distantPast { -63114076800.0 };

    ScreenRecorder(std::shared_ptr<platform::ScreenCapture> screen, std::shared_ptr<const platform::ApplicationWindows> windows,
        AppIdentity identity, std::shared_ptr<const platform::Clock> clock = platform::SystemClock::shared());

    platform::Awaitable<ScreenShot> capture(
        std::optional<std::uint32_t> displayID, Annotations annotations, PracticeWindow practiceWindow);

    // Lets the screen capture free what it keeps between captures (a recording has ended).
    void releaseCaptureBuffers() { m_screen->releaseCaptureBuffers(); }

    [[nodiscard]] static platform::StreamConfiguration captureConfiguration(
        platform::ScreenSize displaySize, double backingScaleFactor);
    // Whether the process is the Electron front end's (ORVEK_ELECTRON_PID, a signed 32-bit decimal
    // with an optional sign; unset, empty, malformed or out of range names no process).
    [[nodiscard]] static bool isElectronOwner(std::optional<std::int32_t> processID);
    // A front-end window that screenshots leave out: its border or a capture overlay.
    [[nodiscard]] static bool excludesElectronWindow(
        std::optional<std::int32_t> processID, const std::optional<std::string>& title);

    // The cache, for inspection.
    const std::optional<platform::ShareableContent>& content() const { return m_content; }
    platform::Date refreshedAt() const { return m_refreshedAt; }
    const std::set<std::uint32_t>& previousOverlays() const { return m_previousOverlays; }

private:
    std::set<std::uint32_t> overlayWindows() const;
    platform::ContentFilter filter(const platform::ShareableContent& content, std::uint32_t displayID,
        Annotations annotations, PracticeWindow practiceWindow) const;

    std::shared_ptr<platform::ScreenCapture> m_screen;
    std::shared_ptr<const platform::ApplicationWindows> m_windows;
    AppIdentity m_identity;
    std::shared_ptr<const platform::Clock> m_clock;

    std::optional<platform::ShareableContent> m_content;
    platform::Date m_refreshedAt = distantPast;
    std::set<std::uint32_t> m_previousOverlays;
};

} // namespace orvek

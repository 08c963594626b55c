#pragma once

// The "Original recording" panel of a stored session: the session's walkthrough movie
// (<session folder>/walkthrough.mp4) at the review's time, with our own minimal player controls,
// and "Add to highlights", which turns the movie frame on screen into a manual capture.
//
// OriginalMovieWindow owns the panel and its player. open() closes any open panel first, makes a
// player only when the movie file exists (sought to the review's time, not started), and shows an
// 820 × 590 titled, closable, resizable panel (minimum 620 × 450, title hidden) as a child of the
// key panel centred on it, else centred on the main screen without a parent; the panel is made
// key. close() pauses and drops the player, detaches and closes the panel; safe when closed. The
// panel's own close button (windowWillClose()) pauses the player and clears `visible`, keeping
// panel and player referenced until the next open() or close().
//
// OriginalMovieContent is the panel's content: title, the movie with "Add to highlights" and its
// result line, or the movie state with "Prepare video". OriginalVideoView shows a player's
// picture with play/pause, a scrubber and a full-screen toggle.
//
// The content reads the app model on every change notification of the model (the window keeps one
// observer per model, which holds the panel's host weakly). Main loop only.

#include "CaptureCore/Frames/FrameSample.h"
#include "CaptureCore/Session/Session.h"
#include "Platform/Movie/MoviePlayer.h"
#include "Platform/UI/Element.h"
#include "Platform/UI/Published.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvek {

class AppModel;

namespace platform {
class ApplicationWindows;
class AudioHardware;
class Panel;
namespace ui {
class ViewHost;
}
}

// Makes the player of a movie file; throws when the file cannot be played.
using MoviePlayerFactory = std::function<std::shared_ptr<platform::MoviePlayer>(const std::filesystem::path&)>;

struct OriginalVideoView {
    std::shared_ptr<platform::MoviePlayer> player;
    // The full-screen toggle; none: the control is not shown.
    std::function<void()> toggleFullScreen;
    std::shared_ptr<const platform::Clock> clock = platform::SystemClock::shared();

    // The refresh interval while the movie plays.
    static constexpr double frameInterval = 1.0 / 30.0;

    [[nodiscard]] platform::ui::Element body() const;
};

struct OriginalMovieContent {
    static constexpr const char* title = "Original recording";
    static constexpr const char* notReady = "The original video is not ready yet.";
    static constexpr const char* preparing = "Preparing video…";
    static constexpr const char* addTitle = "Add to highlights";
    static constexpr const char* addHelp = "Add the current video frame to Highlights.";
    static constexpr const char* prepareTitle = "Prepare video";

    std::shared_ptr<AppModel> model;
    Session session;
    // The player made by open() (the content's initial player state), or none.
    std::shared_ptr<platform::MoviePlayer> player;
    MoviePlayerFactory makePlayer;
    std::function<void()> toggleFullScreen;
    std::shared_ptr<const platform::Clock> clock = platform::SystemClock::shared();

    // "Add to highlights": pauses `player`, picks the frame sample at its time and includes it
    // through the model's review edit. The new result line ("Frame added at mm:ss", or the
    // model's message when refused), or none when there is nothing to add (a non-finite time, no
    // frame).
    [[nodiscard]] static std::optional<std::string> addToHighlights(
        AppModel& model, const Session& session, platform::MoviePlayer& player, const std::vector<FrameSample>& frames);

    [[nodiscard]] platform::ui::Element body() const;
};

class OriginalMovieWindow {
public:
    static constexpr double width = 820;
    static constexpr double height = 590;
    static constexpr double minimumWidth = 620;
    static constexpr double minimumHeight = 450;
    static constexpr const char* movieFileName = "walkthrough.mp4";

    // `makePlayer` empty: FFmpegMoviePlayer on `clock`, with its narration on `hardware` (none:
    // silent).
    OriginalMovieWindow(std::shared_ptr<platform::ApplicationWindows> windows, MoviePlayerFactory makePlayer = {},
        std::shared_ptr<const platform::Clock> clock = platform::SystemClock::shared(),
        std::shared_ptr<platform::AudioHardware> hardware = nullptr);
    ~OriginalMovieWindow();
    OriginalMovieWindow(const OriginalMovieWindow&) = delete;
    OriginalMovieWindow& operator=(const OriginalMovieWindow&) = delete;

    // The panel is open.
    platform::ui::Published<bool> visible { false };

    void open(const std::shared_ptr<AppModel>& model, const Session& session, double time,
        platform::ui::ColorScheme scheme);
    void close();
    // The panel's close button: pauses the player and clears `visible`.
    void windowWillClose();

    const std::shared_ptr<platform::Panel>& window() const { return m_window; }
    const std::shared_ptr<platform::MoviePlayer>& player() const { return m_player; }
    // The content's host while a panel is referenced.
    std::shared_ptr<platform::ui::ViewHost> host() const { return m_host->lock(); }

private:
    std::shared_ptr<platform::ApplicationWindows> m_windows;
    MoviePlayerFactory m_makePlayer;
    std::shared_ptr<const platform::Clock> m_clock;
    std::shared_ptr<platform::Panel> m_window;
    std::shared_ptr<platform::MoviePlayer> m_player;
    // Shared with the model observers, which rebuild the content on the model's changes.
    std::shared_ptr<std::weak_ptr<platform::ui::ViewHost>> m_host = std::make_shared<std::weak_ptr<platform::ui::ViewHost>>();
    std::vector<std::weak_ptr<AppModel>> m_observedModels;
};

} // namespace orvek

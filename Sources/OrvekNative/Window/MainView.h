#pragma once

// The content of the main window once the legal terms are accepted and the permission setup is
// done: a collapsible sidebar ("Sessions", "Settings") beside a content pane that shows the
// settings page, the review of one saved session or the session list, with the window's chrome
// around them (title-bar strip, review toolbar, sidebar toggle, service-notice banner, model
// status, copy toast, the notice alert and the drawing preview over a review frame).
//
// How to host it (the root view): make one MainView per main window with create(), then either
// show makeHostView(view, frame) as the window's content, or put view->body() into a host of your
// own that rebuilds at every change of the model (makeModelViewHost) and observes the shared
// playback and movie window (observeSharedObjects()). The view keeps the model strongly; the model
// never refers back to it.
//
// The view holds almost no state: every render reads the model. Its own state is the sidebar
// toggle's origin (kept up to date by NativeTitlebarAlignment), the original-dictation switch of
// the review screen, and the playback clock and original-movie window shared by the review screen
// and its toolbar, made once with the view. Derived at every render:
// - selected(): the model's sessionDetail() of the selection; none without a selection, when the
//   store does not hold it, or when loading throws (nothing is reported);
// - detailID(): none while the settings or the running recording show (showsLiveSession()), else
//   the identifier of selected().
//
// State rules, run by the rendered tree: when the view first shows with a detailID the sidebar
// closes; when detailID changes to a new session the sidebar closes and the original-dictation
// switch resets; when it changes to none the sidebar opens. The sidebar's width and opacity and
// the pane's width follow sidebarOpen along a cubic timing curve with control points (0.2, 0) and
// (0, 1) over 0.4 s, at once when the panel's application windows reduce motion (or the render is
// offscreen); the overlays change at once.
//
// The notice alert (titled with the application's display name, the model's noticeMessage, one
// "OK") shows while noticeMessage is not empty; any dismissal (dismissNotice()) empties it.
// - With an alert presenter (create()'s `alerts`: the GTK dialog in the window application, a
//   model in tests) the alert is that presenter's modal alert, attached to the panel the view
//   shows in: presented once when the message appears (or the view joins a panel), closed from
//   code when the message empties or the view leaves the tree, replaced (closed, then presented
//   anew) when the message changes while it shows. Its "OK" and every other dismissal (Escape, the
//   dialog's close) call dismissNotice().
// - The tree always holds the alert's node "noticeAlert" while the message is not empty: a layer
//   that takes every click beneath a card with "noticeTitle", "noticeMessage" and the button
//   "noticeOK" ("OK", also answering Return and Escape), whose press calls dismissNotice(). Without
//   a presenter (offscreen renders, tests of the tree) the node is drawn: a dimmed window and the
//   card in its centre. With a presenter the same node is fully transparent, so only the dialog is
//   seen; it stays findable and pressable, and the presenter's dialog is modal, so the user cannot
//   reach it while the dialog shows.
//
// Identifiers of the tree's places (for tests and the presenter): "sidebar", "sidebarSessions",
// "sidebarSettings", "pane", "paneFill", "paneBorder", "paneDragRegion", "banner", "bannerTitle",
// "bannerMessage", "bannerUpdate", "bannerDownload", "settings", "sessions", the selected
// session's UUID text, "titleStrip", "titleStripFill", "titleStripSeparator", "toolbar",
// "sidebarToggle", "modelStatus", "copyToast", "noticeAlert", "noticeTitle", "noticeMessage",
// "noticeOK", "drawingPreview".
//
// Main loop only.

#include "CaptureCore/Session/Session.h"
#include "OrvekNative/Review/OriginalMovieWindow.h"
#include "OrvekNative/Review/ReviewDrawingPreview.h"
#include "OrvekNative/Review/SessionDetailView.h"
#include "OrvekNative/Review/SessionPlayback.h"
#include "OrvekNative/Web/ProductWebView.h"
#include "Platform/Graphics/GraphicsContext.h"
#include "Platform/UI/Element.h"
#include "Platform/UI/View.h"
#include "Platform/UUID/UUID.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvek {

class AppModel;

namespace platform {
class AlertPresenter;
class ApplicationWindows;
namespace ui {
class ViewHost;
}
}

class MainView : public std::enable_shared_from_this<MainView> {
public:
    using ColorScheme = platform::ui::ColorScheme;

    static constexpr double sidebarWidth = 180;
    static constexpr double sessionsRowTopPadding = 60;
    static constexpr double settingsRowBottomPadding = 12;
    static constexpr double windowInset = 0.5;
    static constexpr double minimumWidth = 1040;
    static constexpr double minimumHeight = 640;
    static constexpr double paneCornerRadius = 15;
    static constexpr double paneGrey = 238 / 255.0;
    static constexpr double paneFillOpacity = 0.03;
    static constexpr double paneBorderOpacity = 0.03;
    static constexpr double paneDragHeight = 28;
    static constexpr double settingsTopPadding = 48;
    static constexpr double bannerPadding = 12;
    static constexpr double bannerSpacing = 4;
    static constexpr double stripHeight = 48;
    static constexpr double stripGrey = 30 / 255.0;
    static constexpr double stripOpacity = 0.7;
    static constexpr double stripSeparatorOpacity = 0.15;
    static constexpr double toggleSize = 28;
    static constexpr double backOffsetX = 40;
    static constexpr double backOffsetY = -1;
    static constexpr platform::GraphicsSize modelStatusSize { 350, 74 };
    static constexpr platform::GraphicsSize copyToastSize { 400, 120 };
    static constexpr double copyToastTopPadding = 48;
    static constexpr platform::GraphicsPoint initialToggleOrigin { 80, 0 };
    static constexpr double sidebarDuration = 0.4;

    static constexpr const char* sessionsTitle = "Sessions";
    static constexpr const char* settingsTitle = "Settings";
    static constexpr const char* hideSidebarHelp = "Hide sidebar";
    static constexpr const char* showSidebarHelp = "Show sidebar";
    static constexpr const char* updateRequiredTitle = "Update required";
    static constexpr const char* appUpdateTitle = "App update";
    static constexpr const char* updateNowButton = "Update now…";
    static constexpr const char* updateButton = "Update…";
    static constexpr const char* downloadUpdateButton = "Download update";
    static constexpr const char* okButton = "OK";

    // `windows`: the application's panels, where the original-movie window opens. `surfaces`:
    // where the web surfaces get their web views (empty: made and fed, shown nowhere). `playback`
    // none: a new idle playback on the system clock without audio output. `alerts`: where the
    // notice alert is presented (none: drawn in the tree, see above). `moviePlayers`: the players
    // of the original-movie window (empty: silent players on the system clock).
    [[nodiscard]] static std::shared_ptr<MainView> create(std::shared_ptr<AppModel> model,
        std::shared_ptr<platform::ApplicationWindows> windows, WebSurfaceHost surfaces = {},
        std::shared_ptr<SessionPlayback> playback = nullptr, std::shared_ptr<platform::AlertPresenter> alerts = nullptr,
        MoviePlayerFactory moviePlayers = {});
    // A host of body() alone in `frame`, rebuilt at every change of the model, the shared playback
    // and the movie window.
    [[nodiscard]] static std::shared_ptr<platform::ui::ViewHost> makeHostView(
        const std::shared_ptr<MainView>& view, platform::GraphicsRect frame);
    // Makes `host` rebuild whenever the shared playback clock or the movie window changes.
    void observeSharedObjects(platform::ui::ViewHost& host) const;

    MainView(std::shared_ptr<AppModel> model, std::shared_ptr<OriginalMovieWindow> movie, WebSurfaceHost surfaces,
        std::shared_ptr<SessionPlayback> playback, std::shared_ptr<platform::AlertPresenter> alerts = nullptr);
    ~MainView();
    MainView(const MainView&) = delete;
    MainView& operator=(const MainView&) = delete;

    // The window's content; the colour scheme comes from the environment of its place.
    [[nodiscard]] platform::ui::Element body() const;

    // Derived values (see above).
    [[nodiscard]] std::optional<Session> selected() const;
    [[nodiscard]] std::optional<platform::UUID> detailID() const;
    [[nodiscard]] std::optional<platform::UUID> detailID(const std::optional<Session>& selected) const;

    // View state.
    [[nodiscard]] platform::GraphicsPoint sidebarToggleOrigin() const { return m_toggleOrigin; }
    void setSidebarToggleOrigin(platform::GraphicsPoint origin);
    [[nodiscard]] bool showOriginalDictation() const { return m_showOriginalDictation; }
    void setShowOriginalDictation(bool show);
    [[nodiscard]] const std::shared_ptr<SessionPlayback>& reviewPlayback() const { return m_playback; }
    [[nodiscard]] const std::shared_ptr<OriginalMovieWindow>& reviewMovie() const { return m_movie; }
    [[nodiscard]] const std::shared_ptr<AppModel>& model() const { return m_model; }

    // The alert: its title (the application's display name), whether it is presented, and its
    // presentation binding set to false ("OK" or any other dismissal): noticeMessage empties.
    [[nodiscard]] const std::string& noticeTitle() const { return m_noticeTitle; }
    [[nodiscard]] bool noticePresented() const;
    void setNoticePresented(bool presented);
    void dismissNotice() { setNoticePresented(false); }
    // Where the alert is presented (null: drawn in the tree).
    [[nodiscard]] const std::shared_ptr<platform::AlertPresenter>& alertPresenter() const { return m_alerts; }

    // The drawing preview as the view builds it: present while the model's drawing session and
    // capture are both set. discard clears reviewDrawingCapture; save stores the drawing through
    // the model's review edit (SessionStore::annotateCapture with the current showStrokeNumbers),
    // clears reviewDrawingCapture and answers true when stored, else answers false.
    [[nodiscard]] std::optional<ReviewDrawingPreview> drawingPreview() const;

    // The sidebar's timing curve: progress (0...1) at `fraction` (0...1) of its duration.
    [[nodiscard]] static double sidebarCurve(double fraction);

private:
    struct Render; // what one evaluation of the body reads

    [[nodiscard]] platform::ui::Element content(const Render& render) const;
    [[nodiscard]] platform::ui::Element sidebar(const Render& render) const;
    [[nodiscard]] platform::ui::Element pane(const Render& render) const;
    [[nodiscard]] platform::ui::Element paneContent(const Render& render) const;
    [[nodiscard]] platform::ui::Element banner(const Render& render) const;
    [[nodiscard]] platform::ui::Element titleStrip(const Render& render) const;
    [[nodiscard]] platform::ui::Element toolbar(const Render& render) const;
    [[nodiscard]] platform::ui::Element sidebarToggle(const Render& render) const;
    [[nodiscard]] platform::ui::Element modelStatus() const;
    [[nodiscard]] platform::ui::Element copyToast() const;
    [[nodiscard]] platform::ui::Element noticeAlert(const Render& render) const;
    [[nodiscard]] platform::ui::Element webSurface(std::optional<std::string> surface) const;
    void invalidate() const;

    std::shared_ptr<AppModel> m_model;
    std::shared_ptr<OriginalMovieWindow> m_movie;
    WebSurfaceHost m_surfaces;
    std::shared_ptr<SessionPlayback> m_playback;
    std::shared_ptr<platform::AlertPresenter> m_alerts;
    std::string m_noticeTitle;
    platform::GraphicsPoint m_toggleOrigin = initialToggleOrigin;
    bool m_showOriginalDictation = false;
    // Marks the host of the last rendered place for a rebuild (set by every render).
    mutable std::function<void()> m_invalidate;
};

} // namespace orvek

#include "OrvekNative/Window/MainView.h"

#include "OrvekNative/App/AppModel.h"
#include "OrvekNative/App/ModelViewHost.h"
#include "OrvekNative/Design/Design.h"
#include "OrvekNative/Design/MainPaneDragRegion.h"
#include "OrvekNative/Design/NativeTitlebarAlignment.h"
#include "OrvekNative/Design/SidebarDesignRow.h"
#include "OrvekNative/Shell/AppIdentity.h"
#include "OrvekNative/Window/MainViewRender.h"
#include "Platform/Async/Executors.h"
#include "Platform/Bundle/Bundle.h"
#include "Platform/Time/Clock.h"
#include "Platform/UI/AlertPresenter.h"
#include "Platform/UI/Animator.h"
#include "Platform/UI/Scope.h"
#include "Platform/UI/ViewHost.h"

#include <algorithm>

namespace orvek {

namespace ui = platform::ui;
using platform::GraphicsColor;

namespace {

// The sidebar's open fraction (1 open, 0 closed) moving along the sidebar curve. A change while
// moving starts from the fraction shown then, so the sidebar never jumps.
struct MainViewSidebarMotion {
    double from = 1;
    double to = 1;
    double start = 0;
    bool animated = false;

    [[nodiscard]] double value(double now) const
    {
        if (!animated)
            return to;
        const double fraction = std::clamp((now - start) / MainView::sidebarDuration, 0.0, 1.0);
        return from + (to - from) * MainView::sidebarCurve(fraction);
    }
    [[nodiscard]] bool moving(double now) const { return animated && now - start < MainView::sidebarDuration; }
    void set(double target, double now, bool showsMotion)
    {
        if (target == to)
            return;
        from = value(now);
        to = target;
        start = now;
        animated = showsMotion;
    }
};

constexpr double mainViewSidebarFrameRate = 60;

} // namespace

std::shared_ptr<MainView> MainView::create(std::shared_ptr<AppModel> model,
    std::shared_ptr<platform::ApplicationWindows> windows, WebSurfaceHost surfaces,
    std::shared_ptr<SessionPlayback> playback, std::shared_ptr<platform::AlertPresenter> alerts,
    MoviePlayerFactory moviePlayers)
{
    auto movie = std::make_shared<OriginalMovieWindow>(std::move(windows), std::move(moviePlayers));
    if (!playback)
        playback = std::make_shared<SessionPlayback>();
    return std::make_shared<MainView>(
        std::move(model), std::move(movie), std::move(surfaces), std::move(playback), std::move(alerts));
}

MainView::MainView(std::shared_ptr<AppModel> model, std::shared_ptr<OriginalMovieWindow> movie,
    WebSurfaceHost surfaces, std::shared_ptr<SessionPlayback> playback, std::shared_ptr<platform::AlertPresenter> alerts)
    : m_model(std::move(model))
    , m_movie(std::move(movie))
    , m_surfaces(std::move(surfaces))
    , m_playback(std::move(playback))
    , m_alerts(std::move(alerts))
    , m_noticeTitle(AppIdentity::from(platform::Bundle::main()).displayName)
{
}

MainView::~MainView() = default;

std::shared_ptr<ui::ViewHost> MainView::makeHostView(const std::shared_ptr<MainView>& view, platform::GraphicsRect frame)
{
    auto host = makeModelViewHost(view->model(), frame, [view] { return view->body(); });
    view->observeSharedObjects(*host);
    return host;
}

void MainView::observeSharedObjects(ui::ViewHost& host) const
{
    if (m_playback) {
        host.observe(m_playback->time);
        host.observe(m_playback->playing);
        host.observe(m_playback->audioUnavailable);
    }
    if (m_movie)
        host.observe(m_movie->visible);
}

std::optional<Session> MainView::selected() const
{
    const auto selection = m_model->selection.get();
    if (!selection)
        return std::nullopt;
    try {
        return m_model->sessionDetail(*selection);
    } catch (const std::exception&) {
        // A session that cannot be loaded counts as no selection; the list shows instead.
        return std::nullopt;
    }
}

std::optional<platform::UUID> MainView::detailID() const { return detailID(selected()); }

std::optional<platform::UUID> MainView::detailID(const std::optional<Session>& selected) const
{
    if (m_model->showingSettings.get() || m_model->showsLiveSession() || !selected)
        return std::nullopt;
    return selected->id;
}

void MainView::setSidebarToggleOrigin(platform::GraphicsPoint origin)
{
    if (origin.x == m_toggleOrigin.x && origin.y == m_toggleOrigin.y)
        return;
    m_toggleOrigin = origin;
    invalidate();
}

void MainView::setShowOriginalDictation(bool show)
{
    if (show == m_showOriginalDictation)
        return;
    m_showOriginalDictation = show;
    invalidate();
}

bool MainView::noticePresented() const { return !m_model->noticeMessage.get().empty(); }

void MainView::setNoticePresented(bool presented)
{
    // Presenting is the model's decision (a message to show); only a dismissal writes.
    if (!presented)
        m_model->noticeMessage = std::string();
}

std::optional<ReviewDrawingPreview> MainView::drawingPreview() const
{
    const auto sessionID = m_model->reviewDrawingSessionID.get();
    const auto capture = m_model->reviewDrawingCapture.get();
    if (!sessionID || !capture || !m_model->store())
        return std::nullopt;
    return ReviewDrawingPreview::forModel(m_model, *sessionID, *capture);
}

double MainView::sidebarCurve(double fraction)
{
    // The cubic Bézier timing curve through (0, 0), (0.2, 0), (0, 1) and (1, 1). Its x grows
    // strictly with the parameter (dx/dt = 0.6 − 2.4t + 4.8t² has no real root), so bisection
    // finds the parameter of `fraction`.
    if (fraction <= 0)
        return 0;
    if (fraction >= 1)
        return 1;
    const auto x = [](double t) { return 0.6 * t * (1 - t) * (1 - t) + t * t * t; };
    double low = 0;
    double high = 1;
    for (int step = 0; step < 50; ++step) {
        const double middle = (low + high) / 2;
        (x(middle) < fraction ? low : high) = middle;
    }
    const double t = (low + high) / 2;
    return 3 * t * t - 2 * t * t * t;
}

void MainView::invalidate() const
{
    if (m_invalidate)
        m_invalidate();
}

ui::Element MainView::body() const
{
    auto self = std::const_pointer_cast<MainView>(shared_from_this());
    return ui::component([self](ui::Scope& scope) -> ui::Element {
        // The view's own state lives in this object; this revision marks the place's host when it
        // changes.
        const auto revision = scope.state<std::uint64_t>(0);
        self->m_invalidate = [revision] { revision.set(revision.get() + 1); };

        Render render;
        render.scheme = scope.environment().colorScheme;
        render.selected = self->selected();
        render.detailID = self->detailID(render.selected);
        render.sidebarOpen = self->m_model->sidebarOpen.get();

        // The sidebar's motion: the clock of the system (virtual in tests), none when the
        // application windows reduce motion.
        const auto motion = scope.state(std::make_shared<MainViewSidebarMotion>(
            MainViewSidebarMotion { render.sidebarOpen ? 1.0 : 0.0, render.sidebarOpen ? 1.0 : 0.0 }));
        const auto clock = platform::SystemClock::shared();
        const double now = clock->seconds(platform::ClockKind::uptime);
        auto& sidebar = **motion;
        sidebar.set(render.sidebarOpen ? 1 : 0, now, !scope.environment().reduceMotion);
        render.sidebarProgress = sidebar.value(now);
        const bool moving = sidebar.moving(now);
        scope.task(moving ? "moving" : "resting", [moving, revision, clock]() -> std::function<void()> {
            if (!moving)
                return {};
            auto timeline = std::make_shared<ui::AnimationTimeline>(
                platform::mainExecutor(), mainViewSidebarFrameRate,
                [revision](double) { revision.set(revision.get() + 1); }, clock);
            return [timeline] { timeline->setPaused(true); };
        });

        // Shown with a review: the sidebar closes.
        scope.task("shown", [self, detail = render.detailID]() -> std::function<void()> {
            if (detail)
                self->m_model->sidebarOpen = false;
            return {};
        });
        // The review opens or switches sessions: the sidebar closes and the dictation switch
        // resets; the review closes: the sidebar opens.
        using DetailID = std::optional<platform::UUID>;
        scope.onChange<DetailID>(render.detailID, [self](const DetailID& old, const DetailID& now) {
            if (now && now != old) {
                self->m_model->sidebarOpen = false;
                self->setShowOriginalDictation(false);
            } else if (!now && old) {
                self->m_model->sidebarOpen = true;
            }
        });

        return self->content(render);
    });
}

ui::Element MainView::content(const Render& render) const
{
    std::weak_ptr<MainView> weak = std::const_pointer_cast<MainView>(shared_from_this());
    const PointBinding toggleOrigin {
        [weak] {
            auto self = weak.lock();
            return self ? self->sidebarToggleOrigin() : initialToggleOrigin;
        },
        [weak](platform::GraphicsPoint point) {
            if (auto self = weak.lock())
                self->setSidebarToggleOrigin(point);
        },
    };

    auto window = ui::hstack({ sidebar(render), pane(render) }, ui::VerticalAlignment::center, 0)
                      .padding(windowInset)
                      .frame(ui::Element::Flexible {
                          minimumWidth, ui::infinity, minimumHeight, ui::infinity, ui::alignment::center })
                      .background(NativeTitlebarAlignment { toggleOrigin }.body());

    auto chrome = window.overlay(titleStrip(render), ui::alignment::topLeading)
                      .overlay(toolbar(render), ui::alignment::topLeading)
                      .overlay(sidebarToggle(render), ui::alignment::topLeading)
                      .foregroundColor(Design::color("--text-primary", render.scheme));

    auto withStatus = chrome.overlay(modelStatus(), ui::alignment::bottomTrailing)
                          .overlay(copyToast(), ui::alignment::topTrailing);
    auto withAlert = withStatus.overlay(noticeAlert(render), ui::alignment::center);
    // The preview's overlay is always there, empty while no drawing is open: an overlay that came
    // and went would move everything under it to another place of the tree, rebuilding the review
    // (its zoom back to 1, its clock loaded again at 0) and the web surfaces.
    const auto preview = drawingPreview();
    return withAlert.overlay(
        preview ? preview->body().id("drawingPreview") : ui::Element(), ui::alignment::center);
}

ui::Element MainView::sidebar(const Render& render) const
{
    const bool settings = m_model->showingSettings.get();
    auto model = m_model;
    const SidebarDesignRow sessionsRow { sessionsTitle, "clock.arrow.circlepath", !settings, [model] {
                                            model->showingSettings = false;
                                            model->selection = std::nullopt;
                                        } };
    const SidebarDesignRow settingsRow { settingsTitle, "gearshape", settings, [model] { model->showSettings(); } };
    const double progress = render.sidebarProgress;
    return ui::vstack(
        {
            sessionsRow.body().id("sidebarSessions").padding(ui::EdgeInsets { sessionsRowTopPadding, 0, 0, 0 }),
            ui::spacer(),
            settingsRow.body().id("sidebarSettings").padding(ui::EdgeInsets { 0, 0, settingsRowBottomPadding, 0 }),
        },
        ui::HorizontalAlignment::center, 0)
        .frame(sidebarWidth, std::nullopt)
        .opacity(progress)
        .frame(sidebarWidth * progress, std::nullopt, ui::alignment::leading)
        .clipped(platform::GraphicsContext::Antialias::off)
        .allowsHitTesting(render.sidebarOpen)
        .accessibilityHidden(!render.sidebarOpen)
        .id("sidebar");
}

ui::Element MainView::pane(const Render& render) const
{
    const bool dark = render.scheme == ColorScheme::dark;
    const GraphicsColor grey { paneGrey, paneGrey, paneGrey, paneFillOpacity };
    const GraphicsColor fill = dark ? grey : Design::color("--surface", render.scheme);
    const GraphicsColor border { paneGrey, paneGrey, paneGrey, paneBorderOpacity };

    std::vector<ui::Element> rows;
    if (!m_model->serviceNotice.get().empty())
        rows.push_back(banner(render));
    rows.push_back(paneContent(render));

    // One shape for the fill, the clip and the border: leading corners rounded, trailing corners
    // square. The rounded rectangle runs one radius past the trailing edge, where nothing is drawn,
    // so only its leading corners show.
    const ui::EdgeInsets past { 0, 0, 0, paneCornerRadius };
    const ui::EdgeInsets back { 0, 0, 0, -paneCornerRadius };
    auto shaped = ui::vstack(std::move(rows), ui::HorizontalAlignment::center, 0)
                      .frame(ui::Element::Flexible { std::nullopt, ui::infinity, std::nullopt, ui::infinity,
                          ui::alignment::top })
                      .background(ui::rectangle().fill(fill).id("paneFill"))
                      .padding(past)
                      .clipShape({ platform::GraphicsShape::Kind::roundedRectangle, {}, paneCornerRadius })
                      .padding(back);
    // The border inside the shape: the rounded outline inset by half its width, and the trailing
    // edge the outline's square corners would have drawn.
    auto outline = ui::zstack(
        {
            ui::roundedRectangle(paneCornerRadius - 0.5).stroke(border, 1).padding(0.5).padding(back).clipped(),
            ui::rectangle().fill(border).frame(1, std::nullopt).frame(
                ui::Element::Flexible { std::nullopt, ui::infinity, std::nullopt, ui::infinity, ui::alignment::trailing }),
        })
                       .allowsHitTesting(false)
                       .id("paneBorder");
    auto pane = shaped.overlay(outline);
    // The drag region over web surfaces; on the review screen the toolbar takes its place.
    if (!render.detailID)
        pane = pane.overlay(MainPaneDragRegion {}.body().frame(std::nullopt, paneDragHeight).id("paneDragRegion"),
            ui::alignment::top);
    return pane.id("pane");
}

ui::Element MainView::paneContent(const Render& render) const
{
    if (m_model->showingSettings.get())
        return webSurface(std::nullopt).id("settings").padding(ui::EdgeInsets { settingsTopPadding, 0, 0, 0 });
    if (render.selected && !m_model->showsLiveSession()) {
        SessionDetailView detail;
        detail.model = m_model;
        detail.session = *render.selected;
        detail.playback = m_playback;
        detail.movie = m_movie;
        detail.scheme = render.scheme;
        detail.showOriginalDictation = m_showOriginalDictation;
        return detail.body().id(render.selected->id.uuidString());
    }
    return webSurface("sessions").id("sessions");
}

ui::Element MainView::webSurface(std::optional<std::string> surface) const
{
    return ProductWebView::bound(m_model, std::nullopt, std::move(surface)).body(m_surfaces);
}

} // namespace orvek

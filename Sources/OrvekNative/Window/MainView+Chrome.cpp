// The chrome around the main window's sidebar and pane: the service-notice banner, the title-bar
// strip, the review toolbar, the sidebar toggle, the status surfaces and the notice alert.

#include "OrvekNative/App/AppModel.h"
#include "OrvekNative/Design/Design.h"
#include "OrvekNative/Design/ImmediateTooltip.h"
#include "OrvekNative/Design/MainPaneDragRegion.h"
#include "OrvekNative/Review/SessionDetailToolbar.h"
#include "OrvekNative/Window/MainView.h"
#include "OrvekNative/Window/MainViewRender.h"
#include "Platform/UI/AlertPresenter.h"
#include "Platform/UI/KeyShortcut.h"
#include "Platform/UI/Panel.h"

#include <utility>

namespace orvek {

namespace ui = platform::ui;
using platform::GraphicsColor;
using Weight = platform::GraphicsFont::Weight;

namespace {

// A plain bordered push button of the banner and the alert: its title, a rounded face in the
// scheme's surface colour and outline, dimmed while disabled.
ui::Element mainViewButton(const std::string& title, ui::ColorScheme scheme, std::function<void()> action)
{
    const GraphicsColor face = Design::color("--button-outline-bg", scheme);
    const GraphicsColor outline = Design::color("--button-outline-border", scheme);
    const GraphicsColor ink = Design::color("--text-primary", scheme);
    const GraphicsColor dimmed = Design::color("--text-tertiary", scheme);
    return ui::button(
        [title, face, outline, ink, dimmed](const ui::ButtonConfiguration& configuration) {
            return ui::text(title, Design::font(13, Weight::regular))
                .foregroundColor(configuration.enabled ? ink : dimmed)
                .padding(ui::EdgeInsets { 4, 12, 4, 12 })
                .background(ui::zstack({ ui::roundedRectangle(6).fill(face), ui::roundedRectangle(6).stroke(outline, 1) }));
        },
        std::move(action))
        .accessibilityLabel(title);
}

// The notice alert's place in the tree when an alert presenter shows it: presents the alert on the
// panel the view is in (once it is in one), replaces it when the alert changes, and closes it
// when the view leaves its panel or the tree. Draws nothing and takes no hits.
class MainViewNoticeAlertAnchor final : public platform::View {
public:
    MainViewNoticeAlertAnchor(
        std::shared_ptr<platform::AlertPresenter> alerts, platform::Alert alert, std::function<void()> dismiss)
        : View(platform::GraphicsRect {})
        , m_alerts(std::move(alerts))
        , m_alert(std::move(alert))
        , m_dismiss(std::move(dismiss))
    {
        setTakesNoHits(true);
    }
    ~MainViewNoticeAlertAnchor() override { end(); }

    void show(const platform::Alert& alert)
    {
        if (alert == m_alert)
            return;
        end();
        m_alert = alert;
        m_answered = false;
        present();
    }

    void end()
    {
        if (const auto token = std::exchange(m_token, 0))
            m_alerts->close(token);
        m_panel.reset();
    }

    void viewDidMoveToWindow() override
    {
        View::viewDidMoveToWindow();
        present();
    }

private:
    void present()
    {
        auto panel = window();
        if (m_token && panel != m_panel.lock())
            end();
        // One alert per message: none again after the user answered it (until the message changes).
        if (!panel || m_token || m_answered)
            return;
        m_panel = panel;
        std::weak_ptr<MainViewNoticeAlertAnchor> weak
            = std::static_pointer_cast<MainViewNoticeAlertAnchor>(shared_from_this());
        m_token = m_alerts->present(panel, m_alert, [weak, dismiss = m_dismiss](std::optional<std::size_t>) {
            if (auto anchor = weak.lock()) {
                anchor->m_token = 0;
                anchor->m_answered = true;
            }
            // "OK" and every other way out of the alert dismiss it.
            dismiss();
        });
    }

    std::shared_ptr<platform::AlertPresenter> m_alerts;
    platform::Alert m_alert;
    std::function<void()> m_dismiss;
    platform::AlertPresenter::Token m_token = 0;
    std::weak_ptr<platform::Panel> m_panel;
    bool m_answered = false;
};

} // namespace

ui::Element MainView::banner(const Render& render) const
{
    const bool required = m_model->updateRequired.get();
    std::vector<ui::Element> row;
    row.push_back(ui::vstack(
        {
            ui::text(required ? updateRequiredTitle : appUpdateTitle, Design::font(14, Weight::medium)).id("bannerTitle"),
            ui::text(m_model->serviceNotice.get(), Design::font(13, Weight::light)).id("bannerMessage"),
        },
        ui::HorizontalAlignment::leading, bannerSpacing));
    row.push_back(ui::spacer());
    auto model = m_model;
    if (m_model->updatesConfigured.get()) {
        const bool disabled = m_model->recording.get() || m_model->busy.get() || !m_model->movieTasks.empty();
        row.push_back(mainViewButton(required ? updateNowButton : updateButton, render.scheme,
            [model] { model->checkForUpdates(); })
                          .disabled(disabled)
                          .id("bannerUpdate"));
    }
    if (m_model->updateDownloadAvailable.get()) {
        row.push_back(mainViewButton(downloadUpdateButton, render.scheme, [model] { model->openUpdateDownload(); })
                          .id("bannerDownload"));
    }
    return ui::hstack(std::move(row), ui::VerticalAlignment::center)
        .padding(bannerPadding)
        .background(ui::color(Design::color("--surface", render.scheme)))
        .id("banner");
}

ui::Element MainView::titleStrip(const Render& render) const
{
    auto strip = ui::hstack(
        {
            ui::color({ 0, 0, 0, 0 }).frame(m_toggleOrigin.x + toggleSize, std::nullopt).allowsHitTesting(false),
            MainPaneDragRegion {}.body(),
        },
        ui::VerticalAlignment::center, 0);
    // While the sidebar is open beside the list or the settings the strip covers only the
    // sidebar, without fill; otherwise it spans the window with its dark fill and separator.
    if (render.sidebarOpen && !render.detailID)
        return strip.frame(sidebarWidth, stripHeight, ui::alignment::leading)
            .id("titleStrip")
            .padding(ui::EdgeInsets { 1, 0, 0, 0 });
    // In the light scheme the strip is light like the window under it (the dark grey would hide
    // the sidebar toggle's dark glyph), with a separator that shows on light.
    const bool dark = render.scheme == ColorScheme::dark;
    const GraphicsColor fill
        = dark ? GraphicsColor { stripGrey, stripGrey, stripGrey, stripOpacity } : Design::color("--surface", render.scheme);
    const GraphicsColor separator = dark ? GraphicsColor { paneGrey, paneGrey, paneGrey, stripSeparatorOpacity }
                                         : Design::color("--stroke-default", render.scheme);
    return strip.frame(ui::Element::Flexible { std::nullopt, ui::infinity, stripHeight, stripHeight, ui::alignment::leading })
        .background(ui::color(fill).id("titleStripFill"))
        .overlay(ui::rectangle().fill(separator).frame(std::nullopt, 1).allowsHitTesting(false).id("titleStripSeparator"),
            ui::alignment::bottom)
        .id("titleStrip")
        .padding(ui::EdgeInsets { 1, 0, 0, 0 });
}

ui::Element MainView::toolbar(const Render& render) const
{
    if (!render.selected || !render.detailID)
        return {};
    std::weak_ptr<MainView> weak = std::const_pointer_cast<MainView>(shared_from_this());
    SessionDetailToolbar bar;
    bar.model = m_model;
    bar.session = *render.selected;
    bar.playback = m_playback;
    bar.movie = m_movie;
    bar.showOriginalDictation = m_showOriginalDictation;
    bar.setShowOriginalDictation = [weak](bool show) {
        if (auto view = weak.lock())
            view->setShowOriginalDictation(show);
    };
    bar.backOrigin = { m_toggleOrigin.x + backOffsetX, m_toggleOrigin.y + backOffsetY };
    return bar.body().id("toolbar").padding(ui::EdgeInsets { 1, 0, 0, 0 });
}

ui::Element MainView::sidebarToggle(const Render& render) const
{
    return immediateHelp(webSurface("sidebarToggle").frame(toggleSize, toggleSize),
        render.sidebarOpen ? hideSidebarHelp : showSidebarHelp)
        .id("sidebarToggle")
        .offset(m_toggleOrigin.x, m_toggleOrigin.y);
}

ui::Element MainView::modelStatus() const
{
    if (!m_model->modelLoading.get() && m_model->modelError.get().empty())
        return {};
    return webSurface("modelStatus").frame(modelStatusSize.width, modelStatusSize.height).id("modelStatus");
}

ui::Element MainView::copyToast() const
{
    if (m_model->copyToast.get().empty())
        return {};
    return webSurface("copyToast")
        .frame(copyToastSize.width, copyToastSize.height)
        .id("copyToast")
        .padding(ui::EdgeInsets { copyToastTopPadding, 0, 0, 0 });
}

ui::Element MainView::noticeAlert(const Render& render) const
{
    if (!noticePresented())
        return {};
    std::weak_ptr<MainView> weak = std::const_pointer_cast<MainView>(shared_from_this());
    auto dismiss = [weak] {
        if (auto view = weak.lock())
            view->dismissNotice();
    };
    // A modal card over a dimmed window: the layer beneath takes every click, so nothing behind
    // the alert reacts while it shows.
    auto card = ui::vstack(
        {
            ui::text(m_noticeTitle, Design::font(14, Weight::semibold)).id("noticeTitle"),
            ui::text(m_model->noticeMessage.get(), Design::font(13, Weight::regular))
                .lineLimit(std::nullopt)
                .multilineTextAlignment(platform::TextStyle::Alignment::center)
                .id("noticeMessage"),
            mainViewButton(okButton, render.scheme, dismiss)
                .keyboardShortcut(ui::KeyShortcut::defaultAction())
                .keyboardShortcut(ui::KeyShortcut::cancelAction())
                .id("noticeOK"),
        },
        ui::HorizontalAlignment::center, 12)
                    .padding(20)
                    .frame(280, std::nullopt)
                    .background(ui::roundedRectangle(12).fill(Design::color("--surface-elevated", render.scheme)));
    std::vector<ui::Element> layers { ui::color({ 0, 0, 0, 0.35 }).onTapGesture([] { }), card };
    if (!m_alerts)
        return ui::zstack(std::move(layers)).id("noticeAlert");

    // The presenter shows the alert; the node stays for finding and pressing, drawn transparent.
    const platform::Alert alert { m_noticeTitle, m_model->noticeMessage.get(), { okButton } };
    auto alerts = m_alerts;
    layers.push_back(ui::hostedView(
        [alerts, alert, dismiss]() -> std::shared_ptr<platform::View> {
            return std::make_shared<MainViewNoticeAlertAnchor>(alerts, alert, dismiss);
        },
        [alert](platform::View& view) { static_cast<MainViewNoticeAlertAnchor&>(view).show(alert); },
        [](platform::View& view) { static_cast<MainViewNoticeAlertAnchor&>(view).end(); }));
    return ui::zstack(std::move(layers)).opacity(0).id("noticeAlert");
}

} // namespace orvek

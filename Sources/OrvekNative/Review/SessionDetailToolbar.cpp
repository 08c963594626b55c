/*
 * Builds the review screen's top strip from the session and callbacks its owner passes in, and
 * carries out its actions on the shared model, clock and movie window. body() only looks up the
 * colour scheme and hands it to content(), which lays out title, menu, Copy and back button. The
 * actions run later than the rendering, so their closures hold copies of the toolbar or of the
 * shared pointers, and each checks its pointers before use.
 */
#include "OrvekNative/Review/SessionDetailToolbar.h"

#include "OrvekNative/App/AppModel.h"
#include "OrvekNative/Design/AppButton.h"
#include "OrvekNative/Design/Design.h"
#include "OrvekNative/Design/ImmediateTooltip.h"
#include "OrvekNative/Review/ReviewIcons.h"
#include "Platform/Files/FileURL.h"
#include "Platform/Time/DateFormatter.h"
#include "Platform/UI/Scope.h"
#include "Platform/Workspace/Workspace.h"

namespace orvek {

namespace ui = platform::ui;

void showReviewResultFolder(AppModel& model, const platform::UUID& sessionID)
{
    if (!model.store() || !model.workspace)
        return;
    (void)model.workspace->openURL(platform::fileURL(model.store()->resultDirectory(sessionID)));
}

std::string SessionDetailToolbar::dateTitle(
    platform::Date date, const platform::TimeZone& zone, const std::optional<std::string>& localeIdentifier)
{
    // Month written out, day, year, the locale's 12- or 24-hour hour (with its day period), minute.
    // Making the formatter (ICU's pattern generator) costs far more than formatting, and the title
    // is made on every rebuild of the window: the one for the last locale and zone is kept.
    struct Kept {
        std::optional<std::string> localeIdentifier;
        platform::TimeZone zone;
        platform::DateFormatter formatter;
    };
    // One formatter per thread, so no lock is needed.
    thread_local std::optional<Kept> kept;
    if (!kept || kept->localeIdentifier != localeIdentifier || !(kept->zone == zone)) {
        // The old formatter is released before the new one is made; if making it throws, nothing
        // is kept and the next call tries again.
        kept.reset();
        kept.emplace(Kept { localeIdentifier, zone,
            platform::DateFormatter(platform::DateFormatter::Skeleton { "MMMMdyjmm", localeIdentifier, zone }) });
    }
    return kept->formatter.string(date);
}

std::vector<platform::MenuItem> SessionDetailToolbar::menuItems() const
{
    std::vector<platform::MenuItem> items;
    const auto ai = session.validAI();
    if (ai && ai->passages) {
        // The item's text and its action use the same captured value, so choosing it sets the
        // opposite of what was showing when the menu was built.
        const bool original = showOriginalDictation;
        auto set = setShowOriginalDictation;
        items.push_back({ original ? "Show cleaned dictation" : "Show original dictation", [set, original] {
                             if (set)
                                 set(!original);
                         } });
    }
    auto model = this->model;
    const auto id = session.id;
    items.push_back({ "Show in Finder", [model, id] {
                         if (model)
                             showReviewResultFolder(*model, id);
                     } });
    items.push_back(platform::MenuItem::divider());
    auto self = *this;
    // The busy state is read when the menu is built. Without a model the item stays enabled, and
    // choosing it just pauses the clock and closes the movie window.
    items.push_back({ "Delete session", [self] { self.deleteSession(); }, !(model && model->busy.get()),
        platform::MenuItem::Role::destructive });
    return items;
}

// Pauses before clearing the selection. Unlike deleteSession(), it leaves the original-movie
// window alone.
void SessionDetailToolbar::goBack() const
{
    if (playback)
        playback->pause();
    if (model)
        model->selection = std::nullopt;
}

// The clock and the movie window are stopped first, so that neither is still playing the session
// when the model starts to delete it. Both steps happen even if the model then refuses.
void SessionDetailToolbar::deleteSession() const
{
    if (playback)
        playback->pause();
    if (movie)
        movie->close();
    if (model)
        model->delete_(session);
}

platform::GraphicsColor SessionDetailToolbar::titleColorFor(ui::ColorScheme scheme)
{
    return scheme == ui::ColorScheme::dark ? titleColor : Design::color("--text-primary", scheme);
}

platform::GraphicsColor SessionDetailToolbar::copyBackgroundFor(ui::ColorScheme scheme)
{
    return scheme == ui::ColorScheme::dark ? copyBackground : copyBackground.withAlpha(1);
}

ui::Element SessionDetailToolbar::body() const
{
    return ui::component([self = *this](ui::Scope& scope) { return self.content(scope.environment().colorScheme); });
}

// Takes the scheme as a parameter, so the toolbar can be built for either scheme without a scope.
ui::Element SessionDetailToolbar::content(ui::ColorScheme scheme) const
{
    // The padding is equal on both sides to keep the title truly centred, and wide enough to clear
    // the controls: 24 trailing + 79 Copy + 12 gap + 24 menu = 139, below 180. Widening the
    // controls past that would let a long date run under them.
    const ui::Element title
        = ui::text(dateTitle(session.createdAt, platform::TimeZone::current()),
            Design::font(16, platform::GraphicsFont::Weight::regular))
              .foregroundColor(titleColorFor(scheme))
              .lineLimit(1)
              .id("toolbar-title")
              .padding(ui::EdgeInsets { 0, titlePadding, 0, titlePadding })
              .allowsHitTesting(false);

    const ui::Element more = immediateHelp(
        ui::menu([](const ui::ButtonConfiguration&) { return ReviewAsset { "layout-more", 24 }.body(); }, menuItems())
            .foregroundColor(moreColor)
            .frame(24, 24)
            .accessibilityLabel("More actions")
            .id("toolbar-more"),
        "More actions");

    AppButton copy;
    copy.title = "Copy";
    copy.kind = AppButton::Kind::outline;
    copy.width = 79;
    copy.height = 33;
    copy.fontSize = 13;
    copy.horizontalPadding = 12;
    copy.leadingIcon = "copy";
    copy.leadingAsset = "layout-copy";
    copy.leadingIconSize = 18;
    copy.foreground = copyForeground;
    copy.background = copyBackgroundFor(scheme);
    auto model = this->model;
    const Session session = this->session;
    copy.action = [model, session] {
        if (model)
            (void)model->copy(session, true);
    };
    const ui::Element copyButton = immediateHelp(copy.body(), "Copy result");

    // The spacer takes the free width and so pushes the menu and the Copy button to the right
    // edge.
    const ui::Element controls
        = ui::hstack({ ui::spacer(), ui::hstack({ more, copyButton }, ui::VerticalAlignment::center, 12) },
            ui::VerticalAlignment::center, 12)
              .padding(ui::EdgeInsets { 0, 0, 0, trailingPadding });

    auto self = *this;
    ReviewIcon back;
    back.symbol = "arrow.left";
    back.assetName = "layout-back";
    back.label = "Back to sessions";
    back.size = 24;
    back.action = [self] { self.goBack(); };

    // The back button is an overlay, so backOrigin moves it without shifting the title or the
    // controls or changing the strip's height.
    return ui::zstack({ title, controls })
        .frame(ui::Element::Flexible { .maxWidth = ui::infinity })
        .frame(std::nullopt, height)
        .overlay(back.body().frame(backSize, backSize).offset(backOrigin.x, backOrigin.y).id("toolbar-back"),
            ui::alignment::topLeading);
}

} // namespace orvek

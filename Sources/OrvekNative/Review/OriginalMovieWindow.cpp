/*
 * Shows a session's recorded movie in a panel of its own and turns the frame on screen into a
 * highlight. The window makes the player and the panel, then gives the content its own copies of
 * the player, factory and clock, so the content needs no pointer back to the window. The content
 * shows either the video view or the state of a movie still to be made, and switches once a player
 * exists. Model changes reach it through an observer that asks the current view host to rebuild.
 * Opening starts by closing, so panel, player and host are replaced together.
 */
#include "OrvekNative/Review/OriginalMovieWindow.h"

#include "CaptureCore/Frames/FrameTimeline.h"
#include "CaptureCore/Session/Output.h"
#include "CaptureCore/Session/SessionStore.h"
#include "OrvekNative/App/AppModel.h"
#include "OrvekNative/Design/AppButton.h"
#include "OrvekNative/Design/Design.h"
#include "OrvekNative/Design/DesignSymbol.h"
#include "OrvekNative/Design/ImmediateTooltip.h"
#include "Platform/Async/Asio.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/Timer.h"
#include "Platform/Movie/MoviePlayerFFmpeg.h"
#include "Platform/UI/Material.h"
#include "Platform/UI/Panel.h"
#include "Platform/UI/Scope.h"
#include "Platform/UI/ViewHost.h"

#include <algorithm>
#include <cmath>

namespace orvek {

namespace ui = platform::ui;

namespace {

// The panel of the original recording: tells its window when the user closes it.
class OriginalMoviePanel final : public platform::Panel {
public:
    using Panel::Panel;

    // OriginalMovieWindow::close() empties this before closing the panel, so only a close that did
    // not start there is reported back.
    std::function<void()> willClose;

    void close() override
    {
        // A repeated close() on a closed panel reports nothing. The callback runs before the base
        // class closes, so the window's handler still sees an open panel.
        if (!isClosed() && willClose)
            willClose();
        Panel::close();
    }
};

// Digits of equal width keep the running time label from shifting the controls beside it as it
// counts.
DesignFont originalMovieFont(double size, platform::GraphicsFont::Weight weight, bool monospacedDigits = false)
{
    auto font = Design::font(size, weight);
    font.monospacedDigits = monospacedDigits;
    return font;
}

// Holds only the look the panel's buttons share; the caller sets the action and the disabled or
// loading state on the returned value.
AppButton originalMovieButton(std::string title, AppButton::Kind kind)
{
    AppButton button;
    button.title = std::move(title);
    button.kind = kind;
    button.height = 38;
    button.fontSize = 14;
    button.fontWeight = platform::GraphicsFont::Weight::regular;
    button.horizontalPadding = 16;
    button.leadingIconSize = 18;
    return button;
}

// The scrubber: a track with a knob at the playhead's share of the movie; a press or drag moves
// the playhead under the pointer.
ui::Element originalMovieScrubber(const std::shared_ptr<platform::MoviePlayer>& player, std::function<void()> changed)
{
    const double duration = player->duration();
    // A movie without a duration puts the knob at the start instead of dividing by zero.
    const double fraction = duration > 0 ? player->currentTime() / duration : 0;
    // The drag handler holds the player weakly, so a scrubber still on screen does not keep a
    // dropped player alive.
    std::weak_ptr<platform::MoviePlayer> weak = player;
    return ui::geometryReader([fraction, weak, changed](const ui::GeometryProxy& geometry) -> ui::Element {
        const double width = geometry.size().width;
        const double knob = 12;
        // The knob's left edge travels over the width less the knob: at width 212 and a quarter of
        // the movie, 0.25 * 200 = 50. The finite check comes before the clamp because std::clamp
        // lets NaN through.
        const double knobX = std::clamp(std::isfinite(fraction) ? fraction : 0.0, 0.0, 1.0) * std::max(width - knob, 0.0);
        auto track = ui::capsule().fill({ 0.5, 0.5, 0.5, 0.35 }).frame(std::nullopt, 4);
        auto thumb = ui::circle().fill({ 1, 1, 1, 1 }).stroke({ 0, 0, 0, 0.2 }, 0.5).frame(knob, knob).offset(knobX, 0);
        auto move = [weak, width, knob, changed](const ui::DragValue& value) {
            auto player = weak.lock();
            if (!player)
                return;
            // At least 1, since this is a divisor and the track may be no wider than the knob.
            const double usable = std::max(width - knob, 1.0);
            // The reverse of the knob's placement, with half a knob taken off so that its centre
            // lands under the pointer. At width 212, a press at x = 56 gives (56 - 6) / 200 =
            // 0.25, which is 15 s in a 60 s movie. Presses beyond the ends clamp to the start or
            // the end.
            player->seek(std::clamp((value.location.x - knob / 2) / usable, 0.0, 1.0) * player->duration());
            // While the movie is paused the timer asks for no redraw, so a seek has to ask for its
            // own or the knob and the picture would stay where they were.
            if (changed)
                changed();
        };
        return ui::zstack({ track, thumb }, ui::alignment::center)
            .frame(ui::Element::Flexible { .maxWidth = ui::infinity,
                .alignment = { ui::HorizontalAlignment::leading, ui::VerticalAlignment::center } })
            .onDrag(move);
    })
        .frame(ui::Element::Flexible { .minWidth = 60, .maxWidth = ui::infinity })
        .frame(std::nullopt, 20)
        .accessibilityAdjustable()
        .accessibilityLabel("Movie position")
        .id("scrubber");
}

} // namespace

ui::Element OriginalVideoView::body() const
{
    // The component's closure can run after this view is gone (the content builds it as a local),
    // so it captures a copy and not `this`.
    const OriginalVideoView view = *this;
    return ui::component([view](ui::Scope& scope) -> ui::Element {
        // The number itself is not shown; changing it is what asks for a rebuild, which then reads
        // picture, time and play state from the player again.
        auto revision = scope.state<int>(0);
        if (!view.player)
            return ui::Element();
        std::weak_ptr<platform::MoviePlayer> weak = view.player;
        const auto refresh = [revision] { revision.set(*revision + 1); };

        // Redraws while the movie plays; the player is paused when the view goes away.
        scope.task(std::to_string(reinterpret_cast<std::uintptr_t>(view.player.get())),
            [weak, refresh, clock = view.clock]() -> std::function<void()> {
                // Shared because the cleanup below is a std::function, which needs copyable
                // captures, and because that capture keeps the timer alive. The interval rounds to
                // 33333333 ns.
                auto timer = std::make_shared<platform::Timer>(platform::Timer::repeating(
                    platform::mainExecutor(),
                    std::chrono::nanoseconds(std::llround(OriginalVideoView::frameInterval * 1e9)),
                    [weak, refresh] {
                        // The timer goes on ticking while the movie is paused, but a still picture
                        // causes no rebuilds.
                        if (auto player = weak.lock(); player && player->isPlaying())
                            refresh();
                    },
                    clock));
                return [timer, weak] {
                    timer->cancel();
                    if (auto player = weak.lock())
                        player->pause();
                };
            });

        const bool playing = view.player->isPlaying();
        // Without a picture the element is empty and the black background fills the area.
        auto picture = view.player->currentImage();
        auto movie = (picture ? ui::image(picture).resizable() : ui::Element())
                         .frame(ui::Element::Flexible { .maxWidth = ui::infinity, .maxHeight = ui::infinity })
                         .background(ui::color({ 0, 0, 0, 1 }))
                         .id("picture");
        auto playButton = ui::button(
            [playing](const ui::ButtonConfiguration&) {
                return DesignSymbol { playing ? "pause.fill" : "play.fill", 16 }.body().frame(24, 24);
            },
            [weak, refresh] {
                auto player = weak.lock();
                if (!player)
                    return;
                // Asks the player again instead of using the captured `playing`, which dates from
                // the last rebuild and may no longer hold.
                if (player->isPlaying())
                    player->pause();
                else
                    player->play();
                // After a pause the timer no longer redraws, so this is what changes the symbol
                // and the label.
                refresh();
            })
                              .accessibilityLabel(playing ? "Pause" : "Play")
                              .id("play");
        const double time = view.player->currentTime();
        const std::string position = Output::timestamp(std::isfinite(time) ? time : 0) + " / "
            + Output::timestamp(view.player->duration());
        std::vector<ui::Element> controls { playButton, originalMovieScrubber(view.player, refresh),
            ui::text(position, originalMovieFont(11, platform::GraphicsFont::Weight::regular, true)).id("time") };
        if (view.toggleFullScreen) {
            controls.push_back(ui::button(
                [](const ui::ButtonConfiguration&) {
                    return DesignSymbol { "arrow.up.left.and.arrow.down.right", 14 }.body().frame(24, 24);
                },
                view.toggleFullScreen)
                                   .accessibilityLabel("Full screen")
                                   .id("full-screen"));
        }
        auto row = ui::hstack(std::move(controls), ui::VerticalAlignment::center, 10).padding({ 6, 8, 6, 8 });
        return ui::vstack({ movie, row }, ui::HorizontalAlignment::center, 0);
    });
}

std::optional<std::string> OriginalMovieContent::addToHighlights(
    AppModel& model, const Session& session, platform::MoviePlayer& player, const std::vector<FrameSample>& frames)
{
    // Paused before the time is read, so the position cannot run on past the frame the user chose.
    player.pause();
    const double time = player.currentTime();
    if (!std::isfinite(time))
        return std::nullopt;
    // The movie places each frame at its recording time, so the movie time is session time.
    auto sample = FrameTimeline::frame(time, frames);
    if (!sample)
        return std::nullopt;
    // The interval ends at the next later frame, or at the session's end for the last one. With
    // frames at 0, 4 and 9 s in a 12 s session, the sample at 4 ends at 9 and the sample at 9 ends
    // at 12. The loop stops at the first later frame, so `frames` must be in ascending time order.
    // The strict comparison passes over samples with the same time, which would give an interval
    // of no length.
    double end = session.duration;
    for (const FrameSample& frame : frames) {
        if (frame.time > sample->time) {
            end = frame.time;
            break;
        }
    }
    auto store = model.store();
    KeyframeInterval interval { *sample, end, 1 };
    // The edit goes through the model, which reports whether it was made; that answer decides
    // between the confirmation and the model's own message.
    const bool added = model.editReviewCaptures(
        session.id, [store, interval](const Session& stored) { return store->include(interval, stored.id); });
    if (added)
        return "Frame added at " + Output::timestamp(sample->time);
    return model.message();
}

ui::Element OriginalMovieContent::body() const
{
    const OriginalMovieContent content = *this;
    return ui::component([content](ui::Scope& scope) -> ui::Element {
        const auto scheme = scope.environment().colorScheme;
        // content.player is only the starting value. A player made later is kept in this state,
        // and rebuilds read it from here, as the captured content does not change.
        auto player = scope.state(content.player);
        // Empty until the task below has run, which keeps the add button disabled until then.
        auto frames = scope.state(std::vector<FrameSample> {});
        auto inserted = scope.state(std::string());
        const auto directory = content.model->store()->directory(content.session.id);

        // The frame log, read once when the content is shown; the player pauses when it goes.
        scope.task("frames", [frames, player, directory]() -> std::function<void()> {
            // Filled locally and published once, so the content sees either the whole log or an
            // empty list.
            std::vector<FrameSample> loaded;
            try {
                loaded = FrameTimeline::load(directory);
            } catch (const std::exception&) {
                // Unreadable: nothing to add, the add button stays disabled.
                loaded.clear();
            }
            frames.set(std::move(loaded));
            // Captures the state and not the player in it, so a player made after the panel opened
            // is paused too.
            return [player] {
                if (*player)
                    (*player)->pause();
            };
        });

        // The movie made after the panel opened: shown from its start.
        std::optional<std::string> state;
        // A session without an entry leaves `state` empty, and the text below falls back to
        // `notReady`.
        if (auto found = content.model->movieStates->find(content.session.id); found != content.model->movieStates->end())
            state = found->second;
        scope.onChange<std::optional<std::string>>(state,
            [player, directory, makePlayer = content.makePlayer](const auto&, const auto&) {
                const auto file = directory / OriginalMovieWindow::movieFileName;
                // A changed state does not by itself mean that there is a movie, so the file is
                // checked. A player already in use is kept, so a later state change does not
                // interrupt what is being watched.
                if (*player || !makePlayer || !std::filesystem::exists(file))
                    return;
                try {
                    // Setting the state rebuilds the content, which then takes the video branch
                    // below.
                    player.set(makePlayer(file));
                } catch (const std::exception&) {
                    // Not playable yet: the preparation message stays.
                }
            });

        auto title = ui::text(OriginalMovieContent::title, Design::font(16, platform::GraphicsFont::Weight::regular))
                         .frame(ui::Element::Flexible { .maxWidth = ui::infinity, .alignment = ui::alignment::leading })
                         .id("title");
        std::vector<ui::Element> children { title };
        if (*player) {
            OriginalVideoView video { *player, content.toggleFullScreen, content.clock };
            children.push_back(
                video.body().frame(ui::Element::Flexible { .maxWidth = ui::infinity, .maxHeight = ui::infinity }).id("video"));
            auto add = originalMovieButton(OriginalMovieContent::addTitle, AppButton::Kind::primary);
            add.disabled = frames.get().empty() || content.model->busy.get();
            // The state handles are read at the click, so the action uses the player and frames of
            // that moment.
            add.action = [model = content.model, session = content.session, player, frames, inserted] {
                if (!*player)
                    return;
                // With nothing to add, the line from the previous attempt stays.
                if (auto line = addToHighlights(*model, session, **player, *frames))
                    inserted.set(std::move(*line));
            };
            auto line = ui::text(*inserted, Design::font(12, platform::GraphicsFont::Weight::light))
                            .foregroundColor(Design::color("--text-secondary", scheme))
                            .id("inserted");
            children.push_back(ui::hstack(
                { line, ui::spacer(), immediateHelp(add.body().id("add"), OriginalMovieContent::addHelp) },
                ui::VerticalAlignment::center));
        } else {
            const std::string text = state.value_or(OriginalMovieContent::notReady);
            children.push_back(ui::text(text, Design::font(13, platform::GraphicsFont::Weight::regular))
                                   .foregroundColor(Design::color("--text-secondary", scheme))
                                   .id("state"));
            auto prepare = originalMovieButton(OriginalMovieContent::prepareTitle, AppButton::Kind::tertiary);
            // Loading depends on the exact text of `preparing`; another message, or no state at
            // all, compares unequal and shows the plain button.
            prepare.loading = state == std::optional<std::string>(OriginalMovieContent::preparing);
            prepare.action = [model = content.model, session = content.session] { model->createMovie(session, nullptr); };
            children.push_back(prepare.body().id("prepare"));
        }
        return ui::vstack(std::move(children), ui::HorizontalAlignment::center, 18)
            .padding(24)
            .frame(ui::Element::Flexible { .maxWidth = ui::infinity, .maxHeight = ui::infinity })
            // The surface lies on the panel's own window background, as a titled window has one:
            // alone, the light surface (0.4 opaque) would show the black of an empty window.
            .background(ui::zstack({ ui::material(ui::Material::windowBackground),
                ui::color(Design::color("--surface", scheme)) }));
    });
}

OriginalMovieWindow::OriginalMovieWindow(std::shared_ptr<platform::ApplicationWindows> windows,
    MoviePlayerFactory makePlayer, std::shared_ptr<const platform::Clock> clock,
    std::shared_ptr<platform::AudioHardware> hardware)
    : m_windows(std::move(windows))
    , m_makePlayer(std::move(makePlayer))
    , m_clock(clock ? std::move(clock) : platform::SystemClock::shared())
{
    // The default factory captures the clock and hardware by value and not `this`, because the
    // content gets a copy of it. It uses m_clock, which the initializer list has already replaced
    // with the system clock if none was given.
    if (!m_makePlayer) {
        m_makePlayer = [clock = m_clock, hardware = std::move(hardware)](
                           const std::filesystem::path& path) -> std::shared_ptr<platform::MoviePlayer> {
            return platform::FFmpegMoviePlayer::create(path, clock, hardware);
        };
    }
}

OriginalMovieWindow::~OriginalMovieWindow()
{
    // Also clears the panel's callback, which holds a raw `this`; a panel kept alive elsewhere
    // would otherwise call into a destroyed window.
    close();
}

void OriginalMovieWindow::open(
    const std::shared_ptr<AppModel>& model, const Session& session, double time, platform::ui::ColorScheme scheme)
{
    // Comes first because the members below are overwritten; a panel the user has closed is still
    // referenced here and is let go now.
    close();

    const auto file = model->store()->directory(session.id) / movieFileName;
    if (std::filesystem::exists(file)) {
        try {
            m_player = m_makePlayer(file);
        } catch (const std::exception&) {
            // Not playable: shown as a movie that is not ready.
            m_player.reset();
        }
    }
    // Done before the content is built, so its first picture and time are those of the requested
    // position.
    if (m_player)
        m_player->seek(time);

    auto panel = std::make_shared<OriginalMoviePanel>(
        m_windows, platform::ScreenRect { { 0, 0 }, { width, height } });
    panel->setStyleMask(platform::PanelStyle::titled | platform::PanelStyle::closable | platform::PanelStyle::resizable);
    panel->setTitle(OriginalMovieContent::title);
    panel->setTitleHidden(true);
    panel->setMinSize({ minimumWidth, minimumHeight });
    // The raw `this` stays valid because close(), which the destructor also runs, removes the
    // callback.
    panel->willClose = [this] { windowWillClose(); };

    OriginalMovieContent content;
    content.model = model;
    content.session = session;
    content.player = m_player;
    content.makePlayer = m_makePlayer;
    content.clock = m_clock;
    // The panel holds the host and the host holds the content, so a strong reference here would
    // form a cycle that keeps all three alive.
    std::weak_ptr<platform::Panel> weakPanel = panel;
    content.toggleFullScreen = [weakPanel] {
        if (auto panel = weakPanel.lock())
            panel->zoom();
    };
    auto host = ui::ViewHost::create({ 0, 0, width, height }, [content] { return content.body(); });
    auto environment = host->environment();
    environment.colorScheme = scheme;
    host->setEnvironment(environment);
    // Posting lets the host's jobs run later on the main loop, not in the middle of the call that
    // asked for them.
    host->setScheduler([](std::function<void()> job) { asio::post(platform::mainExecutor(), std::move(job)); });
    panel->setContentView(host);
    *m_host = host;

    // One observer per model, for the panels of every later opening too.
    std::erase_if(m_observedModels, [](const std::weak_ptr<AppModel>& observed) { return observed.expired(); });
    // Opening the same model twice must not add a second observer: none is removed here, so they
    // would pile up with each opening.
    const bool observed = std::any_of(m_observedModels.begin(), m_observedModels.end(),
        [&](const std::weak_ptr<AppModel>& known) { return known.lock() == model; });
    if (!observed) {
        m_observedModels.push_back(model);
        // The observer refers to the slot and not to a host. Each open() puts its new host in the
        // same slot, so one observer serves all later panels; once the window is gone the slot no
        // longer locks and the observer does nothing.
        std::weak_ptr<std::weak_ptr<ui::ViewHost>> slot = m_host;
        model->addObserver([slot] {
            if (auto hostSlot = slot.lock()) {
                if (auto host = hostSlot->lock())
                    host->setNeedsRebuild();
            }
        });
    }

    if (auto* key = m_windows->keyWindow()) {
        panel->setParentPanel(key);
        const auto frame = key->frame();
        // The key panel's middle less half of this panel: with an origin x of 100 and a width of
        // 1200, 100 + 600 - 410 = 290.
        panel->setFrameOrigin({ frame.origin.x + frame.size.width / 2 - width / 2,
            frame.origin.y + frame.size.height / 2 - height / 2 });
    } else if (auto screens = m_windows->layout()->screens(); !screens.empty()) {
        // This local hides the member `visible` inside the branch; the set() further down is
        // outside it and reaches the member.
        const auto visible = screens.front().visibleFrame;
        panel->setFrameOrigin({ visible.origin.x + (visible.size.width - width) / 2,
            visible.origin.y + (visible.size.height - height) / 2 });
    }

    // Stored before `visible` changes, so whoever reacts to that change already finds the panel
    // through window().
    m_window = panel;
    visible.set(true);
    panel->makeKeyAndOrderFront();
}

void OriginalMovieWindow::close()
{
    // The player goes first, so sound and picture stop before the panel is taken down.
    if (m_player) {
        m_player->pause();
        m_player.reset();
    }
    if (m_window) {
        // m_window is emptied before the panel closes, so a nested call to close() finds no panel
        // to close again.
        auto panel = std::exchange(m_window, nullptr);
        // Without this, panel->close() would call windowWillClose() in the middle of this
        // teardown.
        if (auto* movie = dynamic_cast<OriginalMoviePanel*>(panel.get()))
            movie->willClose = nullptr;
        panel->setParentPanel(nullptr);
        panel->close();
    }
    // Empties the weak pointer in the slot but keeps the slot, which the model observers go on
    // using for the next panel.
    m_host->reset();
    // Closing a window that is not shown, as the first open() does, changes nothing and so
    // publishes nothing.
    if (*visible)
        visible.set(false);
}

// Runs inside the panel's own close(), so it must not drop m_window: that could destroy the panel
// while its method is still running.
void OriginalMovieWindow::windowWillClose()
{
    if (m_player)
        m_player->pause();
    visible.set(false);
}

} // namespace orvek

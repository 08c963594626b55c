/*
 * Draws the floating recording strip from the app model's state and sends its presses back to the
 * model. RecordingHUD::body() first registers its state, change observer and tasks, then chooses
 * between an empty canvas, the processing capsule and the control row. New captures flow through
 * the observer, which starts the pop and raises the feedback count; while the pop runs, a timeline
 * keeps writing `tick` and the thumbnail's scale and lift are sampled at the current time. A
 * separate task measures the shown file and stores its size for the thumbnail. Callbacks kept by
 * the controls hold the model weakly and do nothing once it is gone.
 */
#include "OrvekNative/Design/RecordingHUD.h"

#include "OrvekNative/App/AppModel.h"
#include "OrvekNative/App/ModelViewHost.h"
#include "OrvekNative/Design/ActionCapsule.h"
#include "OrvekNative/Design/Design.h"
#include "OrvekNative/Design/ImmediateTooltip.h"
#include "OrvekNative/Review/EvidenceImage.h"
#include "OrvekNative/Shortcuts/HoverControlStyle.h"
#include "OrvekNative/Shortcuts/ShortcutController.h"
#include "Platform/Async/Asio.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/Task.h"
#include "Platform/Images/ImageProperties.h"
#include "Platform/Time/Clock.h"
#include "Platform/UI/Animator.h"
#include "Platform/UI/Scope.h"

#include <algorithm>
#include <set>

namespace orvek {

namespace ui = platform::ui;

namespace {

platform::GraphicsColor recordingHUDGrey(int level, double alpha = 1)
{
    // Maps a level from 0 to 255 onto the 0 to 1 range of the colour components; 51 becomes 0.2 in
    // all three channels.
    return { level / 255.0, level / 255.0, level / 255.0, alpha };
}

// One round control of the row: the widget glyph padded 6 on a grey capsule, outlined in the
// accent while active.
ui::Element recordingHUDControl(const std::string& name, const std::string& label, const std::string& shortcut,
    bool active, std::function<void()> action, bool disabled)
{
    std::optional<platform::GraphicsColor> tint;
    if (active)
        tint = Design::accent();
    const auto outline = active ? Design::accent() : recordingHUDGrey(119);
    auto face = WidgetGlyph { name, 20, tint }
                    .body()
                    .padding(6)
                    .background(ui::capsule().fill(recordingHUDGrey(30, 0.9)))
                    .overlay(ui::capsule().stroke(outline, 0.5).allowsHitTesting(false));
    auto button = HoverControlStyle { 0 }.button([face] { return face; }, std::move(action)).accessibilityLabel(label);
    return immediateHelp(button, label, shortcut).disabled(disabled).id(name);
}

ui::Element recordingHUDBadge(std::int64_t count)
{
    return ui::text(RecordingHUD::badgeText(count), Design::font(9, platform::GraphicsFont::Weight::regular))
        .foregroundColor({ 1, 1, 1, 1 })
        .frame(ui::Element::Flexible { .minWidth = 12, .minHeight = 12 })
        .background(ui::capsule().fill(Design::accent()))
        .overlay(ui::capsule().stroke(recordingHUDGrey(119), 0.5))
        .allowsHitTesting(false)
        .id("badge")
        .offset(1, 0);
}

// The thumbnail slot's content: the cards, the thumbnail button with the beam surface and the
// remove button, popped by `scale` and `lift`.
ui::Element recordingHUDThumbnail(const std::shared_ptr<AppModel>& model, const RecordingHUD& hud,
    const std::filesystem::path& file, platform::GraphicsSize size, double scale, double lift)
{
    // The list must not be empty, since back() is called on it. The caller ensures this by coming
    // here only when thumbnailFile() returned a path, which requires at least one live capture.
    const auto& captures = model->liveCaptures.get();
    const Capture last = captures.back();
    // The newest capture is the thumbnail itself, so it is taken off the count: one capture gives
    // no card, two give one, and three or more give two.
    const int cards = static_cast<int>(std::min<std::size_t>(captures.size() - 1, 2));
    std::vector<ui::Element> pile;
    for (int index = 0; index < cards; ++index) {
        // The farthest card comes first and so lies lowest in the stack. With two cards the shifts
        // are 8 and then 4 points, to the right and up; a single card is shifted by 4.
        const double shift = 4.0 * (cards - index);
        pile.push_back(ui::roundedRectangle(3)
                           .fill(recordingHUDGrey(51))
                           .overlay(ui::roundedRectangle(3).stroke(recordingHUDGrey(119), 0.5))
                           .frame(size.width, size.height)
                           .allowsHitTesting(false)
                           .id("card-" + std::to_string(index))
                           .offset(shift, -shift));
    }

    // Both buttons capture a copy of `last`, so a press acts on the capture that was on show when
    // the button was built, even if the list has since grown.
    const std::weak_ptr<AppModel> weak = model;
    auto beam = ProductWebView::bound(model, std::nullopt, std::string(RecordingHUD::beamSurface))
                    .body(hud.surfaces)
                    .allowsHitTesting(false)
                    .accessibilityHidden()
                    .id("beam");
    // The image's own drag source would take the press of the button around it: here it only shows.
    auto image = EvidenceImage { file, 240, 3 }
                     .body()
                     .allowsHitTesting(false)
                     .frame(size.width, size.height)
                     .background(ui::color({ 0, 0, 0, 1 }))
                     .clipShape({ platform::GraphicsShape::Kind::roundedRectangle, {}, 3 })
                     .overlay(ui::roundedRectangle(3).stroke(recordingHUDGrey(238, 0.15), 1).allowsHitTesting(false))
                     .overlay(beam);
    auto thumbnail = HoverControlStyle { 0 }
                         .button([image] { return image; },
                             [weak, last] {
                                 if (auto alive = weak.lock())
                                     alive->previewLiveCapture(last);
                             })
                         .accessibilityLabel("Preview screenshots");
    auto remove = HoverControlStyle { 0 }
                      .button([] { return WidgetGlyph { "widget-remove", 18, std::nullopt }.body().padding(3); },
                          [weak, last] {
                              if (auto alive = weak.lock())
                                  alive->removeLiveCapture(last);
                          })
                      .accessibilityLabel("Remove screenshot from result");
    pile.push_back(immediateHelp(thumbnail, "Preview screenshots").id("thumbnail"));
    return ui::zstack(std::move(pile))
        .frame(size.width, size.height)
        .overlay(immediateHelp(remove, "Remove screenshot").disabled(model->busy.get()).id("remove"),
            ui::alignment::topLeading)
        .scaleEffect(scale, { 0.5, 1 })
        .id("pile")
        .offset(0, -lift);
}

} // namespace

platform::GraphicsSize RecordingHUDLayout::thumbnailSize(const std::filesystem::path& url)
{
    const platform::GraphicsSize fallback { fallbackSide, fallbackSide };
    const auto properties = platform::images::properties(url);
    if (!properties)
        return fallback;
    double width = properties->width;
    double height = properties->height;
    // Orientations 5 to 8 show the stored pixels turned by a quarter.
    if (properties->orientation && static_cast<int>(*properties->orientation) > 4)
        std::swap(width, height);
    // Written as a negated test so that zero, negative and NaN sizes all take the fallback before
    // the divisions below.
    if (!(width > 0 && height > 0))
        return fallback;
    // The smaller ratio makes both sides fit. A 2000 × 500 image gets min(0.12, 0.0535) and
    // becomes 107 × 26.75; an upright 1080 × 1920 one gets 0.03125 and becomes 33.75 × 60. Small
    // images are enlarged: 10 × 10 becomes 60 × 60.
    const double scale = std::min(slotHeight / height, slotWidth / width);
    return { width * scale, height * scale };
}

std::optional<std::filesystem::path> RecordingHUD::thumbnailFile(const AppModel& model)
{
    const auto& captures = model.liveCaptures.get();
    if (captures.empty() || !model.active || !model.store())
        return std::nullopt;
    // The path is put together without looking at the disk, so the file may not exist;
    // thumbnailSize() then falls back to its square.
    return model.store()->root() / model.active->id.uuidString() / captures.back().filename;
}

std::string RecordingHUD::badgeText(std::int64_t count)
{
    return count < 100 ? std::to_string(count) : "99+";
}

ui::Element RecordingHUD::body() const
{
    return ui::component([hud = *this](ui::Scope& scope) -> ui::Element {
        using Pop = ui::PhaseSequence<bool>;
        // This strong reference keeps the model alive for one evaluation. Closures that outlast it
        // must capture `weak` instead, or the HUD would keep its own owner alive.
        auto model = hud.model.lock();
        const auto clock = platform::SystemClock::shared();
        const bool reduceMotion = scope.environment().reduceMotion;

        // Every evaluation asks for the same states, tasks and observers in the same order.
        auto feedback = scope.state<int>(0);
        auto size = scope.state<platform::GraphicsSize>({ RecordingHUDLayout::fallbackSide, RecordingHUDLayout::fallbackSide });
        // The sequence sits behind a shared pointer so that the observer can trigger the very
        // object that later evaluations sample.
        auto pop = scope.state(std::make_shared<Pop>(
            std::vector<bool> { false, true, false }, [](const bool&) { return ui::Animation::easeInOut(popDuration); }));
        // Nothing reads this value; setting it serves to have the body evaluated again at a new
        // time while the pop runs.
        auto tick = scope.state<double>(0);

        std::vector<platform::UUID> ids;
        std::optional<std::filesystem::path> file;
        if (model) {
            for (const auto& capture : model->liveCaptures.get())
                ids.push_back(capture.id);
            file = thumbnailFile(*model);
        }
        scope.onChange<std::vector<platform::UUID>>(ids,
            [feedback, pop, clock, reduceMotion, report = hud.onCaptureFeedback](
                const std::vector<platform::UUID>& old, const std::vector<platform::UUID>& now) {
                // Membership is compared, not length or order. Going from A, B to A, C raises the
                // count once; removing B or swapping the two leaves it alone.
                const std::set<platform::UUID> before(old.begin(), old.end());
                if (std::none_of(now.begin(), now.end(), [&](const auto& id) { return !before.contains(id); }))
                    return;
                // The sequence is triggered before the state is set, so the evaluation caused by
                // the new count already finds the pop running and can start its timeline.
                const int raised = *feedback + 1;
                (**pop).trigger(clock->seconds(platform::ClockKind::uptime), !reduceMotion);
                feedback.set(raised);
                if (report)
                    report(raised);
            });

        // The size of the shown file, read on the main loop after the body; a later file cancels it.
        scope.task(file ? file->string() : std::string(), [file, size]() -> std::function<void()> {
            if (!file)
                return [] { };
            // The flag is shared between the posted handler and the cleanup. If the file changes
            // before the handler runs, the handler sees the flag and cannot store the old file's
            // size over the newer one.
            auto cancelled = std::make_shared<bool>(false);
            asio::post(platform::mainExecutor(), [file = *file, size, cancelled] {
                if (!*cancelled)
                    size.set(RecordingHUDLayout::thumbnailSize(file));
            });
            return [cancelled] { *cancelled = true; };
        });

        const double now = clock->seconds(platform::ClockKind::uptime);
        const bool popping = (**pop).isRunning(now);
        // The task's key changes only between "popping" and "resting", so a second trigger during
        // a pop keeps the current timeline. The first evaluation after the pop has ended changes
        // the key, and the cleanup drops the timeline.
        scope.task(popping ? "popping" : "resting", [popping, tick, clock]() -> std::function<void()> {
            if (!popping)
                return [] { };
            auto timeline = std::make_shared<ui::AnimationTimeline>(
                platform::mainExecutor(), popFrameRate, [tick](double uptime) { tick.set(uptime); }, clock);
            return [timeline]() mutable { timeline.reset(); };
        });

        // The early returns start here, after all states, tasks and observers have been requested;
        // moving one above them would break the fixed order the scope relies on.
        auto canvas = ui::color({ 0, 0, 0, 0 }).frame(width, height);
        if (!model)
            return ui::zstack({ canvas }, ui::alignment::topLeading).colorScheme(ui::ColorScheme::dark);

        const bool busy = model->busy.get();
        // A start in progress keeps the row on show even while the model is busy: the draw and
        // screenshot controls are disabled then, but the capsule is not marked busy.
        const bool starting = model->recordingPresentationID->has_value();
        if (busy && !model->recording.get() && !starting) {
            return ui::zstack({ canvas,
                                  ProcessingCapsule { model->phase.get() }
                                      .body()
                                      .frame(400, 60, ui::alignment::bottom)
                                      .id("processing")
                                      .offset(16, 16) },
                ui::alignment::topLeading)
                .colorScheme(ui::ColorScheme::dark);
        }

        const std::weak_ptr<AppModel> weak = model;
        const auto hint = [&model](std::string_view id) {
            return model->shortcutController ? model->shortcutController->shortcutHint(id) : std::string();
        };
        const bool controlsOff = !model->options().manual || busy;
        const bool drawing = model->drawingActive.get();
        auto draw = recordingHUDControl("widget-draw", drawing ? "Finish drawing" : "Draw on screen", hint("draw"),
            drawing,
            [weak] {
                if (auto alive = weak.lock())
                    alive->captureManual(true);
            },
            controlsOff);

        MeteredActionCapsule capsule;
        capsule.meter = model->microphoneMeter;
        capsule.busy = busy && !starting;
        capsule.stopHint = hint("record");
        // The spawned callable holds the model strongly, so the model still exists when the
        // callable is invoked, even if the panel has gone by then.
        capsule.cancel = [weak] {
            auto alive = weak.lock();
            if (!alive)
                return;
            // Nothing awaits the task: the cancellation runs to its end on its own.
            static_cast<void>(platform::Task<void>::spawn(
                platform::mainExecutor(), [alive]() { return alive->cancelRecording(); }));
        };
        capsule.stop = [weak] {
            if (auto alive = weak.lock())
                alive->toggle();
        };

        auto screenshot = recordingHUDControl("widget-screenshot", "Screenshot", hint("capture"), false,
            [weak] {
                if (auto alive = weak.lock())
                    alive->captureManual(false);
            },
            controlsOff);
        if (model->includedCaptureCount.get() >= 1)
            screenshot = screenshot.overlay(recordingHUDBadge(model->includedCaptureCount.get()), ui::alignment::topTrailing);

        // Without a file the stack stays empty, but its fixed frame still takes up 107 × 60
        // points, so the other controls do not move when the first thumbnail appears.
        std::vector<ui::Element> slot;
        if (file) {
            // Scale and lift use the same `now` as the isRunning() test above, so the drawn pose
            // and the choice of task belong to one instant.
            const double scale = (**pop).valueOf(now, [](const bool& up) { return up ? popScale : 1.0; });
            const double lift = (**pop).valueOf(now, [](const bool& up) { return up ? popLift : 0.0; });
            slot.push_back(recordingHUDThumbnail(model, hud, *file, *size, scale, lift));
        }
        auto thumbnailSlot = ui::zstack(std::move(slot), ui::alignment::bottomLeading)
                                 .frame(RecordingHUDLayout::slotWidth, RecordingHUDLayout::slotHeight, ui::alignment::bottomLeading)
                                 .id("slot");

        auto row = ui::hstack({ draw, capsule.body().id("capsule"), screenshot, thumbnailSlot }, ui::VerticalAlignment::bottom, 12)
                       .fixedSize()
                       .id("row")
                       .offset(62, 16);
        return ui::zstack({ canvas, row }, ui::alignment::topLeading).colorScheme(ui::ColorScheme::dark);
    });
}

std::shared_ptr<ui::ViewHost> RecordingHUD::makeHostView(RecordingHUD hud)
{
    auto view = makeModelViewHost(hud.model.lock(), { 0, 0, width, height }, [hud] { return hud.body(); });
    // The edit is made on a local copy and takes effect through setEnvironment(). The body sets
    // the dark scheme on its elements as well; this covers the environment that the host itself
    // passes in.
    auto environment = view->environment();
    environment.colorScheme = ui::ColorScheme::dark;
    view->setEnvironment(environment);
    return view;
}

} // namespace orvek

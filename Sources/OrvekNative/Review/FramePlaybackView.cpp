/*
 * Plays timed screen frames against a clock, with sound when there is some, and draws the panel
 * around them. FramePlayback holds the playhead; while it plays, tick() works out the position
 * from the moment and place where playing began, and the audio player is made to follow. Changes
 * are reported through onChange, which raises a revision number in the view's state and so has the
 * body evaluated again. The view hands in its inputs at each evaluation, drives tick() from a
 * timer and opens the audio of its directory.
 */
#include "OrvekNative/Review/FramePlaybackView.h"

#include "CaptureCore/Frames/FrameTimeline.h"
#include "CaptureCore/Session/Output.h"
#include "OrvekNative/Design/AppButton.h"
#include "OrvekNative/Design/Design.h"
#include "OrvekNative/Design/DesignSymbol.h"
#include "OrvekNative/Review/EvidenceImage.h"
#include "Platform/Async/Asio.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/Timer.h"
#include "Platform/UI/Scope.h"

#include <algorithm>
#include <cmath>

namespace orvek {

namespace ui = platform::ui;

namespace {

// A player call that may raise (AudioPlayer.h): the clock goes on without the sound.
template <typename Call> void framePlaybackAudioCall(Call call)
{
    // Exceptions not derived from std::exception still pass through.
    try {
        call();
    } catch (const std::exception&) {
    }
}

} // namespace

FramePlayback::FramePlayback(std::shared_ptr<const platform::Clock> clock)
    : m_clock(std::move(clock))
{
}

double FramePlayback::end(const std::vector<FrameSample>& frames, double duration)
{
    // The frames must be in time order, since only the last one is looked at. A duration of 8 with
    // a last frame at 9.5 gives 9.5, unless minimumEnd is larger.
    double result = std::max(duration, minimumEnd);
    if (!frames.empty())
        result = std::max(result, frames.back().time);
    return result;
}

// Sends no notification: body() calls this during each evaluation, and calling changed() here
// would ask for another evaluation every time.
void FramePlayback::setInputs(std::vector<FrameSample> frames, double duration, double audioOffset)
{
    m_frames = std::move(frames);
    m_duration = duration;
    m_audioOffset = audioOffset;
}

void FramePlayback::setAudio(std::shared_ptr<platform::AudioPlayer> audio)
{
    // The former player is stopped before it is let go, so its sound does not run on beside the
    // new one.
    if (m_audio)
        framePlaybackAudioCall([&] { m_audio->stop(); });
    m_audio = std::move(audio);
    if (m_audio)
        (void)m_audio->prepareToPlay();
    changed();
}

std::optional<FrameSample> FramePlayback::frame() const
{
    return FrameTimeline::frame(m_playhead, m_frames);
}

void FramePlayback::togglePlay()
{
    if (m_started) {
        m_started.reset();
        pauseAudio();
    } else {
        // Play pressed at the end starts again from the beginning.
        if (m_playhead >= end())
            m_playhead = 0;
        // These two values anchor the clock for tick(). The sound is not started here; the next
        // tick() does that once the playhead lies within the audio.
        m_playFrom = m_playhead;
        m_started = m_clock->seconds(platform::ClockKind::uptime);
    }
    changed();
}

void FramePlayback::tick()
{
    if (!m_started)
        return;
    const double now = m_clock->seconds(platform::ClockKind::uptime);
    // Computed from the anchors and not by adding up ticks, so late or missed ticks cause no
    // drift. Started at playhead 3.0 and uptime 100.0, a tick at 100.25 gives 3.25.
    m_playhead = std::min(m_playFrom + (now - *m_started), end());
    if (m_audio) {
        // The sound begins m_audioOffset seconds into the timeline: with an offset of 1.5,
        // playhead 4.0 is 2.5 in the audio. Before the offset the position is negative and nothing
        // is started.
        const double position = m_playhead - m_audioOffset;
        // The seek happens only when the player is not playing, so running sound is not
        // interrupted at each tick. A play() that failed is tried again at the next one.
        if (position >= 0 && position < m_audio->duration() && !m_audio->isPlaying()) {
            m_audio->setCurrentTime(position);
            framePlaybackAudioCall([&] { (void)m_audio->play(); });
        }
    }
    // The playhead stays at the end, where togglePlay() recognises it and rewinds.
    if (m_playhead >= end()) {
        m_started.reset();
        pauseAudio();
    }
    changed();
}

void FramePlayback::beginDrag()
{
    // Playing must stop before the playhead is moved by hand, otherwise the next tick() would
    // overwrite the new position from the old anchors. Playback does not resume by itself after
    // the drag.
    if (!m_started)
        return;
    m_started.reset();
    pauseAudio();
    changed();
}

void FramePlayback::setPlayhead(double playhead)
{
    // NaN would pass through std::clamp() unchanged, as its comparisons are all false. Infinity
    // also goes to 0, not to the end.
    m_playhead = std::isfinite(playhead) ? std::clamp(playhead, 0.0, end()) : 0;
    changed();
}

void FramePlayback::disappear()
{
    // No onChange here, as the view is going away. The player is kept, stopped.
    m_started.reset();
    if (m_audio)
        framePlaybackAudioCall([&] { m_audio->stop(); });
}

// Pairs the frame now shown with the end of the keyframe interval that contains it. With intervals
// 0 to 3 and 3 to 7 and a shown frame at 4, the result starts from the frame at 4 and ends at 7.
// Without a shown frame there is no interval.
std::optional<KeyframeInterval> FramePlayback::includedInterval() const
{
    const auto shown = frame();
    if (!shown)
        return std::nullopt;
    const double panelEnd = end();
    double intervalEnd = panelEnd;
    for (const auto& interval : FrameTimeline::keyframes(m_frames, panelEnd)) {
        // The end is exclusive, so a frame exactly on a border belongs to the later interval. If
        // none matches, the end of the whole range stands.
        if (interval.frame.time <= shown->time && shown->time < interval.end) {
            intervalEnd = interval.end;
            break;
        }
    }
    return KeyframeInterval { *shown, intervalEnd, 1 };
}

void FramePlayback::changed()
{
    if (onChange)
        onChange();
}

void FramePlayback::pauseAudio()
{
    if (m_audio)
        framePlaybackAudioCall([&] { m_audio->pause(); });
}

const char* FramePlaybackView::caption(bool hasAudio)
{
    return hasAudio ? "Screen frames sampled about once per second, with your saved audio."
                    : "Screen frames sampled about once per second. Saved audio is unavailable.";
}

namespace {

// The caption font of the panel: the system's small caption size.
DesignFont framePlaybackCaptionFont(bool monospacedDigits)
{
    auto font = Design::font(10, platform::GraphicsFont::Weight::regular);
    font.monospacedDigits = monospacedDigits;
    return font;
}

// The position slider: a track with a knob at the playhead's share of the range; a press or drag
// anywhere on it pauses playback and moves the playhead under the pointer.
ui::Element framePlaybackSlider(const std::shared_ptr<FramePlayback>& playback)
{
    const double fraction = playback->playhead() / playback->end();
    // Weak, so that callbacks left in the element tree do not keep the playback alive.
    std::weak_ptr<FramePlayback> weak = playback;
    return ui::geometryReader([fraction, weak](const ui::GeometryProxy& geometry) -> ui::Element {
        const double width = geometry.size().width;
        const double knob = 12;
        // The knob's left edge travels over the width less the knob: at width 212 and fraction 0.5
        // it sits at 100. The clamp keeps it on the track when new inputs shorten the range below
        // the playhead.
        const double knobX = std::clamp(fraction, 0.0, 1.0) * std::max(width - knob, 0.0);
        auto track = ui::capsule().fill({ 0.5, 0.5, 0.5, 0.35 }).frame(std::nullopt, 4);
        auto thumb = ui::circle().fill({ 1, 1, 1, 1 }).stroke({ 0, 0, 0, 0.2 }, 0.5).frame(knob, knob).offset(knobX, 0);
        auto move = [weak, width, knob](const ui::DragValue& value) {
            auto playback = weak.lock();
            if (!playback)
                return;
            // No translation marks the press itself. A drag that returns to its starting point
            // matches too, but beginDrag() does nothing once playback is paused.
            if (value.translation.width == 0 && value.translation.height == 0)
                playback->beginDrag();
            // The reverse of the knobX calculation, with half a knob taken off so that the knob's
            // centre lies under the pointer. At width 212, x 106 and end 10 this gives 100 / 200 *
            // 10 = 5. The minimum of 1 prevents a division by zero, and setPlayhead() clamps
            // positions outside the track.
            const double usable = std::max(width - knob, 1.0);
            playback->setPlayhead((value.location.x - knob / 2) / usable * playback->end());
        };
        return ui::zstack({ track, thumb }, ui::alignment::center)
            .frame(ui::Element::Flexible { .maxWidth = ui::infinity, .alignment = { ui::HorizontalAlignment::leading, ui::VerticalAlignment::center } })
            .onDrag(move);
    })
        .frame(ui::Element::Flexible { .minWidth = 60, .maxWidth = ui::infinity })
        .frame(std::nullopt, 20)
        .accessibilityAdjustable()
        .accessibilityLabel("Screen recording position")
        .id("position");
}

} // namespace

ui::Element FramePlaybackView::body() const
{
    const FramePlaybackView view = *this;
    return ui::component([view](ui::Scope& scope) -> ui::Element {
        // Its value is not displayed; setting it only brings about a new evaluation.
        auto revision = scope.state<int>(0);
        // Kept at the view's place from its first evaluation on (later initial values are dropped).
        const auto playback = *scope.state(std::make_shared<FramePlayback>(view.clock));
        if (!playback->onChange)
            playback->onChange = [revision] { revision.set(*revision + 1); };
        // The playback outlives single view values, so it is given the current inputs at each
        // evaluation.
        playback->setInputs(view.frames, view.duration, view.audioOffset);
        std::weak_ptr<FramePlayback> weak = playback;

        // The play clock, connected while the view is shown; going away stops playback.
        scope.task("timer", [weak, clock = view.clock]() -> std::function<void()> {
            // The key is constant, so rebuilding the view does not restart the timer. At 50 ms the
            // playhead moves up to 20 times a second.
            auto timer = std::make_shared<platform::Timer>(platform::Timer::repeating(
                platform::mainExecutor(), std::chrono::milliseconds(50),
                [weak] {
                    if (auto playback = weak.lock())
                        playback->tick();
                },
                clock));
            // The cleanup function holds the timer and so keeps it alive while the task lasts.
            return [timer, weak] {
                timer->cancel();
                if (auto playback = weak.lock())
                    playback->disappear();
            };
        });
        scope.task(view.directory.string(), [weak, openAudio = view.openAudio, directory = view.directory]() -> std::function<void()> {
            std::shared_ptr<platform::AudioPlayer> audio;
            if (openAudio) {
                try {
                    audio = openAudio(directory / "audio.caf");
                } catch (const std::exception&) {
                    // Missing or unplayable: the clock runs silently and the caption says so.
                    audio.reset();
                }
            }
            // Also called with null, so that the former directory's player is dropped when the new
            // one has no audio.
            if (auto playback = weak.lock())
                playback->setAudio(std::move(audio));
            // Nothing to undo here: the timer task's cleanup stops the sound.
            return [] { };
        });

        // Both tasks are registered before this early return, so the timer and the audio are set
        // up even while there is no frame to show.
        const auto frame = playback->frame();
        if (!frame)
            return ui::Element();
        const bool playing = playback->isPlaying();
        const bool included = view.includedFiles.contains(frame->file);

        auto playButton = ui::button(
            [playing](const ui::ButtonConfiguration&) {
                return DesignSymbol { playing ? "pause.fill" : "play.fill", 20 }.body().frame(24, 24);
            },
            [weak] {
                if (auto playback = weak.lock())
                    playback->togglePlay();
            })
                              .accessibilityLabel(playing ? "Pause screen recording" : "Play screen recording")
                              .id("play");

        AppButton includeButton;
        includeButton.title = included ? "Included" : "Include frame";
        includeButton.kind = AppButton::Kind::tertiary;
        includeButton.disabled = included;
        includeButton.height = 38;
        includeButton.fontSize = 14;
        includeButton.fontWeight = platform::GraphicsFont::Weight::regular;
        includeButton.horizontalPadding = 16;
        includeButton.leadingIconSize = 18;
        includeButton.action = [weak, include = view.include] {
            auto playback = weak.lock();
            if (!playback || !include)
                return;
            // Read at the press, not when the button was built, so it follows the playhead's
            // position at that moment.
            if (auto interval = playback->includedInterval())
                include(*interval);
        };

        const std::string position = Output::timestamp(playback->playhead()) + " / " + Output::timestamp(playback->end());
        auto row = ui::hstack({ playButton, framePlaybackSlider(playback),
                                  ui::text(position, framePlaybackCaptionFont(true)).id("position-text"),
                                  includeButton.body().id("include") },
            ui::VerticalAlignment::center, spacing);
        // A new frame changes the url and starts a new decode. The former picture stays until that
        // is done, so playback does not flash the placeholder between frames.
        auto image = EvidenceImage { view.directory / frame->file, 1600, 7 }
                         .body()
                         .frame(ui::Element::Flexible { .maxWidth = ui::infinity })
                         .frame(std::nullopt, imageHeight)
                         .id("frame");
        auto note = ui::text(caption(playback->audio() != nullptr), framePlaybackCaptionFont(false))
                        .foregroundColor(EvidenceImage::secondaryColor(scope.environment().colorScheme))
                        .id("caption");
        return ui::vstack({ image, row, note }, ui::HorizontalAlignment::leading, spacing);
    });
}

} // namespace orvek

#pragma once

// Animation of view values on an injected clock.
//
// - Animation: a timing curve (linear, ease-out, ease-in-out) over a duration, optionally delayed
//   and repeated forever (with or without reversing). fraction(elapsed) is the eased progress.
// - AnimatedValue: a number that moves from what it shows toward a new target along an Animation;
//   read it at any time with value(now). A change while animating starts from the value shown then,
//   so motion never jumps.
// - PhaseSequence: phases run through in order on every trigger, each phase change animated with
//   the animation the sequence gives for the phase it enters (the "pop up and settle" of a thumbnail).
//   Reading a value of a phase (valueOf) interpolates between the phase left and the phase entered.
// - AnimationTimeline: a callback at most `maximumRate` times a second while not paused, on an
//   executor and clock; the next tick is scheduled only after the previous one ran.
//
// Reduce motion and offscreen renders: an Animator says whether motion is shown. When it is not
// (the system's reduce-motion setting, or a render with no display that wants the final picture),
// every change lands on its target at once and phase sequences stay at rest.
//
// Times are seconds of the clock's uptime (Animator::now()). Main loop only.

#include "Platform/Async/Forward.h"
#include "Platform/Async/Timer.h"
#include "Platform/Time/Clock.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvek::platform::ui {

struct Animation {
    enum class Curve { linear, easeOut, easeInOut };

    Curve curve = Curve::easeInOut;
    double duration = 0.35; // seconds of one pass
    double delay = 0;
    bool repeatsForever = false;
    bool autoreverses = false; // with repeatsForever: every other pass runs backwards

    [[nodiscard]] static Animation linear(double duration) { return { Curve::linear, duration }; }
    [[nodiscard]] static Animation easeOut(double duration) { return { Curve::easeOut, duration }; }
    [[nodiscard]] static Animation easeInOut(double duration) { return { Curve::easeInOut, duration }; }
    [[nodiscard]] Animation delayed(double seconds) const;
    [[nodiscard]] Animation repeatForever(bool reverses = true) const;

    // The eased progress (0...1) `elapsed` seconds after the start: 0 during the delay, 1 once a
    // single pass ended; a repeating animation keeps cycling.
    [[nodiscard]] double fraction(double elapsed) const;
    // Whether a single-pass animation has ended (never for a repeating one).
    [[nodiscard]] bool isFinished(double elapsed) const;

    bool operator==(const Animation&) const = default;
};

// The clock animations read, and whether motion is shown at all.
class Animator {
public:
    explicit Animator(std::shared_ptr<const Clock> clock = SystemClock::shared());

    [[nodiscard]] double now() const;
    const std::shared_ptr<const Clock>& clock() const { return m_clock; }

    // The system's reduce-motion setting.
    bool reducesMotion() const { return m_reducesMotion; }
    void setReducesMotion(bool reduces) { m_reducesMotion = reduces; }
    // An offscreen render: pictures show final values.
    bool isOffscreen() const { return m_offscreen; }
    void setOffscreen(bool offscreen) { m_offscreen = offscreen; }
    // Whether changes animate (neither of the above).
    bool showsMotion() const { return !m_reducesMotion && !m_offscreen; }

private:
    std::shared_ptr<const Clock> m_clock;
    bool m_reducesMotion = false;
    bool m_offscreen = false;
};

class AnimatedValue {
public:
    explicit AnimatedValue(double value = 0) : m_from(value), m_to(value) { }

    // Moves toward `target`: along `animation` from the value shown at `now` when one is given and
    // motion is shown, else at once.
    void set(double target, const std::optional<Animation>& animation, const Animator& animator);
    void set(double target, const std::optional<Animation>& animation, double now, bool showsMotion);

    [[nodiscard]] double value(double now) const;
    [[nodiscard]] double value(const Animator& animator) const { return value(animator.now()); }
    double target() const { return m_to; }
    [[nodiscard]] bool isAnimating(double now) const;

private:
    double m_from;
    double m_to;
    std::optional<Animation> m_animation;
    double m_start = 0;
};

template <typename Phase> class PhaseSequence {
public:
    // `phases` (at least one) in order; `animationInto(phase)` animates the change into a phase.
    PhaseSequence(std::vector<Phase> phases, std::function<Animation(const Phase&)> animationInto)
        : m_phases(std::move(phases))
        , m_animationInto(std::move(animationInto))
    {
    }

    // Runs the phases once more from the first: the sequence moves into the second phase, then on
    // to each next one as the previous change ends, and rests in the last. Without motion it stays
    // (or lands) at rest in the first phase.
    void trigger(const Animator& animator) { trigger(animator.now(), animator.showsMotion()); }
    void trigger(double now, bool showsMotion)
    {
        m_running = showsMotion && m_phases.size() > 1;
        m_start = now;
    }

    // The phase the sequence is in or moving into at `now`.
    [[nodiscard]] Phase phase(double now) const { return m_phases[locate(now).to]; }

    // A value of the phases (scale, offset…) at `now`, interpolated along the current change.
    [[nodiscard]] double valueOf(double now, const std::function<double(const Phase&)>& value) const
    {
        const auto at = locate(now);
        const double from = value(m_phases[at.from]);
        const double to = value(m_phases[at.to]);
        return from + (to - from) * at.fraction;
    }

    [[nodiscard]] bool isRunning(double now) const { return locate(now).running; }

private:
    struct Position {
        std::size_t from = 0;
        std::size_t to = 0;
        double fraction = 1;
        bool running = false;
    };

    Position locate(double now) const
    {
        if (!m_running)
            return {};
        double elapsed = now - m_start;
        for (std::size_t index = 1; index < m_phases.size(); ++index) {
            const auto animation = m_animationInto(m_phases[index]);
            const double length = animation.delay + animation.duration;
            if (elapsed < length || animation.repeatsForever)
                return { index - 1, index, animation.fraction(elapsed), true };
            elapsed -= length;
        }
        const auto last = m_phases.size() - 1;
        return { last, last, 1, false };
    }

    std::vector<Phase> m_phases;
    std::function<Animation(const Phase&)> m_animationInto;
    bool m_running = false;
    double m_start = 0;
};

class AnimationTimeline {
public:
    // Calls `update(now)` at most `maximumRate` times a second (uptime seconds), on `executor`,
    // starting one interval after the timeline is made, while it is not paused.
    AnimationTimeline(const Executor& executor, double maximumRate, std::function<void(double now)> update,
        std::shared_ptr<const Clock> clock = SystemClock::shared());
    ~AnimationTimeline();
    AnimationTimeline(const AnimationTimeline&) = delete;
    AnimationTimeline& operator=(const AnimationTimeline&) = delete;

    bool isPaused() const { return m_paused; }
    // A paused timeline sends nothing; unpausing starts ticking again one interval later.
    void setPaused(bool paused);

private:
    void schedule();

    std::unique_ptr<Executor> m_executor;
    std::chrono::nanoseconds m_interval;
    std::function<void(double)> m_update;
    std::shared_ptr<const Clock> m_clock;
    Timer m_timer;
    bool m_paused = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace orvek::platform::ui

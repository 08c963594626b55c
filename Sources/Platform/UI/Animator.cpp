/*
 * Turns clock time into eased progress, moves numbers along it and runs a repeating callback. An
 * AnimatedValue stores its two ends, an optional Animation and a start time, and computes the
 * shown number on demand, so nothing advances between reads. Animation::fraction eases through the
 * Bézier helpers, while Animator supplies the time and whether motion is shown. AnimationTimeline
 * shares no state with these: it hands the uptime to its callback until it is paused or destroyed.
 */
#include "Platform/UI/Animator.h"

#include "Platform/Async/Asio.h"

#include <algorithm>
#include <cmath>

namespace orvek::platform::ui {

namespace {

// The cubic Bézier timing curve through (0, 0), (x1, y1), (x2, y2), (1, 1), solved for x by
// Newton's method with a bisection fallback (the standard way CSS and Core Animation evaluate it).
double animatorBezier(double x, double x1, double y1, double x2, double y2)
{
    const auto sample = [](double t, double a1, double a2) {
        const double u = 1 - t;
        return 3 * u * u * t * a1 + 3 * u * t * t * a2 + t * t * t;
    };
    const auto slope = [](double t, double a1, double a2) {
        const double u = 1 - t;
        return 3 * u * u * a1 + 6 * u * t * (a2 - a1) + 3 * t * t * (1 - a2);
    };
    double t = x;
    for (int round = 0; round < 8; ++round) {
        const double error = sample(t, x1, x2) - x;
        if (std::abs(error) < 1e-7)
            return sample(t, y1, y2);
        const double d = slope(t, x1, x2);
        // A nearly flat slope would throw the next guess far off; the ease-out curve has slope 0
        // at t = 0.
        if (std::abs(d) < 1e-6)
            break;
        t -= error / d;
    }
    // Restarts from x, since Newton may have left 0...1. With x1 and x2 in that range the curve's
    // x does not fall as t grows, so the root stays between low and high.
    double low = 0;
    double high = 1;
    t = x;
    for (int round = 0; round < 40; ++round) {
        const double value = sample(t, x1, x2);
        if (std::abs(value - x) < 1e-7)
            break;
        (value < x ? low : high) = t;
        t = (low + high) / 2;
    }
    return sample(t, y1, y2);
}

double animatorEased(Animation::Curve curve, double linear)
{
    switch (curve) {
    case Animation::Curve::linear:
        return linear;
    case Animation::Curve::easeOut:
        return animatorBezier(linear, 0, 0, 0.58, 1);
    case Animation::Curve::easeInOut:
        return animatorBezier(linear, 0.42, 0, 0.58, 1);
    }
    return linear;
}

} // namespace

// Replaces an earlier delay instead of adding to it.
Animation Animation::delayed(double seconds) const
{
    auto copy = *this;
    copy.delay = seconds;
    return copy;
}

Animation Animation::repeatForever(bool reverses) const
{
    auto copy = *this;
    copy.repeatsForever = true;
    copy.autoreverses = reverses;
    return copy;
}

double Animation::fraction(double elapsed) const
{
    const double active = elapsed - delay;
    if (active <= 0)
        return 0;
    // Comes before the repeat branch, so a repeating animation without length rests at 1 instead
    // of dividing by zero.
    if (duration <= 0)
        return 1;
    if (!repeatsForever)
        return active >= duration ? 1 : animatorEased(curve, active / duration);
    const double passes = active / duration;
    const double whole = std::floor(passes);
    double within = passes - whole;
    // Odd passes run backwards: 2.5 active seconds at duration 2 make 1.25 passes, so 0.25 becomes
    // 0.75 before easing.
    if (autoreverses && std::fmod(whole, 2) == 1)
        within = 1 - within;
    return animatorEased(curve, within);
}

bool Animation::isFinished(double elapsed) const
{
    return !repeatsForever && elapsed - delay >= duration;
}

Animator::Animator(std::shared_ptr<const Clock> clock)
    : m_clock(std::move(clock))
{
}

double Animator::now() const
{
    return m_clock->seconds(ClockKind::uptime);
}

void AnimatedValue::set(double target, const std::optional<Animation>& animation, const Animator& animator)
{
    set(target, animation, animator.now(), animator.showsMotion());
}

void AnimatedValue::set(double target, const std::optional<Animation>& animation, double now, bool showsMotion)
{
    if (!animation || !showsMotion) {
        m_from = target;
        m_to = target;
        m_animation.reset();
        return;
    }
    // Must come first, as value() reads the old ends, animation and start. Halfway through a
    // linear move from 0 to 10, the new motion starts at 5.
    m_from = value(now);
    m_to = target;
    m_animation = animation;
    m_start = now;
}

double AnimatedValue::value(double now) const
{
    if (!m_animation)
        return m_to;
    return m_from + (m_to - m_from) * m_animation->fraction(now - m_start);
}

bool AnimatedValue::isAnimating(double now) const
{
    return m_animation && !m_animation->isFinished(now - m_start);
}

// The floor of 1e-3 keeps a zero or negative rate out of the division and caps the interval at
// 1000 seconds; a rate of 60 gives 16666667 ns.
AnimationTimeline::AnimationTimeline(const Executor& executor, double maximumRate,
    std::function<void(double now)> update, std::shared_ptr<const Clock> clock)
    : m_executor(std::make_unique<Executor>(executor))
    , m_interval(std::chrono::nanoseconds(std::llround(1e9 / std::max(maximumRate, 1e-3))))
    , m_update(std::move(update))
    , m_clock(std::move(clock))
{
    schedule();
}

AnimationTimeline::~AnimationTimeline()
{
    *m_alive = false;
    m_timer.cancel();
}

void AnimationTimeline::setPaused(bool paused)
{
    if (paused == m_paused)
        return;
    m_paused = paused;
    if (paused)
        m_timer.cancel();
    else
        schedule();
}

void AnimationTimeline::schedule()
{
    // Held weakly, so a tick that outlives the object stops at the failed lock, before it reads
    // m_paused.
    std::weak_ptr<bool> alive = m_alive;
    m_timer = Timer::repeating(
        *m_executor, m_interval,
        [this, alive] {
            // The timer is cancelled by the destructor; the flag covers a tick already queued.
            if (auto flag = alive.lock(); flag && *flag && !m_paused)
                m_update(m_clock->seconds(ClockKind::uptime));
        },
        m_clock);
}

} // namespace orvek::platform::ui

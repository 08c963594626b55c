#pragma once

// The small rotating arc that stands for work in progress, labelled "Loading" for accessibility.
//
// In a 14 × 14 frame, the outline of the inscribed circle trimmed to the part from 0.1 to 0.85 of
// its length (measured clockwise from the rightmost point) is stroked 1.5 wide with round caps in
// the foreground colour of its surroundings. When the spinner is first shown (its place is made)
// and the environment does not ask to reduce motion, the arc turns clockwise once every 0.8 s,
// linearly, for as long as it is shown; otherwise it stands still at its rest angle. That choice is
// made once, when the spinner appears.
//
// ActionSpinner::View draws the arc. A turning view owns a timeline on the main loop and its clock
// (the system clock, virtual in tests) that asks for a redraw up to 60 times a second; the angle is
// read from the clock when drawn, so a late frame never lags. The timeline ends with the view.
//
// Main loop only.

#include "Platform/Time/Clock.h"
#include "Platform/UI/Animator.h"
#include "Platform/UI/Element.h"

#include <memory>

namespace orvek {

struct ActionSpinner {
    static constexpr double side = 14;
    static constexpr double lineWidth = 1.5;
    static constexpr double trimFrom = 0.1;
    static constexpr double trimTo = 0.85;
    static constexpr double period = 0.8; // seconds per turn
    static constexpr double frameRate = 60;
    static constexpr int arcSegments = 64; // straight pieces of the drawn arc
    static constexpr const char* accessibilityLabel = "Loading";

    class View final : public platform::View {
    public:
        View(bool turns, std::shared_ptr<const platform::Clock> clock);

        bool isFlipped() const override { return true; }
        bool isHitTarget() const override { return false; }
        std::optional<platform::GraphicsSize> intrinsicContentSize() const override { return platform::GraphicsSize { side, side }; }

        void setColor(platform::GraphicsColor color);
        platform::GraphicsColor color() const { return m_color; }
        bool turns() const { return m_timeline != nullptr; }
        // The rotation shown now, in radians from the rest position (0...2π).
        [[nodiscard]] double angle() const;

        void draw(platform::GraphicsContext* context, const platform::GraphicsRect& dirtyRect) override;

    private:
        std::shared_ptr<const platform::Clock> m_clock;
        double m_start = 0;
        platform::GraphicsColor m_color;
        std::unique_ptr<platform::ui::AnimationTimeline> m_timeline;
    };

    [[nodiscard]] platform::ui::Element body() const;
};

} // namespace orvek

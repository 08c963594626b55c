#pragma once

// Where the sidebar toggle belongs beside the main window's title-bar buttons.
//
// MainWindowLayout::sidebarToggleOrigin(in:) measures it: the title-bar buttons are drawn by the
// view tree (TitleBarView, one constant table), so the zoom button is the zoom entry of the first
// TitleBarView of the window's tree. With R its frame in the root's coordinates, the origin is
// x = maxX(R) + 12 and y = (distance from the root's top edge to midY(R)) − 14: a control 28 points
// tall whose top edge is at y is centred on the buttons. None without a root or a title bar.
//
// NativeTitlebarAlignment::Anchor is an invisible view that takes no hits and reports that point:
// measureSoon() schedules one measurement on the next turn of the main loop (each call its own;
// nothing is coalesced) that calls onOrigin when the anchor is still in a window and a point
// results. On every move to a window it drops its observers and, in a window, observes that
// panel's did-resize, did-end-live-resize and did-exit-full-screen notifications (in that order)
// on the default NotificationCenter, each calling measureSoon(), then measures once. stop() and
// the anchor's destruction end the observers.
//
// NativeTitlebarAlignment(toggleOrigin) is the declarative view: each update writes measured points
// to the binding only when they differ from the bound value, then measures; dismantling stops.
//
// Make anchors with std::make_shared. Main loop only.

#include "Platform/Async/Task.h"
#include "Platform/UI/Element.h"
#include "Platform/UI/Panel.h"

#include <functional>
#include <optional>
#include <vector>

namespace orvek {

struct MainWindowLayout {
    static constexpr double toggleSpacing = 12;
    static constexpr double toggleHalfHeight = 14;

    [[nodiscard]] static std::optional<platform::GraphicsPoint> sidebarToggleOrigin(const platform::Panel& window);
};

// A two-way reference to a point the caller owns.
struct PointBinding {
    std::function<platform::GraphicsPoint()> get;
    std::function<void(platform::GraphicsPoint)> set;
};

struct NativeTitlebarAlignment {
    class Anchor final : public platform::View {
    public:
        Anchor();
        ~Anchor() override;

        std::function<void(platform::GraphicsPoint)> onOrigin;

        void viewDidMoveToWindow() override;
        void measureSoon();
        void stop();
        [[nodiscard]] std::size_t observerCount() const { return m_observers.size(); }

    private:
        std::vector<platform::Task<void>> m_observers;
    };

    PointBinding toggleOrigin;

    [[nodiscard]] platform::ui::Element body() const;
};

} // namespace orvek

#pragma once

// Shared by the view tree tests: one 1600 × 1000 point screen with a panel list, a panel holding
// a content view, and pixel probes at flat-fill centres.

#include "Platform/Screen/ScreenCaptureModel.h"
#include "Platform/UI/Panel.h"
#include "Platform/UI/ViewHost.h"

#include <gtest/gtest.h>

namespace orvek::testing {

class ViewTestSupport : public ::testing::Test {
protected:
    ViewTestSupport()
    {
        model->setApplicationWindows(windows);
        model->setScreens(
            { platform::ScreenInfo { 1, { { 0, 0 }, { 1600, 1000 } }, { { 0, 0 }, { 1600, 1000 } }, 1 } });
    }

    // A visible key panel at (100, 100) whose content view is `view` (framed to the panel's size).
    std::shared_ptr<platform::Panel> panelWith(std::shared_ptr<platform::View> view)
    {
        const auto frame = view->frame();
        auto panel = std::make_shared<platform::Panel>(
            windows, platform::ScreenRect { { 100, 100 }, { frame.width, frame.height } });
        view->setFrame({ 0, 0, frame.width, frame.height });
        panel->setContentView(std::move(view));
        panel->makeKeyAndOrderFront();
        return panel;
    }

    // A panel content location from a point of a flipped content view of the given height.
    static platform::MouseEvent clickAt(double x, double yFromTop, double height)
    {
        return platform::MouseEvent { { x, height - yFromTop }, 0, 0 };
    }

    // The frame of the view with explicit id `id` in the host's coordinates.
    static platform::GraphicsRect frameOf(platform::ui::ViewHost& host, const std::string& id)
    {
        host.layoutSubtreeIfNeeded();
        auto* view = host.content() ? host.content()->find(id) : nullptr;
        EXPECT_TRUE(view) << "no view with id " << id;
        return view ? host.convert(view->bounds(), view) : platform::GraphicsRect {};
    }

    std::shared_ptr<platform::ScreenCaptureModel> model = std::make_shared<platform::ScreenCaptureModel>();
    std::shared_ptr<platform::ApplicationWindows> windows
        = std::make_shared<platform::ApplicationWindows>(model);
};

struct Rgba {
    int red, green, blue, alpha;
};

inline Rgba pixelAt(const platform::images::Image& image, int x, int y)
{
    const auto* p = &image.pixels[(std::size_t(y) * image.width + std::size_t(x)) * 4];
    return { p[0], p[1], p[2], p[3] };
}

// True when the pixel is within 2 of the expected components.
inline ::testing::AssertionResult pixelNear(const platform::images::Image& image, int x, int y, Rgba expected)
{
    const auto actual = pixelAt(image, x, y);
    auto near = [](int a, int b) { return a - b <= 2 && b - a <= 2; };
    if (near(actual.red, expected.red) && near(actual.green, expected.green)
        && near(actual.blue, expected.blue) && near(actual.alpha, expected.alpha))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
        << "pixel (" << x << ", " << y << ") is " << actual.red << "," << actual.green << "," << actual.blue
        << "," << actual.alpha << "; expected " << expected.red << "," << expected.green << ","
        << expected.blue << "," << expected.alpha;
}

} // namespace orvek::testing

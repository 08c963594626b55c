#pragma once

// Shared by the tests of the design system's controls and the review icons: a view test fixture
// on virtual time with the bundled fonts registered, colour comparison, and lookups in a host.

#include "OrvekNative/Design/Design.h"
#include "Platform/Async/TestScheduler.h"
#include "Platform/Bundle/Bundle.h"
#include "Platform/UI/HostedView.h"
#include "PlatformTests/ViewTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <cmath>
#include <string>
#include <vector>

namespace orvek::testing {

// An sRGB colour from 0...255 components and an opacity.
inline platform::GraphicsColor designRgb(int red, int green, int blue, double alpha = 1)
{
    return { red / 255.0, green / 255.0, blue / 255.0, alpha };
}

// True when the colours agree within half a step of 255; two clear colours always agree.
inline ::testing::AssertionResult colorNear(const platform::GraphicsColor& actual, const platform::GraphicsColor& expected)
{
    const auto close = [](double a, double b) { return std::abs(a - b) < 0.6 / 255.0; };
    if ((actual.alpha == 0 && expected.alpha == 0)
        || (close(actual.red, expected.red) && close(actual.green, expected.green)
            && close(actual.blue, expected.blue) && close(actual.alpha, expected.alpha)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "colour " << actual.red * 255 << "," << actual.green * 255 << ","
                                         << actual.blue * 255 << " at " << actual.alpha << "; expected "
                                         << expected.red * 255 << "," << expected.green * 255 << ","
                                         << expected.blue * 255 << " at " << expected.alpha;
}

// Virtual time made before, and ended after, the screens, panels and windows of the view fixture.
struct DesignControlsScheduler {
    platform::TestScheduler scheduler;
};

class DesignControlsTest : protected DesignControlsScheduler, public ViewTestSupport {
protected:
    DesignControlsTest()
    {
        static const bool registered = [] {
            Design::registerFonts(platform::Bundle::open(ORVEK_APP_BUNDLE_DIR));
            return true;
        }();
        (void)registered;
    }

    // A host of `size` in a panel (kept in `panels`) showing `content` in `scheme`, laid out.
    std::shared_ptr<platform::ui::ViewHost> showIn(platform::GraphicsSize size,
        std::function<platform::ui::Element()> content, platform::ui::ColorScheme scheme)
    {
        auto host = platform::ui::ViewHost::create({ 0, 0, size.width, size.height }, std::move(content));
        auto environment = host->environment();
        environment.colorScheme = scheme;
        host->setEnvironment(environment);
        panels.push_back(panelWith(host));
        host->layoutSubtreeIfNeeded();
        return host;
    }
    std::vector<std::shared_ptr<platform::Panel>> panels;

    // The hosted view with explicit id `id` (fails the test when there is none).
    static platform::ui::HostedView& viewWithId(platform::ui::ViewHost& host, const std::string& id)
    {
        host.layoutSubtreeIfNeeded();
        auto* view = host.content() ? host.content()->find(id) : nullptr;
        if (!view)
            throw std::runtime_error("no view with id " + id);
        return *view;
    }

    // The first view of type T in the tree under `root`, or null.
    template <typename T> static T* firstOfType(platform::View& root)
    {
        if (auto* found = dynamic_cast<T*>(&root))
            return found;
        for (const auto& child : root.subviews()) {
            if (auto* found = firstOfType<T>(*child))
                return found;
        }
        return nullptr;
    }

    // The fill colour of the first filled view under `root`, in tree order (clear when none).
    static platform::GraphicsColor firstFill(platform::View& root)
    {
        root.layoutSubtreeIfNeeded();
        return findFill(root).value_or(platform::GraphicsColor { 0, 0, 0, 0 });
    }
    static std::optional<platform::GraphicsColor> findFill(const platform::View& view)
    {
        if (auto fill = view.fillColor())
            return fill;
        for (const auto& child : view.subviews()) {
            if (auto fill = findFill(*child))
                return fill;
        }
        return std::nullopt;
    }

    void advance(double seconds)
    {
        scheduler.advance(std::chrono::nanoseconds(std::llround(seconds * 1e9)));
        scheduler.runUntilIdle();
    }
};

} // namespace orvek::testing

#include "OrvekNative/Design/MainWindowChrome.h"

#include <algorithm>

namespace orvek {

using platform::GraphicsRect;
using platform::ScreenRect;
using platform::View;
namespace ui = platform::ui;

namespace {

double mainWindowChromeOverlap(const ScreenRect& a, const ScreenRect& b)
{
    const double width = std::min(a.maxX(), b.maxX()) - std::max(a.minX(), b.minX());
    const double height = std::min(a.maxY(), b.maxY()) - std::max(a.minY(), b.minY());
    return width > 0 && height > 0 ? width * height : 0;
}

} // namespace

MainWindowChrome::Anchor::Anchor(ColorScheme scheme, Context context)
    : View(GraphicsRect {})
    , scheme(scheme)
    , m_context(std::move(context))
{
    setTakesNoHits(true);
}

void MainWindowChrome::Anchor::viewDidMoveToWindow()
{
    View::viewDidMoveToWindow();
    attach();
}

void MainWindowChrome::Anchor::attach()
{
    auto window = this->window();
    if (!window)
        return;
    m_backdrop = MainWindowBackdrop::install(*window, scheme);
    if (m_appliedDesignSize)
        return;
    m_appliedDesignSize = true;
    applyDesignSize(*window);
}

void MainWindowChrome::Anchor::applyDesignSize(platform::Panel& window)
{
    if (skipsDesignSize(m_context.arguments) || !m_context.preferences)
        return;
    if (m_context.preferences->integer(designRevisionKey).value_or(0) >= designRevision)
        return;
    const auto screens = window.applicationWindows()->layout()->screens();
    if (screens.empty())
        return;
    // The window's screen is the one it overlaps most; the main screen (the first) otherwise.
    const platform::ScreenInfo* screen = &screens.front();
    double best = 0;
    for (const auto& candidate : screens) {
        const double overlap = mainWindowChromeOverlap(candidate.frame, window.frame());
        if (overlap > best) {
            best = overlap;
            screen = &candidate;
        }
    }
    const ScreenRect visible = screen->visibleFrame;
    const double width = std::min(visible.size.width, designWidth);
    const double height = std::min(visible.size.height, designHeight);
    const double midX = visible.minX() + visible.size.width / 2;
    const double midY = visible.minY() + visible.size.height / 2;
    window.setFrame({ { midX - width / 2, midY - height / 2 }, { width, height } });
    window.display();
    m_context.preferences->setInteger(designRevisionKey, designRevision);
}

bool MainWindowChrome::skipsDesignSize(const std::vector<std::string>& arguments)
{
    return std::any_of(arguments.begin(), arguments.end(), [](const std::string& argument) {
        return argument.starts_with("--snapshot") || argument == "--review-fixture";
    });
}

ui::Element MainWindowChrome::body() const
{
    const ColorScheme chosen = scheme;
    Context shared = context;
    return ui::hostedView([chosen, shared] { return std::make_shared<Anchor>(chosen, shared); },
        [chosen](View& view) {
            auto& anchor = static_cast<Anchor&>(view);
            anchor.scheme = chosen;
            anchor.attach();
        },
        [](View& view) {
            if (auto backdrop = static_cast<Anchor&>(view).backdrop())
                backdrop->removeFromSuperview();
        });
}

} // namespace orvek

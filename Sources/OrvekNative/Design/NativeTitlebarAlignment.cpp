#include "OrvekNative/Design/NativeTitlebarAlignment.h"

#include "Platform/Async/AsyncStream.h"
#include "Platform/Async/Cancellation.h"
#include "Platform/Async/Executors.h"
#include "Platform/Async/MainLoop.h"
#include "Platform/Notifications/NotificationCenter.h"
#include "Platform/UI/TitleBar.h"

namespace orvek {

using platform::GraphicsPoint;
using platform::GraphicsRect;
using platform::View;
namespace ui = platform::ui;


std::optional<GraphicsPoint> MainWindowLayout::sidebarToggleOrigin(const platform::Panel& window)
{
    const auto& root = window.contentView();
    if (!root)
        return std::nullopt;
    const platform::TitleBarView* titleBar = platform::TitleBarView::firstIn(*root);
    if (!titleBar || !titleBar->superview())
        return std::nullopt;
    const GraphicsRect zoom = root->convert(platform::TitleBar::button(platform::TitleBarButton::Kind::zoom).frame, titleBar);
    const double midY = zoom.y + zoom.height / 2;
    // Measured downward from the root's top edge, whichever way the root's y runs.
    const double fromTop = root->isFlipped() ? midY : root->bounds().height - midY;
    return GraphicsPoint { zoom.x + zoom.width + toggleSpacing, fromTop - toggleHalfHeight };
}

NativeTitlebarAlignment::Anchor::Anchor()
    : View(GraphicsRect {})
{
    setTakesNoHits(true);
}

NativeTitlebarAlignment::Anchor::~Anchor()
{
    stop();
}

void NativeTitlebarAlignment::Anchor::measureSoon()
{
    std::weak_ptr<View> weak = weak_from_this();
    platform::MainLoop::shared().post([weak] {
        auto self = std::static_pointer_cast<Anchor>(weak.lock());
        if (!self)
            return;
        auto panel = self->window();
        if (!panel)
            return;
        if (auto origin = MainWindowLayout::sidebarToggleOrigin(*panel); origin && self->onOrigin)
            self->onOrigin(*origin);
    });
}

void NativeTitlebarAlignment::Anchor::stop()
{
    for (const auto& observer : m_observers)
        observer.cancel();
    m_observers.clear();
}

void NativeTitlebarAlignment::Anchor::viewDidMoveToWindow()
{
    View::viewDidMoveToWindow();
    stop();
    auto panel = window();
    if (!panel)
        return;
    std::weak_ptr<View> weakSelf = weak_from_this();
    std::weak_ptr<platform::Panel> weakPanel = panel;
    for (const char* name : { platform::Panel::didResizeNotification, platform::Panel::didEndLiveResizeNotification,
             platform::Panel::didExitFullScreenNotification }) {
        // Subscribed now, so nothing posted after the move is missed.
        auto notices = std::make_shared<platform::AsyncStream<platform::Notification>>(
            platform::NotificationCenter::defaultCenter().notifications(name));
        m_observers.push_back(platform::Task<void>::spawn(platform::mainExecutor(),
            [weakSelf, weakPanel, notices]() -> platform::Awaitable<void> {
                while (auto note = co_await notices->next()) {
                    if (platform::isTaskCancelled())
                        co_return;
                    auto observed = weakPanel.lock();
                    if (!observed || !note->isObject(observed))
                        continue;
                    if (auto self = std::static_pointer_cast<Anchor>(weakSelf.lock()))
                        self->measureSoon();
                }
            }));
    }
    measureSoon();
}

ui::Element NativeTitlebarAlignment::body() const
{
    PointBinding binding = toggleOrigin;
    return ui::hostedView([] { return std::make_shared<Anchor>(); },
        [binding](View& view) {
            auto& anchor = static_cast<Anchor&>(view);
            anchor.onOrigin = [binding](GraphicsPoint point) {
                if (!binding.get || !binding.set)
                    return;
                const GraphicsPoint bound = binding.get();
                if (point.x != bound.x || point.y != bound.y)
                    binding.set(point);
            };
            anchor.measureSoon();
        },
        [](View& view) { static_cast<Anchor&>(view).stop(); });
}

} // namespace orvek

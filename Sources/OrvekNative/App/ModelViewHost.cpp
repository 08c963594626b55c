/*
 * Creates the host and sets its scheduler before subscribing it to the model, so no change
 * notification reaches a host without one.
 */
#include "OrvekNative/App/ModelViewHost.h"

#include "OrvekNative/App/AppModel.h"
#include "Platform/Async/MainLoop.h"
#include "Platform/UI/ViewHost.h"

namespace orvek {

std::shared_ptr<platform::ui::ViewHost> makeModelViewHost(const std::shared_ptr<AppModel>& model,
    platform::GraphicsRect frame, std::function<platform::ui::Element()> body)
{
    auto view = platform::ui::ViewHost::create(frame, std::move(body));
    view->setScheduler([](std::function<void()> job) { platform::MainLoop::shared().post(std::move(job)); });
    if (model) {
        std::weak_ptr<platform::ui::ViewHost> weak = view;
        model->addObserver([weak] {
            // Locking keeps the host alive through the call; capturing the shared pointer instead
            // would keep it alive as long as the observer.
            if (auto alive = weak.lock())
                alive->setNeedsRebuild();
        });
    }
    return view;
}

} // namespace orvek

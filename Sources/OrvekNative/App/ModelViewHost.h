#pragma once

// A view host for a view tree over the app model: its jobs run on the main loop and it rebuilds at
// every change the model announces. The model's observer holds the host weakly, so a host that is
// gone costs nothing; without a model the host only rebuilds when asked.

#include "Platform/Graphics/GraphicsContext.h"
#include "Platform/UI/Element.h"

#include <functional>
#include <memory>

namespace orvek {

class AppModel;

namespace platform::ui {
class ViewHost;
}

[[nodiscard]] std::shared_ptr<platform::ui::ViewHost> makeModelViewHost(const std::shared_ptr<AppModel>& model,
    platform::GraphicsRect frame, std::function<platform::ui::Element()> body);

} // namespace orvek

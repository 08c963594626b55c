#include "OrvekNative/Design/MainPaneDragRegion.h"

#include "Platform/UI/Panel.h"

namespace orvek {

MainPaneDragView::MainPaneDragView()
    : View(platform::GraphicsRect {})
{
}

void MainPaneDragView::mouseDown(const platform::MouseEvent& event)
{
    if (auto panel = window())
        panel->performWindowDrag(event);
}

platform::ui::Element MainPaneDragRegion::body() const
{
    return platform::ui::hostedView([] { return std::make_shared<MainPaneDragView>(); });
}

} // namespace orvek

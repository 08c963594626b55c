#include "OrvekNative/Permissions/PermissionSetupView.h"

#include <string>

namespace orvek {

platform::ui::Element PermissionSetupView::body() const
{
    return platform::ui::foreignSurface(std::string(surfaceName))
        .frame(platform::ui::Element::Flexible { 0, platform::ui::infinity, 0, platform::ui::infinity });
}

} // namespace orvek

#include "OrvekNative/Design/NativeMaterial.h"

namespace orvek {

platform::ui::Element NativeMaterial::body() const
{
    return platform::ui::material(material);
}

} // namespace orvek

#pragma once

// A translucent system material behind content: the toolkit's material view (Platform/UI/Material.h)
// for `material`, in the colour scheme of its surroundings. It is always active, whether or not its
// panel is key, and blends with what lies behind the window where a compositor blends windows
// (opaque where none does). An update shows the new material at once.
//
// A value; main loop only.

#include "Platform/UI/Element.h"
#include "Platform/UI/Material.h"

namespace orvek {

struct NativeMaterial {
    platform::ui::Material material = platform::ui::Material::hudWindow;

    [[nodiscard]] platform::ui::Element body() const;
};

} // namespace orvek

#pragma once

// A shortcut shown inside a control (an AppButton's hint): exactly the keycap row of
// CompactShortcutKeycaps for `title`, with nothing added around it. A blank title shows no caps.
//
// A value; main loop only.

#include "Platform/UI/Element.h"

#include <string>

namespace orvek {

struct ShortcutBadge {
    std::string title;

    [[nodiscard]] platform::ui::Element body() const;
};

} // namespace orvek

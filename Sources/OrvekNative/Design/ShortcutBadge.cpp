/*
 * Hands the title to CompactShortcutKeycaps and returns the body it builds, unchanged.
 */
#include "OrvekNative/Design/ShortcutBadge.h"

#include "OrvekNative/Shortcuts/CompactShortcutKeycaps.h"

namespace orvek {

platform::ui::Element ShortcutBadge::body() const
{
    return CompactShortcutKeycaps { title }.body();
}

} // namespace orvek

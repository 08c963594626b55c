/*
 * Picks the guide card's sentence: the microphone is tested first, so its text ignores the drop
 * state, and an empty kind takes the drag-in path.
 */
#include "OrvekNative/Permissions/PermissionGuideText.h"

namespace orvek {

std::string PermissionGuideText::instruction(
    std::optional<PermissionKind> kind, bool dragged, std::string_view displayName)
{
    const std::string name(displayName);
    if (kind == PermissionKind::microphone)
        return "Turn on " + name + ", then return to " + name;
    if (!dragged)
        return std::string(dragInstruction);
    return "Make sure " + name + " is enabled, then return to " + name;
}

} // namespace orvek

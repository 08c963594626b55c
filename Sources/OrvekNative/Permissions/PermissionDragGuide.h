#pragma once

// The card of the System Settings guide strip: what to do, and the application row to drag into
// the settings application list.
//
// Top to bottom, in a card 124 points high across the offered width, 4 points inside the strip: a
// dark grey fill (31, 32, 33 at 97 %) in a rounded rectangle of radius 16 with a 1-point outline
// of white at 8 %; 20 points below its top, centred, the upward arrow (only until the drop) and, 6
// points after it, the instruction in the 12-point regular face, both in the accent-hover colour;
// 10 points above its bottom and 16 from its sides, a box 56 high with 7 points of padding inside a
// dashed outline (1.5 wide, dashes 5 on and 3 off, inside the box's edge, radius 10) in the
// accent-hover colour until the drop and white at 14 % after it, holding the application row and,
// after the drop, the toggle demonstration 8 points to its right.
//
// The row's actions: a drag that begins sets the controller's dragInProgress() and hides its demo
// panel; the end hands the operation to finishDrag(). The microphone's row cannot be dragged.
// With "--snapshot" among the process arguments the live row is replaced by its still picture.
//
// host() makes the guide panel's content: a view host that rebuilds from the controller's
// published state at every change and holds the controller weakly.
//
// Values; main loop only.

#include "CaptureCore/Permissions/PermissionKind.h"
#include "OrvekNative/Permissions/PermissionController.h"
#include "OrvekNative/Shell/AppIdentity.h"
#include "Platform/UI/Element.h"
#include "Platform/UI/ViewHost.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvek {

struct PermissionDragGuide {
    static constexpr double cardHeight = 124;
    static constexpr double margin = 4;
    static constexpr double cornerRadius = 16;
    static constexpr double boxHeight = 56;
    static constexpr double boxCornerRadius = 10;
    static constexpr double dashWidth = 1.5;
    static constexpr double rowHeight = 40;

    std::shared_ptr<PermissionController> controller;
    AppIdentity identity;
    // The still row of developer screenshots in place of the live one.
    bool stillRow = false;

    // The instruction for the controller's guide kind and drop state.
    [[nodiscard]] std::string instruction() const;
    // Whether the row may be dragged for a guide kind: not for the microphone.
    [[nodiscard]] static bool canDrag(std::optional<PermissionKind> guideKind);
    // The colour of the box's dashed outline.
    [[nodiscard]] static platform::GraphicsColor outlineColor(bool dragged);
    static const platform::GraphicsColor cardFill;
    // Whether the arguments ask for the still row: one of them is exactly "--snapshot".
    [[nodiscard]] static bool showsStillRow(const std::vector<std::string>& arguments);

    [[nodiscard]] platform::ui::Element body() const;

    // The guide panel's content at `size` (the panel's content size).
    [[nodiscard]] static std::shared_ptr<platform::ui::ViewHost> host(
        const std::shared_ptr<PermissionController>& controller, AppIdentity identity, bool stillRow,
        platform::GraphicsSize size);
};

} // namespace orvek

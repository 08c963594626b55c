#pragma once

// The application row of the System Settings guide, which the user drags into the settings
// application list: BundleDragView draws it and is the drag's source; AppBundleDragRow is the
// declarative wrapper the guide card places.
//
// The row (drawn at any size; the guide makes it 40 points high): the bounds inset by 1 point as a
// rounded rectangle of radius 7 in white at 9 %, the owner bundle's icon at (12, 8) 24 × 24 and the
// display name at (46, 12) in the 13-point medium face, white at 92 %. No bundle carries an icon of
// its own here and the desktop keeps no icon per application folder, so the icon is the generic
// application tile drawn below.
//
// A drag: a press keeps its point (window coordinates) in downPoint(); a drag with the button down
// starts nothing unless canDrag is set, a press is kept and the pointer moved at least 3 points in
// a straight line from it, and the owner bundle's path ends in ".app" (otherwise downPoint() stays,
// so later moves check again). Then downPoint() is cleared, onBegan runs and the application's drag
// source gets one file item (the owner bundle) with copy as the only operation, whatever modifier
// keys are held; the operation the destination performed (copy, or none for a refusal or a cancel)
// comes back through onEnded. A press works while the panel is inactive (first mouse accepted), and
// the open-hand cursor covers the row.
//
// Main loop only.

#include "OrvekNative/Shell/AppIdentity.h"
#include "Platform/UI/DragOperation.h"
#include "Platform/UI/Element.h"
#include "Platform/UI/View.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvek {

class BundleDragView final : public platform::View {
public:
    static constexpr double cornerRadius = 7;
    static constexpr platform::GraphicsRect iconRect { 12, 8, 24, 24 };
    static constexpr platform::GraphicsPoint namePoint { 46, 12 };
    static constexpr double nameSize = 13;
    // The still picture of the row: the size it is drawn at before it is stretched.
    static constexpr platform::GraphicsSize pictureSize { 450, 40 };

    BundleDragView(AppIdentity identity, platform::GraphicsRect frame);

    std::function<void()> onBegan;
    std::function<void(platform::DragOperation)> onEnded;
    bool canDrag = true;
    [[nodiscard]] const std::optional<platform::GraphicsPoint>& downPoint() const { return m_downPoint; }
    [[nodiscard]] const AppIdentity& identity() const { return m_identity; }

    // Whether the pointer moved far enough from the press for a drag: 3 points in a straight line.
    [[nodiscard]] static bool movedFarEnough(platform::GraphicsPoint down, platform::GraphicsPoint now);
    // Whether the owner bundle can be dragged: its path's extension is exactly ".app".
    [[nodiscard]] static bool isDraggableBundle(const std::filesystem::path& bundle);
    // Draws the row at `size` with the context's origin at the row's top left (y downward).
    static void drawRow(platform::GraphicsContext& context, platform::GraphicsSize size, std::string_view displayName);
    // The open-hand pointer shown over the row.
    [[nodiscard]] static const platform::Cursor& openHandCursor();

    bool isFlipped() const override { return true; }
    bool acceptsFirstMouse() const override { return true; }
    void resetCursorRects() override;
    void draw(platform::GraphicsContext* context, const platform::GraphicsRect& dirtyRect) override;
    void mouseDown(const platform::MouseEvent& event) override;
    void mouseDragged(const platform::MouseEvent& event) override;

private:
    AppIdentity m_identity;
    std::optional<platform::GraphicsPoint> m_downPoint;
};

// The row as the guide card places it: one BundleDragView, given the three fields when made and at
// every update, an accessibility element labelled "Drag NAME into the System Settings application
// list".
struct AppBundleDragRow {
    std::function<void()> onBegan;
    std::function<void(platform::DragOperation)> onEnded;
    bool canDrag = true;
    AppIdentity identity;

    [[nodiscard]] static std::string accessibilityLabel(std::string_view displayName);
    [[nodiscard]] platform::ui::Element body() const;
};

// The row drawn as BundleDragView draws it at pictureSize and stretched to the space it is given:
// the guide's still row under "--snapshot" and the drag demonstration's picture. Takes no hits.
[[nodiscard]] platform::ui::Element bundleRowPicture(const AppIdentity& identity);

} // namespace orvek

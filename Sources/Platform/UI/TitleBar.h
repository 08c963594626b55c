#pragma once

// The title bar of an undecorated main window, drawn by the view tree: the standard buttons
// (close, minimise, zoom) at fixed positions from one constant table, and a drag area that moves
// the window.
//
// TitleBar::buttons() is the table: each button's frame in the title bar's coordinates (origin at
// the window's top left, y downward) and its fill. Code that places controls beside the buttons
// (the sidebar toggle next to the zoom button) measures them from this table.
//
// TitleBarView is the view: it spans the window's width and TitleBar::height, draws the buttons,
// performs a button on a release inside it (close: Panel::performClose(), minimise and zoom: the
// panel's presenter), and hands a press anywhere else to Panel::performWindowDrag(). A button the
// panel's style leaves out (closable, miniaturizable, resizable for zoom) is drawn grey and does
// nothing.
//
// Main loop only.

#include "Platform/UI/View.h"

#include <array>
#include <optional>

namespace orvek::platform {

struct TitleBarButton {
    enum class Kind { close, miniaturize, zoom };

    Kind kind;
    GraphicsRect frame;
    GraphicsColor fill;
};

struct TitleBar {
    static constexpr double height = 28;
    static constexpr double buttonDiameter = 12;

    [[nodiscard]] static const std::array<TitleBarButton, 3>& buttons();
    [[nodiscard]] static const TitleBarButton& button(TitleBarButton::Kind kind);
    // What a click on the button does to its window: close, minimise or zoom it.
    static void perform(TitleBarButton::Kind kind, Panel& panel);
};

class TitleBarView : public View {
public:
    explicit TitleBarView(double width);

    // The first title bar of the tree under `view` (itself included), depth first; null when none.
    [[nodiscard]] static const TitleBarView* firstIn(const View& view);

    bool isFlipped() const override { return true; }
    bool acceptsFirstMouse() const override { return true; }
    void draw(GraphicsContext* context, const GraphicsRect& dirtyRect) override;
    void mouseDown(const MouseEvent& event) override;
    void mouseUp(const MouseEvent& event) override;

private:
    [[nodiscard]] std::optional<TitleBarButton::Kind> buttonAt(GraphicsPoint point) const;
    [[nodiscard]] bool isAvailable(TitleBarButton::Kind kind) const;

    std::optional<TitleBarButton::Kind> m_pressed;
};

} // namespace orvek::platform

#pragma once

// The translucent backdrop of the main window, and the window styling it needs.
//
// The main window is undecorated: its title bar is drawn by the view tree, so the content must
// extend under the title area and whatever the tree draws there must show. install(in:scheme:)
// gives the panel those flags (full-size content, transparent title bar, hidden title, not opaque,
// a clear fill) on every call, then keeps one MainWindowBackdrop per window lowest in the window's
// frame view (the panel's content view: the root of its tree, which covers the whole window):
// an earlier backdrop found there is reused, never a second one added.
//
// The backdrop draws the HUD-window material (translucent only while a compositor blends windows)
// and over it a tint view: dark scheme near-black (37, 36, 36) at 0.95, light scheme the
// --surface-canvas token of the light scheme with its alpha replaced by 0.45. The backdrop and its
// tint take no hits, so clicks reach the views under them; both follow the frame view's bounds.
//
// Make backdrops with std::make_shared. Main loop only.

#include "Platform/UI/Environment.h"
#include "Platform/UI/Panel.h"

#include <memory>

namespace orvek {

class MainWindowBackdrop final : public platform::View {
public:
    using ColorScheme = platform::ui::ColorScheme;

    static constexpr platform::GraphicsColor darkTint { 37.0 / 255, 36.0 / 255, 36.0 / 255, 0.95 };
    static constexpr double lightTintAlpha = 0.45;

    // The tint over the material: a plain view filled with one colour.
    class Tint final : public platform::View {
    public:
        using View::View;
        void draw(platform::GraphicsContext* context, const platform::GraphicsRect& dirtyRect) override;
        std::optional<platform::GraphicsColor> fillColor() const override { return m_color; }
        void setColor(platform::GraphicsColor color);

    private:
        platform::GraphicsColor m_color { 0, 0, 0, 0 };
    };

    explicit MainWindowBackdrop(platform::GraphicsRect frame);

    // Styles `window` and returns its backdrop, or null when the window has no frame view.
    static std::shared_ptr<MainWindowBackdrop> install(platform::Panel& window, ColorScheme scheme);

    // The appearance and tint of a scheme.
    void setTheme(ColorScheme scheme);
    [[nodiscard]] ColorScheme appearance() const { return m_appearance; }
    [[nodiscard]] const std::shared_ptr<Tint>& tint() const { return m_tint; }
    // The tint colour of a scheme.
    [[nodiscard]] static platform::GraphicsColor tintColor(ColorScheme scheme);

    void layoutSubtreeIfNeeded() override;
    void draw(platform::GraphicsContext* context, const platform::GraphicsRect& dirtyRect) override;
    std::optional<platform::GraphicsColor> fillColor() const override;

private:
    std::shared_ptr<Tint> m_tint;
    ColorScheme m_appearance = ColorScheme::dark;
};

} // namespace orvek

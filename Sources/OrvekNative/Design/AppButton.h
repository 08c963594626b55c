#pragma once

// The token-styled push button of the application.
//
// Layout, from the inside out: a row, centred vertically, 4 points apart when `leadingIcon` is set
// and 8 otherwise, of the leading image (the review icon `leadingAsset` at 18 points when set, which
// takes no space when its file is missing; else DesignSymbol `leadingIcon` at `leadingIconSize`;
// else nothing), the title in Design::font(fontSize, fontWeight) and, when `shortcutHint` is set, a
// ShortcutBadge. While `loading` the row is fully transparent (the button keeps its size) and an
// ActionSpinner is centred over it. Then `horizontalPadding` left and right, a frame of `width`
// (when set, else the content's) by `height` with the content centred, the background filling a
// continuous-corner rounded rectangle of radius 7, its outline stroked 1 wide in the border colour
// (never for a ghost button), and a focus ring: that shape enlarged by 2 points on every side
// (radius 9), stroked 3 wide in "--focus-ring-color" while the button has keyboard focus and in
// clear otherwise.
//
// Colours (colors()), each token for the environment's scheme, in this order of rules:
// - foreground: "--text-tertiary" for a tertiary button that is disabled or loading (over
//   `foreground` too); else `foreground` when set; else "--button-<kind>-fg";
// - background: `background` when set; else "--button-<kind>-hover-bg" while hovered and neither
//   disabled nor loading; else "--button-<kind>-bg";
// - border: "--button-<kind>-border-hover" while hovered, enabled or not; else
//   "--button-<kind>-border"; `foreground` and `background` never change it.
// Hover changes move along HoverTransition (0.14 s ease-out, at once with reduce motion).
//
// Behaviour: a plain button (no bezel, no colours of its own) that calls `action` when pressed;
// disabled while `disabled` or `loading`; it takes keyboard focus (Tab) and Space performs it; its
// accessibility label is `title`. Keyboard shortcuts a caller attaches go to body(keys), onto the
// button itself.
//
// The fields carry the review screen's sizes by default only so that the value can be built
// piecewise; every caller sets every field. A value; main loop only.

#include "CaptureCore/Session/Coding.h"
#include "Platform/Graphics/GraphicsContext.h"
#include "Platform/UI/Element.h"
#include "Platform/UI/Environment.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek {

struct AppButton {
    // The colour family; its raw value is the middle of the kind's token names.
    enum class Kind { primary, tertiary, outline, ghost };

    static constexpr double cornerRadius = 7;
    static constexpr double borderWidth = 1;
    static constexpr double focusRingOutset = 2;
    static constexpr double focusRingWidth = 3;
    static constexpr double leadingAssetSize = 18;
    static constexpr double iconSpacing = 4;
    static constexpr double regularSpacing = 8;

    std::string title;
    Kind kind = Kind::primary;
    bool loading = false;
    bool disabled = false;
    std::optional<double> width;
    double height = 38;
    std::optional<std::string> shortcutHint;
    double fontSize = 14;
    platform::GraphicsFont::Weight fontWeight = platform::GraphicsFont::Weight::regular;
    double horizontalPadding = 16;
    std::optional<std::string> leadingIcon;
    std::optional<std::string> leadingAsset;
    double leadingIconSize = 18;
    std::optional<platform::GraphicsColor> foreground;
    std::optional<platform::GraphicsColor> background;
    std::function<void()> action;

    struct Colors {
        platform::GraphicsColor foreground;
        platform::GraphicsColor background;
        platform::GraphicsColor border;

        bool operator==(const Colors&) const = default;
    };
    // The colours of the button at rest or hovered, with its own disabled and loading flags.
    [[nodiscard]] Colors colors(platform::ui::ColorScheme scheme, bool hovering) const;
    // The focus ring's colour: "--focus-ring-color" when focused, clear otherwise.
    [[nodiscard]] static platform::GraphicsColor focusRingColor(platform::ui::ColorScheme scheme, bool focused);
    // The outline's width: 0 for a ghost button.
    [[nodiscard]] double borderLineWidth() const { return kind == Kind::ghost ? 0 : borderWidth; }
    // The gap between the leading image and the title.
    [[nodiscard]] double contentSpacing() const { return leadingIcon ? iconSpacing : regularSpacing; }

    [[nodiscard]] platform::ui::Element body(const std::vector<platform::ui::KeyShortcut>& keys = {}) const;

private:
    // What the label shows at a hover progress (0 at rest, 1 hovered) and focus.
    [[nodiscard]] platform::ui::Element face(double progress, bool focused, platform::ui::ColorScheme scheme) const;
};

[[nodiscard]] std::string toString(AppButton::Kind kind);
template <> [[nodiscard]] std::optional<AppButton::Kind> fromString<AppButton::Kind>(std::string_view rawValue);

} // namespace orvek

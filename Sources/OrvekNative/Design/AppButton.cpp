/*
 * Turns a button description into an element whose look follows kind, state, hover and focus. The
 * button reports hover and focus, the hover transition turns hover into a progress value, and the
 * face is built anew from that progress by mixing the resting and hovered colours. Kind names
 * double as parts of the design colour names, so the text conversion and the colour lookup must
 * stay in step.
 */
#include "OrvekNative/Design/AppButton.h"

#include "OrvekNative/Design/ActionSpinner.h"
#include "OrvekNative/Design/Design.h"
#include "OrvekNative/Design/DesignSymbol.h"
#include "OrvekNative/Design/HoverTransition.h"
#include "OrvekNative/Design/ShortcutBadge.h"
#include "OrvekNative/Review/ReviewIcons.h"

namespace orvek {

namespace ui = platform::ui;

// These words also go into colour names such as "--button-ghost-bg", so changing one changes which
// colours are looked up.
std::string toString(AppButton::Kind kind)
{
    switch (kind) {
    case AppButton::Kind::primary:
        return "primary";
    case AppButton::Kind::tertiary:
        return "tertiary";
    case AppButton::Kind::outline:
        return "outline";
    case AppButton::Kind::ghost:
        return "ghost";
    }
    return "primary";
}

// Inverts the conversion above by trying the listed kinds, so a new kind must be added to this
// list to be recognised. The match is exact: "ghost" is found, "Ghost" gives no value.
template <> std::optional<AppButton::Kind> fromString<AppButton::Kind>(std::string_view rawValue)
{
    for (auto kind : { AppButton::Kind::primary, AppButton::Kind::tertiary, AppButton::Kind::outline,
             AppButton::Kind::ghost }) {
        if (toString(kind) == rawValue)
            return kind;
    }
    return std::nullopt;
}

// An inactive tertiary button takes the muted text colour even over a caller's foreground;
// otherwise the caller's colour wins over the kind's. A caller's background is used at rest and on
// hover alike, so such a fill does not change under the pointer. An enabled primary button under
// the pointer looks up "--button-primary-hover-bg".
AppButton::Colors AppButton::colors(ui::ColorScheme scheme, bool hovering) const
{
    const std::string prefix = "--button-" + toString(kind);
    const bool inactive = disabled || loading;
    Colors shown;
    if (kind == Kind::tertiary && inactive)
        shown.foreground = Design::color("--text-tertiary", scheme);
    else if (foreground)
        shown.foreground = *foreground;
    else
        shown.foreground = Design::color(prefix + "-fg", scheme);
    if (background)
        shown.background = *background;
    else
        shown.background = Design::color(prefix + (hovering && !inactive ? "-hover-bg" : "-bg"), scheme);
    shown.border = Design::color(prefix + (hovering ? "-border-hover" : "-border"), scheme);
    return shown;
}

// Without focus the ring is fully transparent rather than absent, so the face has the same layers
// in both cases.
platform::GraphicsColor AppButton::focusRingColor(ui::ColorScheme scheme, bool focused)
{
    return focused ? Design::color("--focus-ring-color", scheme) : platform::GraphicsColor { 0, 0, 0, 0 };
}

// Both colour sets are computed on every call, and progress places the result between them.
ui::Element AppButton::face(double progress, bool focused, ui::ColorScheme scheme) const
{
    const auto rest = colors(scheme, false);
    const auto hovered = colors(scheme, true);
    const Colors shown { HoverTransition::mix(rest.foreground, hovered.foreground, progress),
        HoverTransition::mix(rest.background, hovered.background, progress),
        HoverTransition::mix(rest.border, hovered.border, progress) };

    std::vector<ui::Element> row;
    if (leadingAsset) {
        // A missing asset leaves no image and no gap; the glyph is not drawn in its place.
        if (auto asset = ReviewAsset::load(*leadingAsset))
            row.push_back(ReviewAsset::view(*asset, leadingAssetSize).id("leading"));
    } else if (leadingIcon) {
        row.push_back(DesignSymbol { *leadingIcon, leadingIconSize }.body().id("leading"));
    }
    row.push_back(ui::text(title, Design::font(fontSize, fontWeight)).lineLimit(1).fixedSize().id("title"));
    if (shortcutHint)
        row.push_back(ShortcutBadge { *shortcutHint }.body().id("badge"));

    const double ring = cornerRadius + focusRingOutset;
    // While loading, the row is made invisible instead of being removed, so it still takes its
    // space and the button does not change size. The spinner lies over it and takes the foreground
    // colour set further out.
    auto content = ui::hstack(std::move(row), ui::VerticalAlignment::center, contentSpacing())
                       .opacity(loading ? 0 : 1)
                       .overlay(loading ? ActionSpinner {}.body() : ui::Element());
    // A ghost button has no outline, though its border colour is still looked up and mixed.
    auto outline = kind == Kind::ghost ? ui::Element()
                                       : ui::roundedRectangle(cornerRadius).stroke(shown.border, borderLineWidth());
    return content.padding(ui::EdgeInsets { 0, horizontalPadding, 0, horizontalPadding })
        .frame(width, height)
        .foregroundColor(shown.foreground)
        .background(ui::roundedRectangle(cornerRadius).fill(shown.background))
        .overlay(outline)
        .overlay(ui::roundedRectangle(ring)
                     .stroke(focusRingColor(scheme, focused), focusRingWidth)
                     .padding(-focusRingOutset));
}

ui::Element AppButton::body(const std::vector<ui::KeyShortcut>& keys) const
{
    // The face closures run later, on hover and focus changes, so they hold a copy of the button
    // and not a pointer to it.
    const AppButton button = *this;
    auto element = ui::button(
        [button](const ui::ButtonConfiguration& configuration) {
            return HoverTransition { configuration.hovered,
                [button, focused = configuration.focused](double progress, const ui::Environment& environment) {
                    return button.face(progress, focused, environment.colorScheme);
                } }
                .body();
        },
        action);
    for (const auto& key : keys)
        element = element.keyboardShortcut(key);
    // Loading disables the button just as the flag does, and this is applied after the shortcuts
    // so that it wraps them too. The title stays the accessible name while the spinner hides the
    // visible one.
    return element.accessibilityLabel(title).disabled(disabled || loading);
}

} // namespace orvek

/*
 * Embeds the design tokens of both colour schemes as one JSON text and turns that text, on demand,
 * into nested maps of strings. The same constant feeds both ways out: `json` exposes the raw
 * characters and palettes() the decoded form, so an edit to the text reaches both. Decoding copies
 * names and values as written; a value such as "var(--accent)" stays text, and following it is
 * left to the caller. The literal is cut without regard to names, and adjacent pieces are joined
 * with nothing between them, so a piece dropped or moved corrupts the tokens on either side of the
 * cut.
 */
#include "OrvekNative/Design/OrvekTokens.h"

#include "Platform/Json/Json.h"

#include <cassert>

namespace orvek {

namespace {

// Kept in the exact form the front end's table is written in (", " between members, ": " after
// each key), so that the two can be compared byte for byte.
constexpr std::string_view tokensJsonText =
    R"orvek({"dark": {"--accent": "#bb4a00", "--accent-hover": "#fe8019", "--alert-icon-shade": "#333333", ")orvek"
    R"orvek(--avatar-blue": "#2d6bc7", "--avatar-brown": "#8b7169", "--avatar-cyan": "#00b9cc", "--avatar-gr)orvek"
    R"orvek(ay": "#667883", "--avatar-green": "#00bb5f", "--avatar-lime": "#8fbb02", "--avatar-orange": "#cc)orvek"
    R"orvek(5700", "--avatar-pink": "#ff69b4", "--avatar-purple": "#6441c9", "--avatar-red": "#c9293f", "--a)orvek"
    R"orvek(vatar-teal": "#19b99a", "--avatar-yellow": "#d4aa02", "--button-brand-outline-bg": "var(--surfac)orvek"
    R"orvek(e-card)", "--button-brand-outline-border": "var(--button-brand-outline-fg)", "--button-brand-out)orvek"
    R"orvek(line-border-hover": "var(--button-brand-outline-fg)", "--button-brand-outline-fg": "#fe8019", "-)orvek"
    R"orvek(-button-brand-outline-hover-bg": "var(--surface-elevated)", "--button-danger-bg": "rgba(204, 36,)orvek"
    R"orvek( 29, 0.4)", "--button-danger-border": "var(--button-danger-bg)", "--button-danger-border-hover":)orvek"
    R"orvek( "var(--button-danger-hover-bg)", "--button-danger-fg": "#ffffff", "--button-danger-hover-bg": ")orvek"
    R"orvek(rgba(251, 73, 52, 0.4)", "--button-ghost-bg": "transparent", "--button-ghost-border": "transpare)orvek"
    R"orvek(nt", "--button-ghost-border-hover": "var(--stroke-muted)", "--button-ghost-fg": "var(--text-seco)orvek"
    R"orvek(ndary)", "--button-ghost-hover-bg": "var(--surface-elevated)", "--button-outline-bg": "transpare)orvek"
    R"orvek(nt", "--button-outline-border": "var(--accent-hover)", "--button-outline-border-hover": "var(--a)orvek"
    R"orvek(ccent-hover)", "--button-outline-fg": "var(--accent-hover)", "--button-outline-hover-bg": "var(-)orvek"
    R"orvek(-surface-card)", "--button-primary-bg": "var(--accent)", "--button-primary-border": "var(--butto)orvek"
    R"orvek(n-primary-bg)", "--button-primary-border-hover": "var(--button-primary-hover-bg)", "--button-pri)orvek"
    R"orvek(mary-fg": "#ffffff", "--button-primary-hover-bg": "var(--accent-hover)", "--button-secondary-bg")orvek"
    R"orvek(: "transparent", "--button-secondary-border": "transparent", "--button-secondary-border-hover": )orvek"
    R"orvek("transparent", "--button-secondary-fg": "var(--text-primary)", "--button-secondary-hover-bg": "v)orvek"
    R"orvek(ar(--surface-elevated)", "--button-tertiary-bg": "var(--surface-elevated)", "--button-tertiary-b)orvek"
    R"orvek(order": "var(--stroke-muted)", "--button-tertiary-border-hover": "var(--stroke-default)", "--but)orvek"
    R"orvek(ton-tertiary-fg": "var(--text-primary)", "--button-tertiary-hover-bg": "var(--surface-card)", "-)orvek"
    R"orvek(-control-gap": "6px", "--control-height-compact": "29px", "--control-height-default": "38px", "-)orvek"
    R"orvek(-control-height-large": "44px", "--control-padding-x": "16px", "--control-padding-x-compact": "1)orvek"
    R"orvek(2px", "--dialog-background": "#222222", "--ease-standard": "cubic-bezier(0.2, 0.8, 0.2, 1)", "--)orvek"
    R"orvek(focus-ring": "0 0 0 3px var(--focus-ring-color)", "--focus-ring-color": "rgba(255, 255, 255, 0.2)orvek"
    R"orvek(8)", "--input-bg": "var(--surface-elevated)", "--input-border": "var(--stroke-default)", "--inpu)orvek"
    R"orvek(t-border-focus": "var(--accent-hover)", "--input-border-hover": "rgba(238, 238, 238, 0.2)", "--l)orvek"
    R"orvek(istening-control-bar-bg": "rgba(24, 24, 24, 0.95)", "--material-canvas-blur": "14px", "--materia)orvek"
    R"orvek(l-canvas-saturation": "125%", "--motion-fast": "140ms", "--motion-standard": "200ms", "--on-prog)orvek"
    R"orvek(ress": "#00c13f", "--radius-control": "7px", "--radius-floating": "16px", "--radius-panel": "8px)orvek"
    R"orvek(", "--rich-blockquote-bg": "rgba(255, 255, 255, 0.05)", "--rich-code-bg": "#2d2d2d", "--rich-tim)orvek"
    R"orvek(estamp-bg": "#333333", "--scrim": "rgba(0, 0, 0, 0.48)", "--status-error-primary": "#cc241d", "-)orvek"
    R"orvek(-status-error-secondary": "#fb4934", "--status-info": "#e8eaed", "--status-success-primary": "#9)orvek"
    R"orvek(8971a", "--status-success-secondary": "#bdbb26", "--status-warning-primary": "#d79921", "--statu)orvek"
    R"orvek(s-warning-secondary": "#fabd2f", "--stroke-default": "rgba(238, 238, 238, 0.12)", "--stroke-mute)orvek"
    R"orvek(d": "rgba(238, 238, 238, 0.08)", "--surface": "rgba(24, 24, 24, 0.7)", "--surface-canvas": "rgba)orvek"
    R"orvek((17, 17, 17, 0.4)", "--surface-card": "rgba(34, 34, 34, 0.7)", "--surface-elevated": "rgba(42, 4)orvek"
    R"orvek(2, 42, 0.7)", "--text-disabled": "#6a6b6c", "--text-primary": "#f4f4f6", "--text-secondary": "#c)orvek"
    R"orvek(dcdcd", "--text-strong": "#ffffff", "--text-tertiary": "#9c9c9d"}, "light": {"--accent": "#bb4a0)orvek"
    R"orvek(0", "--accent-hover": "#e8720c", "--alert-icon-shade": "#333333", "--avatar-blue": "#2d6bc7", "-)orvek"
    R"orvek(-avatar-brown": "#8b7169", "--avatar-cyan": "#00b9cc", "--avatar-gray": "#667883", "--avatar-gre)orvek"
    R"orvek(en": "#00bb5f", "--avatar-lime": "#8fbb02", "--avatar-orange": "#cc5700", "--avatar-pink": "#ff6)orvek"
    R"orvek(9b4", "--avatar-purple": "#6441c9", "--avatar-red": "#c9293f", "--avatar-teal": "#19b99a", "--av)orvek"
    R"orvek(atar-yellow": "#d4aa02", "--button-brand-outline-bg": "var(--surface-card)", "--button-brand-out)orvek"
    R"orvek(line-border": "var(--button-brand-outline-fg)", "--button-brand-outline-border-hover": "var(--bu)orvek"
    R"orvek(tton-brand-outline-fg)", "--button-brand-outline-fg": "#9f3f00", "--button-brand-outline-hover-b)orvek"
    R"orvek(g": "var(--surface-elevated)", "--button-danger-bg": "rgba(204, 36, 29, 0.4)", "--button-danger-)orvek"
    R"orvek(border": "var(--button-danger-bg)", "--button-danger-border-hover": "var(--button-danger-hover-b)orvek"
    R"orvek(g)", "--button-danger-fg": "#ffffff", "--button-danger-hover-bg": "rgba(251, 73, 52, 0.4)", "--b)orvek"
    R"orvek(utton-ghost-bg": "transparent", "--button-ghost-border": "transparent", "--button-ghost-border-h)orvek"
    R"orvek(over": "var(--stroke-muted)", "--button-ghost-fg": "var(--text-secondary)", "--button-ghost-hove)orvek"
    R"orvek(r-bg": "var(--surface-elevated)", "--button-outline-bg": "transparent", "--button-outline-border)orvek"
    R"orvek(": "var(--accent-hover)", "--button-outline-border-hover": "var(--accent-hover)", "--button-outl)orvek"
    R"orvek(ine-fg": "var(--accent-hover)", "--button-outline-hover-bg": "var(--surface-card)", "--button-pr)orvek"
    R"orvek(imary-bg": "var(--accent)", "--button-primary-border": "var(--button-primary-bg)", "--button-pri)orvek"
    R"orvek(mary-border-hover": "var(--button-primary-hover-bg)", "--button-primary-fg": "#ffffff", "--butto)orvek"
    R"orvek(n-primary-hover-bg": "var(--accent-hover)", "--button-secondary-bg": "transparent", "--button-se)orvek"
    R"orvek(condary-border": "transparent", "--button-secondary-border-hover": "transparent", "--button-seco)orvek"
    R"orvek(ndary-fg": "var(--text-primary)", "--button-secondary-hover-bg": "var(--surface-elevated)", "--b)orvek"
    R"orvek(utton-tertiary-bg": "var(--surface-elevated)", "--button-tertiary-border": "var(--stroke-muted)")orvek"
    R"orvek(, "--button-tertiary-border-hover": "var(--stroke-default)", "--button-tertiary-fg": "var(--text)orvek"
    R"orvek(-primary)", "--button-tertiary-hover-bg": "var(--surface-card)", "--control-gap": "6px", "--cont)orvek"
    R"orvek(rol-height-compact": "29px", "--control-height-default": "38px", "--control-height-large": "44px)orvek"
    R"orvek(", "--control-padding-x": "16px", "--control-padding-x-compact": "12px", "--dialog-background": )orvek"
    R"orvek("#f7f7f8", "--ease-standard": "cubic-bezier(0.2, 0.8, 0.2, 1)", "--focus-ring": "0 0 0 3px var(-)orvek"
    R"orvek(-focus-ring-color)", "--focus-ring-color": "rgba(17, 17, 17, 0.28)", "--input-bg": "var(--surfac)orvek"
    R"orvek(e-elevated)", "--input-border": "var(--stroke-default)", "--input-border-focus": "var(--accent-h)orvek"
    R"orvek(over)", "--input-border-hover": "rgba(0, 0, 0, 0.2)", "--listening-control-bar-bg": "rgba(232, 2)orvek"
    R"orvek(32, 235, 0.95)", "--material-canvas-blur": "14px", "--material-canvas-saturation": "125%", "--mo)orvek"
    R"orvek(tion-fast": "140ms", "--motion-standard": "200ms", "--on-progress": "#00c13f", "--radius-control)orvek"
    R"orvek(": "7px", "--radius-floating": "16px", "--radius-panel": "8px", "--rich-blockquote-bg": "rgba(0,)orvek"
    R"orvek( 0, 0, 0.05)", "--rich-code-bg": "#e8e8ed", "--rich-timestamp-bg": "#dedee3", "--scrim": "rgba(0)orvek"
    R"orvek(, 0, 0, 0.48)", "--status-error-primary": "#cc241d", "--status-error-secondary": "#fb4934", "--s)orvek"
    R"orvek(tatus-info": "#3a3a3c", "--status-success-primary": "#98971a", "--status-success-secondary": "#b)orvek"
    R"orvek(dbb26", "--status-warning-primary": "#d79921", "--status-warning-secondary": "#fabd2f", "--strok)orvek"
    R"orvek(e-default": "#d1d1d6", "--stroke-muted": "rgba(0, 0, 0, 0.08)", "--surface": "rgba(232, 232, 235)orvek"
    R"orvek(, 0.4)", "--surface-canvas": "rgba(228, 228, 231, 0.45)", "--surface-card": "rgba(247, 247, 248,)orvek"
    R"orvek( 0.4)", "--surface-elevated": "rgba(240, 240, 242, 0.4)", "--text-disabled": "#a1a1aa", "--text-)orvek"
    R"orvek(primary": "#18181b", "--text-secondary": "#3f3f46", "--text-strong": "#ffffff", "--text-tertiary)orvek"
    R"orvek(": "#71717a"}})orvek";

} // namespace

// The view refers to a string literal, which lives as long as the program, so copies of the view
// never dangle. Its initialiser is a constant expression, so the view is already set when the
// dynamic initialisers of other source files run. The text needs the "orvek" raw-string delimiter:
// values such as "var(--surface-card)" contain a closing parenthesis followed by a quote, which
// would end a raw string without a delimiter in the middle of the table. Keep the delimiter on
// every piece when editing.
const std::string_view OrvekTokens::json = tokensJsonText;

// The outer key picks the scheme and the inner key the token, so the same name can give different
// text: "--text-primary" is "#f4f4f6" under "dark" and "#18181b" under "light". References may
// chain: "--button-primary-border" holds "var(--button-primary-bg)", that holds "var(--accent)",
// and that holds "#bb4a00", so a reader needs three lookups in the same palette to reach a colour.
// Both map levels compare with std::less<>, which lets find() take a std::string_view without
// building a std::string.
const std::map<std::string, OrvekTokens::Palette, std::less<>>& OrvekTokens::palettes()
{
    // A function-local static: initialised once, and concurrent first callers wait for it.
    static const auto decoded = [] {
        // The map is filled as a local and becomes the static when the lambda returns, so no
        // caller sees it half built. Should an exception leave the lambda, the static counts as
        // uninitialised and the next call runs the decoding again. The lambda must not call
        // palettes() itself, directly or through a helper, because re-entering the initialisation
        // of a static is undefined.
        std::map<std::string, Palette, std::less<>> result;
        // The parsed document has a name so that it outlives the loops below. Written straight
        // into the range expression, the temporary would be destroyed before the first pass under
        // the rules that held until C++23.
        const auto root = platform::parseJson(tokensJsonText);
        // The nesting of the loops mirrors the text: the outer one meets "dark" and "light", the
        // inner one the tokens of that scheme. Each value is read as a string, including lengths
        // and times such as "6px" and "140ms", so a new token must be written in quotes even when
        // it is a bare number.
        for (const auto& [scheme, palette] : root.items()) {
            // Indexing creates the empty palette for a scheme not met before. The reference stays
            // valid while further schemes are added, since std::map does not move its elements.
            // Tokens go in with emplace, which leaves an existing entry alone: of two equal names
            // reaching this loop for one scheme, the first would stay.
            auto& values = result[scheme];
            for (const auto& [name, value] : palette.items())
                values.emplace(name, value.get<std::string>());
        }
        // The check counts schemes, not tokens, and disappears when NDEBUG is defined. Adding a
        // third scheme to the text means changing this number too; a token present in one scheme
        // and absent from the other passes unnoticed here.
        assert(result.size() == 2);
        return result;
    }();
    // Later calls skip the lambda and return the same object. As it is const and its entries are
    // not replaced, a caller may keep references to palettes or values instead of copying them,
    // until statics are destroyed at exit.
    return decoded;
}

} // namespace orvek

#pragma once

// The review screen's vector icons and its square icon buttons.
//
// Icon files: "<resources>/ReviewIcons/<name>.svg" in the resources folder of the owner bundle of
// the main bundle (AppIdentity::ownerBundle()). A file is drawn as a template: only its coverage
// counts, filled with the foreground colour of its surroundings, so its own colours never show. No
// resources folder, no file, or a file librsvg cannot read (SvgImage::load()) means no icon, and
// that is silent.
//
// Every build of a view looks the file up again, so an icon changed, added or removed while the
// application runs shows at the next rebuild. What was read is kept by path together with the
// file's size and modification time and read again whenever either differs; the cache holds at
// most `cacheLimit` files.
//
// ReviewAsset: the icon `name` scaled to fit (aspect ratio kept) and centred in a square of `size`;
// without an icon, nothing at all (no space taken).
//
// ReviewIcon: a button that runs `action`, styled with HoverControlStyle at padding 0 (brighter
// while hovered and enabled, 0.75 pressed, 0.35 disabled). Its label is the asset `assetName` when
// set and loaded, else DesignSymbol `symbol`, framed in a square of `size` of which every point
// takes clicks and hover. Foreground: `tint`, else #777777 for the symbol "arrow.left" (on the
// toolbar, dark in both schemes) and for every other #eeeeee on the dark pane and "--text-primary"
// on the light pane, where #eeeeee would not show. An immediate tooltip with `label` and `shortcut`, the
// accessibility label `label`; disabled while `disabled` (clicks and key shortcuts do nothing).
// Keyboard shortcuts a caller attaches go to body(keys): they sit on the button itself, inside the
// tooltip's anchor, where the tree looks for them.
//
// Values; main loop only.

#include "Platform/Graphics/GraphicsContext.h"
#include "Platform/Graphics/SvgImage.h"
#include "Platform/UI/Element.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek {

struct ReviewAsset {
    static constexpr const char* folderName = "ReviewIcons";
    static constexpr std::size_t cacheLimit = 64;

    std::string name;
    double size = 0;

    // Where the icon `name` would be; none when the owner bundle has no resources folder.
    [[nodiscard]] static std::optional<std::filesystem::path> file(std::string_view name);
    // The icon `name` as it is on disk now, or none.
    [[nodiscard]] static std::optional<platform::SvgImage> load(std::string_view name);
    // A loaded icon as a template image fitted into a square of `size`.
    [[nodiscard]] static platform::ui::Element view(const platform::SvgImage& icon, double size);

    [[nodiscard]] platform::ui::Element body() const;
};

struct ReviewIcon {
    static constexpr platform::GraphicsColor backColor { 0x77 / 255.0, 0x77 / 255.0, 0x77 / 255.0, 1 };
    static constexpr platform::GraphicsColor defaultColor { 0xee / 255.0, 0xee / 255.0, 0xee / 255.0, 1 };

    std::string symbol;
    std::string label;
    bool disabled = false;
    double size = 24;
    std::optional<platform::GraphicsColor> tint;
    std::optional<std::string> shortcut;
    std::optional<std::string> assetName;
    std::function<void()> action;

    // The colour the icon is drawn in.
    [[nodiscard]] platform::GraphicsColor foreground(
        platform::ui::ColorScheme scheme = platform::ui::ColorScheme::dark) const;

    [[nodiscard]] platform::ui::Element body(const std::vector<platform::ui::KeyShortcut>& keys = {}) const;
};

} // namespace orvek

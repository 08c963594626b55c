#include "OrvekNative/Review/ReviewIcons.h"

#include "OrvekNative/Design/Design.h"
#include "OrvekNative/Design/DesignSymbol.h"
#include "OrvekNative/Design/ImmediateTooltip.h"
#include "OrvekNative/Shell/AppIdentity.h"
#include "OrvekNative/Shortcuts/HoverControlStyle.h"
#include "Platform/Bundle/Bundle.h"
#include "Platform/UI/Scope.h"

#include <sys/stat.h>

#include <cstdint>
#include <map>

namespace orvek {

namespace ui = platform::ui;

namespace {

// A file as last read: what identifies its version, and the icon it gave (none when unreadable).
struct ReviewIconCacheEntry {
    std::intmax_t size = 0;
    std::int64_t modified = 0; // nanoseconds since the epoch
    std::optional<platform::SvgImage> icon;
};

std::map<std::filesystem::path, ReviewIconCacheEntry>& reviewIconCache()
{
    static std::map<std::filesystem::path, ReviewIconCacheEntry> cache;
    return cache;
}

} // namespace

std::optional<std::filesystem::path> ReviewAsset::file(std::string_view name)
{
    const auto resources = AppIdentity::ownerBundle(platform::Bundle::main()).resourceFolder();
    if (!resources)
        return std::nullopt;
    return *resources / folderName / (std::string(name) + ".svg");
}

std::optional<platform::SvgImage> ReviewAsset::load(std::string_view name)
{
    const auto path = file(name);
    if (!path)
        return std::nullopt;
    auto& cache = reviewIconCache();
    struct stat status {};
    // Only a regular file is read: a pipe or device at the path would block the main loop.
    if (::stat(path->c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        cache.erase(*path);
        return std::nullopt;
    }
    const std::int64_t modified = std::int64_t(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
    if (auto found = cache.find(*path);
        found != cache.end() && found->second.size == status.st_size && found->second.modified == modified)
        return found->second.icon;
    if (cache.size() >= cacheLimit)
        cache.clear();
    auto icon = platform::SvgImage::load(*path);
    cache[*path] = ReviewIconCacheEntry { status.st_size, modified, icon };
    return icon;
}

ui::Element ReviewAsset::view(const platform::SvgImage& icon, double size)
{
    return ui::image(icon, ui::Rendering::template_).resizable().frame(size, size);
}

ui::Element ReviewAsset::body() const
{
    if (auto icon = load(name))
        return view(*icon, size);
    return {};
}

platform::GraphicsColor ReviewIcon::foreground(ui::ColorScheme scheme) const
{
    if (tint)
        return *tint;
    if (symbol == "arrow.left")
        return backColor;
    return scheme == ui::ColorScheme::dark ? defaultColor : Design::color("--text-primary", scheme);
}

ui::Element ReviewIcon::body(const std::vector<ui::KeyShortcut>& keys) const
{
    std::optional<ui::Element> icon;
    if (assetName) {
        if (auto asset = ReviewAsset::load(*assetName))
            icon = ReviewAsset::view(*asset, size);
    }
    if (!icon)
        icon = DesignSymbol { symbol, size }.body();
    // The framed square, not only the drawn shape, is the button's label: all of it takes hits.
    auto square = icon->frame(size, size);
    auto button = HoverControlStyle { 0 }.button([square] { return square; }, action);
    for (const auto& key : keys)
        button = button.keyboardShortcut(key);
    button = button.accessibilityLabel(label);
    // The colour follows the scheme of the place the icon is shown in.
    const auto foregroundOf = [icon = *this](ui::ColorScheme scheme) { return icon.foreground(scheme); };
    const auto coloured = ui::component([button, foregroundOf](ui::Scope& scope) {
        return button.foregroundColor(foregroundOf(scope.environment().colorScheme));
    });
    return immediateHelp(coloured, label, shortcut).disabled(disabled);
}

} // namespace orvek
